// Composes the presentation's music and writes it as a 16-bit stereo WAV.
//
// Everything is computed from fixed numbers, so the file comes out the same
// bit for bit on every run. Every note is written into a circular buffer, so
// the tails of the last notes (the pad's release, the echoes) wrap round
// into the first bar: played as a loop, the join is just another point in
// the music.
//
// The map the picture follows (assets/shader.frag keeps the same numbers):
// 120 BPM, 4/4, a bar every 2 s, 16 bars, 32 s a loop. The program starts
// the music about 6.04 s after start-up and loops whole copies, so the
// position in the music is mod(t - 6.04, 32).
//   Bars 0-7, "moor": Am F C G, two bars each. Kick on beats 1 and 3, hats
//   on the off-beats, a slow pad, a plucked arpeggio with a ping-pong echo.
//   Bars 8-15, "storm": Dm Am F E, a bar each, twice. Kick on every beat,
//   a clap on 2 and 4, open hats, a sixteenth-note bass and a saw lead.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int rate = 44100;
constexpr double bpm = 120.0;
constexpr double beat = 60.0 / bpm;
constexpr int bars = 16;
constexpr int frames = static_cast<int>(bars * 4 * beat * rate);
constexpr double pi = 3.14159265358979323846;
// Integrated loudness the mix is brought to, and the ceiling its peaks are
// softly held under (true peaks land a little above sample peaks).
constexpr double targetLufs = -14.0;
constexpr double ceiling = 0.80; // -1.9 dBFS

std::vector<double> left(frames), right(frames);

// Adds a sample at frame, panned (-1 left .. 1 right) with constant power,
// wrapping round.
void add(long frame, double value, double pan)
{
    long i = ((frame % frames) + frames) % frames;
    left[i] += value * std::sqrt(0.5 * (1.0 - pan));
    right[i] += value * std::sqrt(0.5 * (1.0 + pan));
}

long at(double beats)
{
    return std::lround(beats * beat * rate);
}

double midiToHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A small deterministic noise source.
uint32_t noiseState = 0x9e3779b9u;
double noise()
{
    noiseState ^= noiseState << 13;
    noiseState ^= noiseState >> 17;
    noiseState ^= noiseState << 5;
    return noiseState / 2147483648.0 - 1.0;
}

// A second-order filter section (the usual audio-cookbook forms).
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double operator()(double x)
    {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2)
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

Biquad lowPass(double hz, double q)
{
    double w = 2 * pi * hz / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
    return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad highPass(double hz, double q)
{
    double w = 2 * pi * hz / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
    return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad highShelf(double hz, double q, double db)
{
    double a = std::pow(10.0, db / 40.0), w = 2 * pi * hz / rate, alpha = std::sin(w) / (2 * q);
    double c = std::cos(w), s = 2 * std::sqrt(a) * alpha;
    return normalised(a * ((a + 1) + (a - 1) * c + s), -2 * a * ((a - 1) + (a + 1) * c),
                      a * ((a + 1) + (a - 1) * c - s), (a + 1) - (a - 1) * c + s, 2 * ((a - 1) - (a + 1) * c),
                      (a + 1) - (a - 1) * c - s);
}

void kick(double start, double level)
{
    int length = static_cast<int>(0.4 * rate);
    double phase = 0.0;
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double hz = 48.0 + 90.0 * std::exp(-t * 28.0);
        phase += 2.0 * pi * hz / rate;
        double click = std::exp(-t * 300.0) * 0.3;
        add(at(start) + i, level * (std::sin(phase) * std::exp(-t * 7.5) + click * std::sin(phase * 3.0)),
            0.0);
    }
}

// Noise shaped the way metal rings: between about 6 and 12 kHz, nothing
// near the top of the band.
void hat(double start, double level, double pan, double decay)
{
    Biquad low = highPass(6500.0, 0.7), high1 = lowPass(11000.0, 0.7), high2 = lowPass(12000.0, 0.7);
    int length = static_cast<int>(5.0 / decay * rate);
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        add(at(start) + i, level * high2(high1(low(noise()))) * std::exp(-t * decay), pan);
    }
}

// A clap: a few quick bursts of mid-band noise, then a short tail.
void clap(double start, double level)
{
    Biquad band = highPass(900.0, 0.8), top = lowPass(5000.0, 0.8);
    int length = static_cast<int>(0.3 * rate);
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double bursts = t < 0.03 ? std::exp(-std::fmod(t, 0.01) * 300.0) : std::exp(-(t - 0.03) * 18.0);
        double v = top(band(noise())) * bursts;
        add(at(start) + i, level * v, -0.15);
        add(at(start) + i + static_cast<long>(0.011 * rate), level * 0.6 * v, 0.5);
    }
}

// A soft plucked string: a few decaying harmonics.
void pluck(double start, int note, double level, double pan, double decay)
{
    double hz = midiToHz(note);
    int length = static_cast<int>(2.0 * rate);
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double attack = std::min(1.0, t * 400.0);
        double v = 0.0;
        for (int h = 1; h <= 4; h++) {
            v += std::sin(2.0 * pi * hz * h * t) * std::exp(-t * decay * h) / h;
        }
        add(at(start) + i, level * attack * v, pan);
    }
}

void bass(double start, double beats, int note, double level)
{
    double hz = midiToHz(note);
    int hold = static_cast<int>(beats * beat * rate);
    int length = hold + static_cast<int>(0.08 * rate);
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / rate;
        double envelope =
            std::min(1.0, t * 200.0) * (i < hold ? 1.0 : std::exp(-(i - hold) / (0.012 * rate)));
        double v = std::sin(2.0 * pi * hz * t) + 0.35 * std::sin(4.0 * pi * hz * t) +
                   0.15 * std::sin(6.0 * pi * hz * t);
        add(at(start) + i, level * envelope * v * (0.75 + 0.25 * std::exp(-t * 8.0)), 0.0);
    }
}

// Slow chord tones, each a pair of voices detuned apart and set wide, that
// swell over the chord and ring on.
void pad(double start, double beats, const int *notes, int count, double level)
{
    int hold = static_cast<int>(beats * beat * rate);
    int length = hold + static_cast<int>(1.5 * rate);
    for (int n = 0; n < count; n++) {
        double hz = midiToHz(notes[n]);
        for (int i = 0; i < length; i++) {
            double t = static_cast<double>(i) / rate;
            double swell = std::min(1.0, t / 0.8);
            double release = i < hold ? 1.0 : std::exp(-(i - hold) / (0.4 * rate));
            double e = level * swell * release;
            add(at(start) + i, e * std::sin(2.0 * pi * hz * 0.996 * t + n), -1.0);
            add(at(start) + i, e * std::sin(2.0 * pi * hz * 1.004 * t + 2 * n), 1.0);
        }
    }
}

// A bright lead: the first eight harmonics of a saw (all below 5 kHz), two
// voices detuned to either side.
void lead(double start, double beats, int note, double level)
{
    double hz = midiToHz(note);
    int hold = static_cast<int>(beats * beat * rate);
    int length = hold + static_cast<int>(0.15 * rate);
    for (int side = 0; side < 2; side++) {
        double detune = side == 0 ? 0.995 : 1.005;
        for (int i = 0; i < length; i++) {
            double t = static_cast<double>(i) / rate;
            double envelope =
                std::min(1.0, t * 60.0) * (i < hold ? 1.0 : std::exp(-(i - hold) / (0.04 * rate)));
            double v = 0.0;
            for (int h = 1; h <= 8; h++) {
                v += std::sin(2.0 * pi * hz * detune * h * t) / h;
            }
            add(at(start) + i, level * envelope * v, side == 0 ? -0.9 : 0.9);
        }
    }
}

// ITU-R BS.1770 integrated loudness of the loop (K-weighted, gated), in LUFS.
double loudness(const std::vector<double> &l, const std::vector<double> &r)
{
    std::vector<double> power(frames);
    for (const std::vector<double> *channel : {&l, &r}) {
        Biquad shelf = highShelf(1681.974450955532, 0.7071752369554193, 3.99984385397);
        Biquad rumble = highPass(38.13547087613982, 0.5003270373253953);
        // Twice round the loop, so the filters have settled when it counts.
        for (int pass = 0; pass < 2; pass++) {
            for (int i = 0; i < frames; i++) {
                double y = rumble(shelf((*channel)[i]));
                if (pass == 1) {
                    power[i] += y * y;
                }
            }
        }
    }
    int block = static_cast<int>(0.4 * rate), hop = block / 4;
    std::vector<double> blocks;
    for (int start = 0; start + block <= frames; start += hop) {
        double sum = 0.0;
        for (int i = start; i < start + block; i++) {
            sum += power[i];
        }
        blocks.push_back(sum / block);
    }
    auto gatedMean = [&](double gate) {
        double sum = 0.0;
        int count = 0;
        for (double z : blocks) {
            if (-0.691 + 10.0 * std::log10(z) > gate) {
                sum += z;
                count++;
            }
        }
        return sum / count;
    };
    double relative = -0.691 + 10.0 * std::log10(gatedMean(-70.0)) - 10.0;
    return -0.691 + 10.0 * std::log10(gatedMean(relative));
}

// Holds peaks under the ceiling with a smooth knee; below the knee the
// signal passes untouched.
double limit(double x)
{
    const double knee = 0.6 * ceiling;
    double a = std::fabs(x);
    if (a <= knee) {
        return x;
    }
    double held = knee + (ceiling - knee) * std::tanh((a - knee) / (ceiling - knee));
    return x < 0 ? -held : held;
}

void compose()
{
    struct Chord {
        int root;
        int tones[4];
    };
    // The moor: Am F C G.
    const Chord moor[4] = {
        {45, {57, 60, 64, 69}}, {41, {57, 60, 65, 69}}, {48, {55, 60, 64, 67}}, {43, {55, 59, 62, 67}}};
    // The storm: Dm Am F E.
    const Chord storm[4] = {
        {38, {57, 62, 65, 69}}, {45, {57, 60, 64, 69}}, {41, {57, 60, 65, 69}}, {40, {56, 59, 64, 68}}};
    const int arpeggio[8] = {0, 2, 1, 3, 2, 1, 3, 2};
    // The lead's figure over each storm bar, in eighths from the chord's top.
    const int figure[8] = {0, -2, 0, 3, 5, 3, 0, -5};

    for (int bar = 0; bar < 8; bar++) {
        const Chord &chord = moor[bar / 2];
        double bar0 = bar * 4.0;
        if (bar % 2 == 0) {
            pad(bar0, 8.0, chord.tones, 4, 0.040);
        }
        kick(bar0, 0.8);
        kick(bar0 + 2.0, 0.7);
        for (int b = 0; b < 4; b++) {
            hat(bar0 + b + 0.5, 0.10, 0.4, 60.0);
            hat(bar0 + b + 0.25, 0.035, -0.5, 90.0);
            hat(bar0 + b + 0.75, 0.035, -0.5, 90.0);
        }
        bass(bar0, 1.5, chord.root, 0.30);
        bass(bar0 + 2.0, 1.5, chord.root, 0.26);
        for (int step = 0; step < 8; step++) {
            int note = chord.tones[arpeggio[(step + bar) % 8]] + 12;
            double pan = step % 2 == 0 ? -0.85 : 0.85;
            pluck(bar0 + step * 0.5, note, 0.09, pan, 3.0);
            // The echo three eighths later, on the other side.
            pluck(bar0 + step * 0.5 + 0.75, note, 0.04, -pan, 4.0);
        }
    }
    for (int bar = 8; bar < 16; bar++) {
        const Chord &chord = storm[bar % 4];
        double bar0 = bar * 4.0;
        pad(bar0, 4.0, chord.tones, 4, 0.030);
        for (int b = 0; b < 4; b++) {
            kick(bar0 + b, 0.85);
            if (b % 2 == 1) {
                clap(bar0 + b, 0.30);
            }
            hat(bar0 + b + 0.5, 0.11, 0.45, 18.0);
            hat(bar0 + b + 0.25, 0.04, -0.45, 80.0);
            hat(bar0 + b + 0.75, 0.04, -0.45, 80.0);
        }
        for (int s = 0; s < 16; s++) {
            bass(bar0 + s * 0.25, 0.2, chord.root + (s % 4 == 2 ? 12 : 0), 0.24);
        }
        for (int e = 0; e < 8; e++) {
            lead(bar0 + e * 0.5, 0.4, chord.tones[3] + 12 + figure[(e + bar) % 8],
                 bar % 2 == 0 ? 0.045 : 0.038);
        }
    }
}

// The name a write to path lands on: path itself or, when it is a symbolic
// link, the name at the end of its chain (which need not exist yet), so the
// link stays a link and its target takes the music. Empty, with errno set,
// for a chain too long to be anything but a loop.
std::string linkTarget(const char *path)
{
    std::string name = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat info;
        char link[PATH_MAX];
        ssize_t length;
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
            (length = readlink(name.c_str(), link, sizeof link)) <= 0 ||
            static_cast<size_t>(length) == sizeof link) {
            // What cannot be followed is left to the write to report.
            return name;
        }
        std::string next(link, static_cast<size_t>(length));
        size_t slash = name.rfind('/');
        name = next[0] == '/' || slash == std::string::npos ? next : name.substr(0, slash + 1) + next;
    }
    errno = ELOOP;
    return "";
}

// Writes the file under a temporary name beside it and renames it into
// place, so a full disk or a failed write never leaves a partial WAV where
// the music belongs. A path that is not a regular file (a device, a pipe)
// is written in place: renaming over it would replace it. A new file gets
// the permissions the umask leaves; one written over keeps its own.
bool writeWhole(const char *path, const std::vector<unsigned char> &data)
{
    std::string name = linkTarget(path);
    if (name.empty()) {
        fprintf(stderr, "make_music: cannot create %s: %s\n", path, strerror(errno));
        return false;
    }
    struct stat info;
    bool exists = stat(name.c_str(), &info) == 0;
    bool inPlace = exists && !S_ISREG(info.st_mode);
    mode_t mode = 0666;
    if (exists) {
        mode = info.st_mode & 07777;
    } else {
        // The only way to read the umask is to set it.
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    std::string target = inPlace ? name : name + ".partXXXXXX";
    int fd = inPlace ? open(name.c_str(), O_WRONLY) : mkstemp(target.data());
    if (fd < 0) {
        fprintf(stderr, "make_music: cannot create %s: %s\n", path, strerror(errno));
        return false;
    }
    // mkstemp makes the file readable by its owner alone.
    if (!inPlace) {
        fchmod(fd, mode);
    }
    const char *failed = nullptr;
    size_t done = 0;
    while (failed == nullptr && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno != EINTR) {
            failed = "write";
        } else if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
    int error = errno;
    if (failed == nullptr && !inPlace && fsync(fd) != 0) {
        failed = "sync";
        error = errno;
    }
    if (close(fd) != 0 && failed == nullptr) {
        failed = "close";
        error = errno;
    }
    if (failed == nullptr && !inPlace && rename(target.c_str(), name.c_str()) != 0) {
        failed = "rename";
        error = errno;
    }
    if (failed != nullptr) {
        fprintf(stderr, "make_music: cannot %s %s: %s\n", failed, path, strerror(error));
        if (!inPlace) {
            unlink(target.c_str());
        }
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_music OUT.wav\n");
        return 2;
    }
    compose();
    // Widen: more of what is already to one side, none of it in the middle,
    // so the mix folds down to mono unchanged.
    for (int i = 0; i < frames; i++) {
        double mid = 0.5 * (left[i] + right[i]), side = 0.5 * (left[i] - right[i]) * 1.5;
        left[i] = mid + side;
        right[i] = mid - side;
    }

    // Find the gain that brings the limited mix to the target loudness: the
    // limiter takes a little off the peaks, so settle it in a few rounds.
    double gain = 1.0;
    std::vector<double> l(frames), r(frames);
    for (int round = 0; round < 6; round++) {
        for (int i = 0; i < frames; i++) {
            l[i] = limit(left[i] * gain);
            r[i] = limit(right[i] * gain);
        }
        gain *= std::pow(10.0, (targetLufs - loudness(l, r)) / 20.0);
    }
    std::vector<int16_t> samples(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        samples[2 * i] = static_cast<int16_t>(std::lround(limit(left[i] * gain) * 32767.0));
        samples[2 * i + 1] = static_cast<int16_t>(std::lround(limit(right[i] * gain) * 32767.0));
    }

    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<unsigned char> file;
    auto bytes = [&](const char *text) { file.insert(file.end(), text, text + strlen(text)); };
    auto u32 = [&](uint32_t v) {
        file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    auto u16 = [&](uint16_t v) { file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    bytes("RIFF");
    u32(36 + dataBytes);
    bytes("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    bytes("data");
    u32(dataBytes);
    for (int16_t s : samples) {
        u16(static_cast<uint16_t>(s));
    }
    return writeWhole(argv[1], file) ? 0 : 1;
}
