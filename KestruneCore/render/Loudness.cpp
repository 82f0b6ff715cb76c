#include "KestruneCore/render/Loudness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kestrune::Loudness {

namespace {

// K-weighting after ITU-R BS.1770 at 48 kHz: the high-shelf pre-filter, then the RLB high-pass.
constexpr double shelfB[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
constexpr double shelfA[2] = {-1.69065929318241, 0.73248077421585};
constexpr double highPassB[3] = {1.0, -2.0, 1.0};
constexpr double highPassA[2] = {-1.99004745483398, 0.99007225036621};

/// One direct form I section; the output is rounded to single precision, the state keeps the double.
struct Section {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    float step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return static_cast<float>(y);
    }
};

/// The K-weighting chain: stage 1 rounded to float, fed as the input of stage 2, rounded again.
struct KWeighting {
    Section shelf{shelfB[0], shelfB[1], shelfB[2], shelfA[0], shelfA[1]};
    Section highPass{highPassB[0], highPassB[1], highPassB[2], highPassA[0], highPassA[1]};

    float step(float x) { return highPass.step(shelf.step(x)); }
};

/// While it lives, results too small for a normal double are flushed to zero on this thread. A filter's
/// state decaying through silence otherwise reaches subnormal numbers, on which the processor is some
/// twenty times slower. A state below 2^-1022 is far below what any float the filter gives, or any block
/// power the gates can tell apart, depends on.
class FlushSubnormals {
public:
#if defined(__SSE__)
    FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8000u); }
    ~FlushSubnormals() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

double loudnessOf(double power) { return -0.691 + 10.0 * std::log10(std::max(power, 1e-12)); }

}  // namespace

std::vector<float> biquad(std::span<const float> samples, std::span<const double> b, std::span<const double> a) {
    if (b.size() < 3 || a.size() < 2) throw std::invalid_argument("biquad needs three b and two a coefficients");
    Section s{b[0], b[1], b[2], a[0], a[1]};
    std::vector<float> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = s.step(samples[i]);
    return out;
}

double integrated(const std::vector<std::vector<float>>& channels, double sampleRate) {
    std::vector<std::span<const float>> views(channels.begin(), channels.end());
    return integrated(std::span<const std::span<const float>>(views), sampleRate);
}

double integrated(std::span<const std::span<const float>> channels, double sampleRate) {
    if (channels.empty() || channels.front().empty()) return silence;
    const FlushSubnormals flush;
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return silence;
    const double blockLength = std::floor(sampleRate * 0.4);
    const double hopLength = std::floor(sampleRate * 0.1);
    const std::size_t n = channels.front().size();
    if (hopLength < 1 || blockLength > static_cast<double>(n)) return silence;
    const auto B = static_cast<std::size_t>(blockLength);
    const auto H = static_cast<std::size_t>(hopLength);
    const std::size_t blocks = (n - B) / H + 1;

    // Block powers, summed over the channels. When a block is a whole number of hops, the squares are summed
    // per hop once and every block adds its hops; otherwise each block is summed from the filtered samples.
    std::vector<double> power(blocks, 0.0);
    const std::size_t used = (blocks - 1) * H + B;  // samples that some block reads
    if (B % H == 0) {
        const std::size_t perBlock = B / H;
        std::vector<double> hops(used / H, 0.0);
        const std::span<const float>* filteredLast = nullptr;
        for (const std::span<const float>& channel : channels) {
            // A channel that is the very same samples as the one before (a mono mix measured as two equal
            // channels) has the same hops: they are filtered once.
            const bool same = filteredLast && filteredLast->data() == channel.data() &&
                              filteredLast->size() == channel.size();
            filteredLast = &channel;
            KWeighting k;
            const std::size_t have = std::min(channel.size(), used);
            for (std::size_t h = 0, i = 0; h < hops.size() && !same; ++h) {
                double sum = 0.0;
                for (const std::size_t end = i + H; i < end; ++i) {
                    const double y = k.step(i < have ? channel[i] : 0.0f);
                    sum += y * y;
                }
                hops[h] = sum;
            }
            for (std::size_t j = 0; j < blocks; ++j) {
                double sum = 0.0;
                for (std::size_t h = j; h < j + perBlock; ++h) sum += hops[h];
                power[j] += sum / blockLength;
            }
        }
    } else {
        std::vector<float> filtered(used);
        for (const std::span<const float>& channel : channels) {
            KWeighting k;
            const std::size_t have = std::min(channel.size(), used);
            for (std::size_t i = 0; i < used; ++i) filtered[i] = k.step(i < have ? channel[i] : 0.0f);
            for (std::size_t j = 0; j < blocks; ++j) {
                double sum = 0.0;
                for (std::size_t i = j * H, end = j * H + B; i < end; ++i) {
                    const double y = filtered[i];
                    sum += y * y;
                }
                power[j] += sum / blockLength;
            }
        }
    }

    double absoluteSum = 0.0;
    std::size_t absoluteCount = 0;
    for (double z : power) {
        if (loudnessOf(z) > -70.0) absoluteSum += z, ++absoluteCount;
    }
    if (absoluteCount == 0) return silence;
    const double threshold = loudnessOf(absoluteSum / static_cast<double>(absoluteCount)) - 10.0;
    double relativeSum = 0.0;
    std::size_t relativeCount = 0;
    for (double z : power) {
        const double l = loudnessOf(z);
        if (l > -70.0 && l > threshold) relativeSum += z, ++relativeCount;
    }
    return loudnessOf(relativeCount ? relativeSum / static_cast<double>(relativeCount) : 0.0);
}

Limited limit(std::span<const float> samples, float ceiling, double sampleRate, double lookaheadMs, double releaseMs) {
    Limited result;
    const std::size_t n = samples.size();
    if (n == 0) return result;

    double window = std::floor(sampleRate * lookaheadMs / 1000.0);
    if (!(window >= 2)) window = 1;  // also catches a rate or look-ahead that is not a number
    const std::size_t w = window >= static_cast<double>(n) ? n : static_cast<std::size_t>(window);
    const float release = static_cast<float>(std::exp(-1.0 / (sampleRate * releaseMs / 1000.0)));

    std::vector<float> need(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float magnitude = std::fabs(samples[i]);
        need[i] = magnitude <= ceiling ? 1.0f : ceiling / magnitude;
    }

    // Smallest need over i..i+w, from the end down, with a queue of indices of increasing need.
    std::vector<float> hold(n);
    std::vector<std::size_t> queue;
    std::size_t front = 0;
    for (std::size_t i = n; i-- > 0;) {
        while (queue.size() > front && need[queue.back()] >= need[i]) queue.pop_back();
        queue.push_back(i);
        while (queue[front] > i + w) ++front;
        hold[i] = need[queue[front]];
        if (front > 4096) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(front));
            front = 0;
        }
    }

    const double accounting = std::floor(sampleRate * touchBlockSeconds);
    const std::size_t blockLength = accounting >= 1 && accounting < 1e18 ? static_cast<std::size_t>(accounting) : 0;
    result.samples.resize(n);
    float gain = 1.0f;
    float blockMin = 1.0f;
    std::size_t blocks = 0;
    std::size_t touched = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float released = 1.0f - (1.0f - gain) * release;
        gain = hold[i] < gain ? hold[i] : std::min(released, hold[i]);
        float out = gain * samples[i];
        // gain <= ceiling / |x| can still round one step above the ceiling in the product; hold it there.
        if (std::fabs(out) > ceiling) out = std::copysign(ceiling, out);
        result.samples[i] = out;
        blockMin = std::min(blockMin, gain);
        if (blockLength && (i + 1) % blockLength == 0) {
            ++blocks;
            if (blockMin < touchThreshold) ++touched;
            blockMin = 1.0f;
        }
    }
    result.touched = static_cast<double>(touched) / static_cast<double>(std::max<std::size_t>(blocks, 1));
    return result;
}

}  // namespace kestrune::Loudness
