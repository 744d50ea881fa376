"""What a month unattended does to the sound: the show stopped and resumed
(as a paused machine or a frozen process is), the wall waiting a day for
its epoch, and songs shorter than a frame. The stall plays to a PulseAudio
of the suite's own, whose sink keeps its clock while the show is stopped;
the rest to SDL's disk driver."""
import array
import os
import re
import signal
import struct
import threading
import time
import unittest

import test_clock
import test_wall_sound
from harness import FRAME, RATE, ROOM, App, DiskRecording, Screen, assert_loops, first_sound, fixture, float_wav
from harness import wait_until
import test_sound_server
from test_wall_sound import LEVEL, WALL, folded, place, ramp_wav


def heard_seconds(card):
    """Where in the ramp's copy the card plays now, from the last two
    frames it took; None on silence, a fade or the wrap."""
    size = len(card.recorded) // FRAME * FRAME
    if size < 2 * FRAME:
        return None
    frames = struct.unpack("<ffff", bytes(card.recorded[size - 2 * FRAME:size]))
    if any(abs(level - LEVEL) > 0.001 for level in frames[1::2]):
        return None
    last = place(frames[2], frames[3])
    if not 0 < last - place(frames[0], frames[1]) < 2:
        return None
    return last / test_wall_sound.RATE


def ramp_breaks(recorded, start):
    """Where, in seconds from frame start on, the ramp the card took does
    not go on frame by frame: a fade, or a jump in its place. The silence
    the server fills in while no music comes is passed over, and so is the
    copy's join, where the resampler rings for a few frames either side
    (a frame of the ringing may pass for the new copy's start)."""
    samples = array.array("f", bytes(recorded[start * FRAME:len(recorded) // FRAME * FRAME]))
    copy = test_wall_sound.COPY_FRAMES
    ringing = 32
    breaks = []
    last, since = None, 0  # the last frame in its place, and frames of sound after it
    for i in range(0, len(samples), 2):
        left, right = samples[i], samples[i + 1]
        if left == 0.0 and right == 0.0:
            continue
        since += 1
        if abs(right - LEVEL) > 0.001:
            breaks.append(i // 2 / RATE)
            continue
        now = place(left, right)
        # Each frame moves the place on by about the song's rate over the
        # card's, steered by a few percent.
        if last is None or 0 < (now - last) % copy < 2 * since:
            last, since = now, 0
        elif not ((last > copy - ringing or last < ringing) and since < 2 * ringing):
            breaks.append(i // 2 / RATE)
    return breaks


class TheShowResumesOnOneClock(test_sound_server.PrivateServer):
    # The stops the issue measured: the show for 3 s, and for long enough
    # that a steer of 5 % would take ten minutes. The show stopped whole
    # holds its picture with its music; a sound server stopped for less
    # than the two seconds that make a device lost lets the picture run on
    # while the music waits, and resumes the music a second late: only
    # the clock's jump closes that within the second.
    STOPS = (("the show", 3), ("the show", 30), ("the sound server", 1))

    def gap(self, screen, x, y, card):
        """The picture's place in the music less the place heard, folded
        into half a copy, read within a few milliseconds; None when either
        could not be read. The place heard is the last the card took, so
        it counts only while the card has taken what its pace has played,
        to within its chunk and those milliseconds: a busy machine holds up
        the server or this process's reader for a few hundred
        milliseconds now and then, and the card, playing on, takes those
        chunks late, all at once. Read meanwhile, the place is as old as
        the hold-up, and the picture, which moved on, looked ahead by it."""
        before = time.monotonic()
        picture = test_clock.picture_ms(screen, x, y) % test_wall_sound.COPY
        heard = heard_seconds(card)
        if heard is None or time.monotonic() - before > 0.005:
            return None
        if card.behind() > test_sound_server.CARD_CHUNK / RATE + 0.005:
            return None
        return folded(picture - heard)

    def test_after_a_stop_the_picture_and_the_music_agree_within_a_second(self):
        """The show stopped (SIGSTOP) for 3 s and then 30 s, then its sound
        server for 1 s: one second after each resume, and for a second
        more, the picture's place and the music heard agree within a frame
        and a device buffer."""
        wav = os.path.join(self.runtime, "ramp.wav")
        ramp_wav(wav)
        card = self.play_like_a_card(1.0)
        screen = Screen(640, 480)
        self.addCleanup(screen.close)
        app = App(screen, assets={"music.wav": wav, "shader.frag": fixture("clock.frag")}, env=self.env)
        self.addCleanup(app.close)
        x, y, _, _ = screen.geometry(app.window())
        x, y = max(x, 0) + 8, max(y, 0) + 8
        wait_until(lambda: card.first is not None, ROOM, "the music at the card")
        app.wait_output(rb"Time : 10\|")
        # A frame (the slowest second's, twice over), the device's buffer
        # and the card's chunk, and the reads' own few milliseconds: what
        # the clock holds to without a stall. A frame shown late and a read
        # held up by a busy machine only leave the picture behind: behind,
        # a tenth of a second more.
        buffer = (int(self.env["SDL_AUDIO_DEVICE_SAMPLE_FRAMES"]) + test_sound_server.CARD_CHUNK) / RATE
        fps = [int(n) for n in re.findall(rb"FPS : (\d+)", app.output)[1:]]
        ahead = 2.0 / max(1, min(fps)) + buffer + 0.01
        behind = ahead + 0.1
        self.addCleanup(self.server.send_signal, signal.SIGCONT)
        for who, stop in self.STOPS:
            with self.subTest(f"{who} stopped for {stop} s"):
                stopped = app.process if who == "the show" else self.server
                # Half a second before the stop on: what the card took across it.
                since = max(card.first // FRAME, len(card.recorded) // FRAME - RATE // 2)
                stopped.send_signal(signal.SIGSTOP)
                time.sleep(stop)  # the stall itself, not a wait for an event
                stopped.send_signal(signal.SIGCONT)
                resumed = time.monotonic()
                while time.monotonic() < resumed + 1:
                    time.sleep(0.01)
                # A busy machine spoils many reads (too slow to date, or the
                # card behind): the reading goes on past the second until it
                # has enough, never as long as the 5 % steer would need to
                # close the gap.
                gaps, tries = [], 0
                while time.monotonic() < resumed + 2 or (len(gaps) < 20 and time.monotonic() < resumed + 5):
                    tries += 1
                    gap = self.gap(screen, x, y, card)
                    if gap is not None:
                        gaps.append(gap)
                    time.sleep(0.02)
                self.assertIsNone(app.process.poll(), f"the show ended; it wrote {app.output[-200:]!r}")
                self.assertGreater(len(gaps), 10, "too few readings")
                print(f"{who} stopped {stop} s: from 1 s after the resume the picture stood "
                      f"{min(gaps) * 1000:.0f} to {max(gaps) * 1000:.0f} ms from the music "
                      f"(bounds {-behind * 1000:.0f} and {ahead * 1000:.0f} ms; {len(gaps)} of {tries} reads)")
                self.assertLess(max(gaps), ahead, "the picture ahead of the music")
                self.assertGreater(min(gaps), -behind, "the picture behind the music")
                # No stop loses the device: the music goes on where it
                # stopped, never cut and opened again at the picture's place.
                breaks = ramp_breaks(card.recorded, since)
                self.assertEqual(len(breaks), 0, f"frames out of the ramp, the first (s from 0.5 s before the "
                                                 f"stop): {breaks[:5]}")
        app.close_request()
        self.assertEqual(app.wait(), 0)


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
    except (OSError, StopIteration):
        return None


class TheWallWaitsInLittleMemory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not WALL:
            raise unittest.SkipTest("KETTLEMOOR_WALL names no wall executable")
        cls.wav = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"unattended-ramp-{os.getpid()}.wav")
        ramp_wav(cls.wav)

    @classmethod
    def tearDownClass(cls):
        os.remove(cls.wav)

    def wall(self, epoch, env=None):
        screen = Screen(320, 240)
        self.addCleanup(screen.close)
        recording = DiskRecording()
        self.addCleanup(recording.close)
        app = App(screen, assets={"music.wav": self.wav}, env=dict(recording.env(), LP_NUM_THREADS="1", **(env or {})),
                  command=[WALL, "--wall", "1x1", "--screen", "0,0", "--epoch", str(epoch), "--sound"])
        self.addCleanup(app.close)
        return app, recording

    def test_a_day_ahead_or_stepped_back_a_day_costs_no_memory(self):
        """Side by side: an epoch a day ahead, and a clock stepped back a
        day 3 s into the run. Each shows its window and reports, and for
        30 s neither the resident memory nor its peak pass 150 MB."""
        now = int(time.time())
        # The sanitizer keeps freed blocks back, up to 256 MB, before it
        # lets them be used again: they would count as held.
        held_back = {}
        if os.environ.get("KETTLEMOOR_PRELOAD"):
            options = os.environ.get("ASAN_OPTIONS")
            held_back["ASAN_OPTIONS"] = (options + ":" if options else "") + "quarantine_size_mb=4"
        runs = {"an epoch a day ahead": self.wall(now + 86400, held_back),
                "the clock stepped back a day": self.wall(now - 100,
                                                          dict(held_back, KETTLEMOOR_WALL_TEST_STEP="3,-86400"))}
        # A sanitizer build holds a few hundred megabytes of its own from the
        # start (shadow memory): there the bound is on what the wall takes
        # after its first report.
        own = {name: 0 for name in runs}
        for name, (app, _) in runs.items():
            app.window()
            app.wait_output(rb"Time : \d+\|FPS : \d+\r\n")
            if os.environ.get("KETTLEMOOR_PRELOAD"):
                own[name] = status_kib(app.process.pid, "VmRSS") or 0
        end = time.monotonic() + 30
        peaks = {name: 0 for name in runs}
        while time.monotonic() < end:
            for name, (app, _) in runs.items():
                peaks[name] = max(peaks[name], status_kib(app.process.pid, "VmRSS") or 0,
                                  status_kib(app.process.pid, "VmHWM") or 0)
            time.sleep(0.2)
        for name, (app, _) in runs.items():
            with self.subTest(name):
                print(f"{name}: at most {peaks[name] / 1024:.0f} MB ({own[name] / 1024:.0f} MB not counted)")
                self.assertIsNone(app.process.poll(), "the wall ended")
                self.assertLess(peaks[name] - own[name], 150 * 1024)
                count = len(re.findall(rb"Time : \d+\|FPS : \d+\r\n", app.output))
                self.assertGreaterEqual(count, 25, "reports stopped")

    def test_with_a_near_epoch_the_music_enters_at_its_place(self):
        """An epoch 10 s ahead: the device plays silence, then the ramp from
        its first frame, where the clock has the entry. The entry comes 16 s
        after the start at the soonest, far more than the slowest machine
        takes to show the wall; a wall up only after it would seek into
        the song."""
        epoch = int(time.time()) + 10
        app, recording = self.wall(epoch)
        wall_less_monotonic = time.time() - time.monotonic()
        wait_until(lambda: recording.first_sound_at, ROOM, "the music in the file")
        app.process.terminate()
        app.wait(dies_of=15)
        played = array.array("f", recording.read())
        start = first_sound(played, 2)
        heard = place(played[start], played[start + 1]) / test_wall_sound.RATE
        entered = recording.first_sound_at + wall_less_monotonic - epoch
        print(f"the music entered {entered:.3f} s after the epoch, {heard * 1000:.1f} ms into the song")
        self.assertLess(heard, 0.05, "the music did not start at its start")
        # The file runs up to a buffer ahead of the sound, and is looked at
        # every few milliseconds, later when the machine is busy; later
        # than a quarter second the wall would have re-seeked into the song.
        self.assertGreater(entered - test_wall_sound.ENTRY, -0.05)
        self.assertLess(entered - test_wall_sound.ENTRY, 0.25)


class AShortSongLoopsWhole(unittest.TestCase):
    # Frames of the song: the 5 frames, 9 samples, 10 ms and 35 ms.
    SONGS = (5, 9, 480, 1680)
    # A shader a few rounds heavy on one rasterizer thread draws about 30
    # frames a second here (fewer on a smaller machine), slower than any of
    # these songs; the probe on every thread draws as fast as the machine
    # can show them (about 125 here).
    PACES = (("about 30 frames a second", "busy_frame.frag", "1"), ("as fast as it draws", "probe.frag", None))

    def run_song(self, frames, shader, threads, results):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"short-{frames}-{os.getpid()}-{shader}.wav")
        music = float_wav(path, (frames + 0.5) / RATE, noise=True)
        self.addCleanup(os.remove, path)
        screen = Screen(320, 240)
        self.addCleanup(screen.close)
        recording = DiskRecording()
        self.addCleanup(recording.close)
        app = App(screen, assets={"music.wav": path, "shader.frag": fixture(shader)},
                  env=dict(recording.env(), LP_NUM_THREADS=threads))
        self.addCleanup(app.close)
        app.wait_output(rb"Time : 9\|")
        # What the device played before the close was asked for: what the
        # close itself does to the device is not the loop's.
        size = os.path.getsize(recording.path)
        app.close_request()
        status = app.wait()
        fps = [int(n) for n in re.findall(rb"FPS : (\d+)", app.output)[6:]]
        results[frames] = (status, music, recording.read()[:size], fps)

    def test_songs_of_a_few_frames_loop_byte_for_byte_at_any_frame_rate(self):
        for name, shader, threads in self.PACES:
            results = {}
            runs = [threading.Thread(target=self.run_song, args=(frames, shader, threads, results))
                    for frames in self.SONGS]
            for run in runs:
                run.start()
            for run in runs:
                run.join()
            for frames in self.SONGS:
                with self.subTest(f"{frames} frames, {name}"):
                    self.assertIn(frames, results, "the run did not finish")
                    status, music, played, fps = results[frames]
                    print(f"{frames} frames, {name}: {min(fps)} to {max(fps)} frames a second")
                    self.assertEqual(status, 0)
                    self.assertEqual(len(music), frames * FRAME)
                    samples = array.array("f", played[:len(played) // FRAME * FRAME])
                    start = first_sound(samples, 2) * 4
                    assert_loops(self, played[start:], music,
                                 describe=lambda i: f"{i / FRAME / RATE:.4f} s after the entry")


if __name__ == "__main__":
    unittest.main()
