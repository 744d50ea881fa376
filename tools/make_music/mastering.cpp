#include "mastering.h"

#include "filters.h"
#include "loop.h"

#include <cmath>

// Integrated loudness the mix is brought to, and the ceiling its peaks are
// softly held under (true peaks land a little above sample peaks).
constexpr double targetLufs = -14.0;
constexpr double ceiling = 0.80; // -1.9 dBFS

// ITU-R BS.1770 integrated loudness of the loop (K-weighted, gated), in LUFS.
static double loudness(const std::vector<double> &l, const std::vector<double> &r)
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
static double limit(double x)
{
    const double knee = 0.6 * ceiling;
    double a = std::fabs(x);
    if (a <= knee) {
        return x;
    }
    double held = knee + (ceiling - knee) * std::tanh((a - knee) / (ceiling - knee));
    return x < 0 ? -held : held;
}

std::vector<int16_t> masterMix(Mix *mix)
{
    // Widen: more of what is already to one side, none of it in the middle,
    // so the mix folds down to mono unchanged.
    for (int i = 0; i < frames; i++) {
        double mid = 0.5 * (mix->left[i] + mix->right[i]), side = 0.5 * (mix->left[i] - mix->right[i]) * 1.5;
        mix->left[i] = mid + side;
        mix->right[i] = mid - side;
    }

    // Find the gain that brings the limited mix to the target loudness: the
    // limiter takes a little off the peaks, so settle it in a few rounds.
    double gain = 1.0;
    std::vector<double> l(frames), r(frames);
    for (int round = 0; round < 6; round++) {
        for (int i = 0; i < frames; i++) {
            l[i] = limit(mix->left[i] * gain);
            r[i] = limit(mix->right[i] * gain);
        }
        gain *= std::pow(10.0, (targetLufs - loudness(l, r)) / 20.0);
    }
    std::vector<int16_t> samples(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        samples[2 * i] = static_cast<int16_t>(std::lround(limit(mix->left[i] * gain) * 32767.0));
        samples[2 * i + 1] = static_cast<int16_t>(std::lround(limit(mix->right[i] * gain) * 32767.0));
    }
    return samples;
}
