// kettlemoor-capture: renders the presentation offline, frame by frame, and
// has ffmpeg encode it with its music. The picture comes from the program's
// own shader loader, quad and frame draw, with the time taken from the frame
// number, so a capture is the same on every machine however fast it draws.
//
// The units, in the order main uses them: capture_options (the command
// line), capture_signals (stopping), capture_sound (the music and the sound
// track), capture_target (the offscreen GL target), capture_encoder (ffmpeg,
// its pipes and the partial file, with capture_child starting and waiting
// for it and capture_probe checking its file) and capture_report (progress
// and the closing line). With --check-flashes, capture_flashes takes the place of
// the encoder and checks the frames against the flash thresholds instead.
#include "encoder.h"
#include "flashes.h"
#include "options.h"
#include "report.h"
#include "signals.h"
#include "sound.h"
#include "target.h"

#include "console_writer.h"

#include <unistd.h>

#include <string>
#include <vector>

// Draws each frame and hands it to the encoder, until all are done, a stop
// signal comes or ffmpeg stops taking them.
static void renderFrames(const Options &options, int frames, Encoder *encoder)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(options.width) * options.height * 4);
    bool still = options.still >= 0.0;
    for (int done = 0; done < frames && stopSignal() == 0; done++) {
        renderFrame(still ? options.still : static_cast<double>(done) / options.fps, pixels.data());
        if (!encoder->sendFrame(pixels.data(), pixels.size())) {
            break;
        }
        showProgress(done + 1, frames, false);
    }
}

// Renders and encodes into a partial file beside the output and moves it
// there once it is whole. Returns the exit status; on every path but
// success, the encoder takes ffmpeg and the partial file away with it.
static int capture(const Options &options, const Music &music)
{
    bool still = options.still >= 0.0;
    int frames = still ? 1 : frameCount(options);
    SoundTrack track;
    if (!still) {
        track = makeSoundTrack(music, musicEntry(options.fps), options.duration);
    }
    std::string partial = options.output + ".part" + std::to_string(getpid());
    Encoder encoder;
    if (!encoder.start(encoderArguments(options, music, partial), partial, still ? nullptr : &track)) {
        return 1;
    }
    renderFrames(options, frames, &encoder);
    bool whole = stopSignal() == 0 && encoder.finish(frames, !still);
    if (stopSignal() != 0) {
        return 128 + stopSignal();
    }
    if (!whole || !encoder.commit(options.output)) {
        return 1;
    }
    showProgress(frames, frames, true);
    reportWritten(options, frames);
    return 0;
}

int main(int argc, char **argv)
{
    openStandardStreams();
    installStopHandlers();
    Options options;
    int status = parseOptions(argc, argv, &options);
    if (status != 0) {
        return status < 0 ? 0 : status;
    }
    if (options.checkFlashes) {
        status = chooseFlashStretch(&options);
        if (status == 0) {
            status = openTarget(options.width, options.height) ? checkFlashes(options) : 1;
        }
        closeTarget();
        if (stopSignal() != 0) {
            complain(std::string("stopped by SIG") + signalName(stopSignal()) +
                     "; the flash check did not finish");
            return 128 + stopSignal();
        }
        return status;
    }
    if (!encoderInstalled()) {
        return 1;
    }
    Music music;
    status = 1;
    if ((options.still >= 0.0 || loadMusicSamples(&music)) && openTarget(options.width, options.height)) {
        status = capture(options, music);
    }
    closeTarget();
    // A signal after the file was moved into place leaves it there.
    if (status == 0) {
        return 0;
    }
    if (stopSignal() != 0) {
        complain(std::string("stopped by SIG") + signalName(stopSignal()) + "; nothing written to " +
                 options.output);
        return 128 + stopSignal();
    }
    complain("nothing written to " + options.output);
    return status;
}
