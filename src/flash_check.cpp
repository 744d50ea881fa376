#include "flash_check.h"

#include <algorithm>
#include <cmath>

enum { generalKind = 0, redKind = 1 };

// The sRGB decoding of each 8-bit level to linear light.
static const double *linearLevels()
{
    static double levels[256];
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 256; i++) {
            double v = i / 255.0;
            levels[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        made = true;
    }
    return levels;
}

double relativeLuminance(int r, int g, int b)
{
    const double *linear = linearLevels();
    return 0.2126 * linear[r] + 0.7152 * linear[g] + 0.0722 * linear[b];
}

double redAmount(int r, int g, int b)
{
    const double *linear = linearLevels();
    return std::max(0.0, (linear[r] - linear[g] - linear[b]) * 320.0);
}

bool isSaturatedRed(int r, int g, int b)
{
    const double *linear = linearLevels();
    double sum = linear[r] + linear[g] + linear[b];
    return sum > 0.0 && linear[r] >= 0.8 * sum;
}

// The size a change must have to be a general transition, and to turn a
// pixel's luminance from rising to falling or back.
static bool bigInLuminance(double change)
{
    return change >= 0.1 - 1e-6;
}

static bool bigInRed(double change)
{
    return change > 20.0;
}

bool isGeneralTransition(double from, double to)
{
    return bigInLuminance(std::fabs(to - from)) && std::min(from, to) < 0.8;
}

bool isRedTransition(double from, bool fromSaturated, double to, bool toSaturated)
{
    return bigInRed(std::fabs(to - from)) && (fromSaturated || toSaturated);
}

void startFlashCheck(FlashCheck *check, int width, int height, int fps)
{
    check->width = width;
    check->height = height;
    check->fps = fps;
    double scale = std::min(width / 1024.0, height / 768.0);
    check->fieldWidth = std::clamp(static_cast<int>(std::lround(341 * scale)), 1, width);
    check->fieldHeight = std::clamp(static_cast<int>(std::lround(256 * scale)), 1, height);
    check->frame = 0;
    check->words = (fps + 63) / 64;
    size_t pixels = static_cast<size_t>(width) * height;
    for (int kind : {generalKind, redKind}) {
        check->traces[kind].assign(pixels, FlashTrace());
        check->bits[kind].assign(pixels * check->words, 0);
        check->counts[kind].assign(pixels, 0);
    }
    check->table.assign(static_cast<size_t>(width + 1) * (height + 1), 0);
}

// Follows one pixel's signal to its next value, turning point by turning
// point. A turn is a change back from the extreme of the transition's
// size, so that a wobble on the way up or down leaves the leg whole.
// Returns the direction of a transition counted with this value, or 0.
template <int kind> static int follow(FlashTrace *t, float value, bool red, bool first)
{
    auto big = [](double change) { return kind == generalKind ? bigInLuminance(change) : bigInRed(change); };
    if (first) {
        t->anchor = t->extreme = value;
        t->anchorRed = t->extremeRed = red;
        return 0;
    }
    if (t->direction == 0) {
        // Not yet moved: anchor and extreme hold the lowest and highest so
        // far, and the first leg runs from one to the other.
        if (value < t->anchor) {
            if (big(t->extreme - value)) {
                t->direction = -1;
                t->anchor = t->extreme;
                t->anchorRed = t->extremeRed;
                t->extreme = value;
                t->extremeRed = red;
            } else {
                t->anchor = value;
                t->anchorRed = red;
            }
        } else if (value > t->extreme) {
            t->extreme = value;
            t->extremeRed = red;
            if (big(value - t->anchor)) {
                t->direction = 1;
            }
        }
    } else if (t->direction * (value - t->extreme) >= 0.0f) {
        t->extreme = value;
        t->extremeRed = red;
    } else if (big(std::fabs(value - t->extreme))) {
        t->anchor = t->extreme;
        t->anchorRed = t->extremeRed;
        t->extreme = value;
        t->extremeRed = red;
        t->direction = static_cast<signed char>(-t->direction);
        t->counted = false;
    }
    if (t->direction == 0 || t->counted) {
        return 0;
    }
    bool counts = kind == generalKind ? isGeneralTransition(t->anchor, t->extreme)
                                      : isRedTransition(t->anchor, t->anchorRed, t->extreme, t->extremeRed);
    if (!counts) {
        return 0;
    }
    t->counted = true;
    return t->direction;
}

static void setBit(uint64_t *bits, long index, bool on)
{
    uint64_t mask = uint64_t{1} << (index % 64);
    bits[index / 64] = on ? bits[index / 64] | mask : bits[index / 64] & ~mask;
}

static bool getBit(const uint64_t *bits, long index)
{
    return (bits[index / 64] >> (index % 64)) & 1;
}

// Notes a transition of the pixel in this frame, in its ring of the last
// fps frames.
static void record(FlashCheck *check, int kind, size_t pixel, int direction)
{
    FlashTrace &t = check->traces[kind][pixel];
    uint64_t *bits = &check->bits[kind][pixel * check->words];
    uint16_t &count = check->counts[kind][pixel];
    long now = check->frame;
    // Two transitions the same way are no pair (a red leg between them did
    // not count): the later stands for both.
    if (direction == t.lastCounted && t.lastFrame >= 0 && now - t.lastFrame < check->fps) {
        setBit(bits, t.lastFrame % check->fps, false);
        count--;
    }
    setBit(bits, now % check->fps, true);
    count++;
    t.lastCounted = static_cast<signed char>(direction);
    t.lastFrame = now;
}

// The placement of the field holding the most pixels with at least need
// transitions in the second; returns how many it holds.
static long fullestField(FlashCheck *check, int kind, int need, int *fieldX, int *fieldY)
{
    int w = check->width, h = check->height, fw = check->fieldWidth, fh = check->fieldHeight;
    uint32_t *sum = check->table.data();
    const uint16_t *count = check->counts[kind].data();
    size_t stride = static_cast<size_t>(w) + 1;
    for (int y = 0; y < h; y++) {
        uint32_t row = 0;
        for (int x = 0; x < w; x++) {
            row += count[static_cast<size_t>(y) * w + x] >= need ? 1 : 0;
            sum[(y + 1) * stride + x + 1] = sum[y * stride + x + 1] + row;
        }
    }
    long best = -1;
    for (int y = 0; y + fh <= h; y++) {
        for (int x = 0; x + fw <= w; x++) {
            long inside = static_cast<long>(sum[(y + fh) * stride + x + fw]) - sum[y * stride + x + fw] -
                          sum[(y + fh) * stride + x] + sum[y * stride + x];
            if (inside > best) {
                best = inside;
                *fieldX = x;
                *fieldY = y;
            }
        }
    }
    return best;
}

// The most flashes at least a quarter of one field saw. No field can see
// more than the frame's tally allows (enough pixels anywhere with that
// many), and the count only falls as it rises, so it is searched by halves
// below that.
static FlashCount countFlashes(FlashCheck *check, int kind)
{
    FlashCount result;
    const long *tally = check->tally[kind].data();
    long area = static_cast<long>(check->fieldWidth) * check->fieldHeight;
    int low = 0, high = 0;
    long enough = 0;
    for (int need = check->fps; need >= 2; need--) {
        enough += tally[need];
        if (need % 2 == 0 && 4 * enough >= area) {
            high = need / 2;
            break;
        }
    }
    while (low < high) {
        int middle = (low + high + 1) / 2;
        int x = 0, y = 0;
        long inside = fullestField(check, kind, 2 * middle, &x, &y);
        if (4 * inside >= area) {
            low = middle;
            result.x = x;
            result.y = y;
            result.share = static_cast<double>(inside) / area;
        } else {
            high = middle - 1;
        }
    }
    if (low == 0) {
        return FlashCount();
    }
    result.flashes = low;
    result.width = check->fieldWidth;
    result.height = check->fieldHeight;
    return result;
}

FlashSecond addFlashFrame(FlashCheck *check, const unsigned char *pixels, int bytesPerPixel)
{
    const double *linear = linearLevels();
    bool first = check->frame == 0;
    long slot = check->frame % check->fps;
    size_t count = static_cast<size_t>(check->width) * check->height;
    for (int kind : {generalKind, redKind}) {
        check->tally[kind].assign(check->fps + 1, 0);
    }
    long *generalTally = check->tally[generalKind].data();
    long *redTally = check->tally[redKind].data();
    // Raw pointers: an unoptimised build (the sanitizers') would otherwise
    // call a function for every element reached.
    uint16_t *countsOf[2] = {check->counts[generalKind].data(), check->counts[redKind].data()};
    uint64_t *bitsOf[2] = {check->bits[generalKind].data(), check->bits[redKind].data()};
    FlashTrace *generalTraces = check->traces[generalKind].data();
    FlashTrace *redTraces = check->traces[redKind].data();
    for (size_t p = 0; p < count; p++) {
        const unsigned char *c = pixels + p * bytesPerPixel;
        double r = linear[c[0]], g = linear[c[1]], b = linear[c[2]];
        float luminance = static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b);
        float red = static_cast<float>(std::max(0.0, (r - g - b) * 320.0));
        bool saturated = r + g + b > 0.0 && r >= 0.8 * (r + g + b);
        for (int kind : {generalKind, redKind}) {
            // What fell out of the second with this frame.
            uint64_t *bits = bitsOf[kind] + p * check->words;
            if (getBit(bits, slot)) {
                setBit(bits, slot, false);
                countsOf[kind][p]--;
            }
        }
        int direction = follow<generalKind>(generalTraces + p, luminance, false, first);
        if (direction != 0) {
            record(check, generalKind, p, direction);
        }
        direction = follow<redKind>(redTraces + p, red, saturated, first);
        if (direction != 0) {
            record(check, redKind, p, direction);
        }
        generalTally[countsOf[generalKind][p]]++;
        redTally[countsOf[redKind][p]]++;
    }
    FlashSecond second;
    second.firstFrame = std::max(0L, check->frame - check->fps + 1);
    second.frames = static_cast<int>(check->frame - second.firstFrame + 1);
    second.general = countFlashes(check, generalKind);
    second.red = countFlashes(check, redKind);
    check->frame++;
    return second;
}

bool breaksFlashThresholds(const FlashSecond &second)
{
    return second.general.flashes > 3 || second.red.flashes > 3;
}
