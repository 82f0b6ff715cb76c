/*
 * Finds tempo, beats, bar starts and accents in a stretch of audio samples. The stretch is cut out
 * at the analysis rate and turned into an onset curve with one value per frame; its
 * autocorrelation gives a rough tempo, and a search over regular grids refines tempo and phase. A
 * finer energy curve in milliseconds then shifts the grid, after which the bar position, music
 * start, accents and ill-fitting ranges are read off. Work is done in frames or in seconds from
 * the start of the stretch, and only the last step adds that start and rounds. Unusable arguments
 * throw, while audio without a findable beat gives no result.
 */
#include "KestruneCore/analysis/Beats.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

namespace kestrune::Beats {

namespace {

// Fixed values of the detector.
constexpr double tempoConstant = 60 * fps;  // BPM × beat period in frames
// The FFT bins that count towards the onsets, both ends included; the low band is bins 9 to 20 of
// them.
constexpr int firstBin = 9;
constexpr int lastBin = 750;
constexpr int lastLowBin = 20;
constexpr int meanRadius = 21;  // local mean over frames i − 21 … i + 21
constexpr double normalisingPercentile = 0.99;
constexpr double normalisedCap = 1.5;
// Lags are in frames. A shorter lag means a faster tempo, so this end of the range bounds the BPM
// from above and lastLag bounds it from below.
constexpr int firstLag = 25;
constexpr int lastLag = 87;  // autocorrelation up to here; peaks looked for up to lastLag − 1
constexpr double preferredBPM = 120;
// Below this BPM the doubled tempo is tried; it wins when the off-beats score more than 0.35 of
// the beats.
constexpr double halfTempoBelow = 90;
constexpr double halfTempoShare = 0.35;
constexpr double phaseStep = 0.25;
// 200 steps of 0.0001 to either side cover 2 percent: around 120 BPM that is 117.6 to 122.4.
constexpr int fineSteps = 200;
constexpr double fineStep = 0.0001;
// In BPM, while the share below is of the best grid score; both conditions must hold for a snap.
constexpr double snapWithin = 0.15;
constexpr double snapShare = 0.98;
constexpr double riseSamplesPerMs = analysisRate / 1000;
constexpr double preEmphasis = 0.97;
// The energy window is counted in samples, the span below in milliseconds.
constexpr std::size_t riseWindow = 132;
constexpr std::size_t riseSpan = 6;
constexpr int alignMs = 30;
constexpr double musicStartPercentile = 0.9;
constexpr double musicStartShare = 0.1;
constexpr std::size_t maxAccents = 16;
constexpr double accentSpacing = 0.9;  // beats
constexpr std::size_t fitGroup = 8;
constexpr std::size_t fitGroupMin = 4;
constexpr double onBeatShare = 0.75;
// In seconds: two ill-fitting ranges whose ends lie this close become one.
constexpr double joinWithin = 0.01;

// FFTW's planner is not thread-safe; running a plan is.
std::mutex& plannerLock() {
    // A function-local static is initialised once even when several threads arrive together.
    static std::mutex lock;
    return lock;
}

/// Rounded to `decimals` decimals, halves away from zero.
double roundTo(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

/// Nearest integer, halves away from zero.
long nearest(double value) {
    return std::lround(value);
}

/// Every resource of one FFT set-up, released together.
class RealFFT {
public:
    RealFFT() {
        in_ = fftwf_alloc_real(fftLength);
        out_ = fftwf_alloc_complex(fftLength / 2 + 1);
        // A failed allocation or plan leaves plan_ null. Callers must check ready() before run(),
        // which executes the plan unconditionally.
        if (in_ && out_) {
            std::lock_guard guard(plannerLock());
            plan_ = fftwf_plan_dft_r2c_1d(fftLength, in_, out_, FFTW_ESTIMATE);
        }
    }
    ~RealFFT() {
        if (plan_) {
            // Destroying a plan touches the planner's shared state too, so it takes the same lock.
            // The plan goes before the buffers it was made for.
            std::lock_guard guard(plannerLock());
            fftwf_destroy_plan(plan_);
        }
        fftwf_free(out_);
        fftwf_free(in_);
    }
    // A copy would free the same plan and buffers twice.
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    bool ready() const { return plan_ != nullptr; }
    float* input() { return in_; }
    const fftwf_complex* output() const { return out_; }
    void run() { fftwf_execute(plan_); }

private:
    float* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

/// Each value less the mean of its neighbourhood (frames i − 21 … i + 21 that exist), kept when
/// positive, then scaled so that the 99th percentile reads 1, capped at 1.5.
std::vector<double> normalised(const std::vector<double>& values) {
    const std::size_t n = values.size();
    // With running sums each local mean costs one subtraction, whatever the radius.
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + values[i];
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // The window shrinks at the ends and hi is exclusive: frame 0 averages frames 0 to 21,
        // which is 22 values.
        const std::size_t lo = i >= meanRadius ? i - meanRadius : 0;
        const std::size_t hi = std::min(n, i + meanRadius + 1);
        const double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
        const double v = values[i] - mean;
        out[i] = v > 0 ? v : 0.0;
    }
    if (n == 0) return out;
    std::vector<double> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    // With 500 values this is index 494 of the sorted list, so a few extreme onsets do not set the
    // scale.
    const double p = sorted[static_cast<std::size_t>(static_cast<double>(n - 1) * normalisingPercentile)];
    // When nearly all values are 0 the percentile is 0 as well; the values then stay unscaled
    // instead of being divided by zero.
    if (p <= 0) return out;
    for (double& v : out) v = std::min(v / p, normalisedCap);
    return out;
}

/// Scores of a regular grid over the normalised onsets.
class PhaseSearch {
public:
    explicit PhaseSearch(const std::vector<double>& onsets) : o_(onsets) {}

    /// The mean interpolated onset at phi, phi + period, … below n − 1; 0 when phi itself is not.
    double score(double period, double phi) const {
        // Stopping below the last index keeps o_[i + 1] in range.
        const double limit = static_cast<double>(o_.size()) - 1;
        double sum = 0;
        long count = 0;
        for (long k = 0;; ++k) {
            const double t = phi + static_cast<double>(k) * period;
            if (!(t < limit)) break;
            // Linear interpolation: t = 10.25 takes 0.75 of frame 10 and 0.25 of frame 11.
            const auto i = static_cast<std::size_t>(t);
            const double f = t - static_cast<double>(i);
            sum += (1 - f) * o_[i] + f * o_[i + 1];
            ++count;
        }
        // A mean and not a sum, so that a faster grid does not win merely by having more points.
        return count > 0 ? sum / static_cast<double>(count) : 0.0;
    }

    struct Best {
        double phase = 0;
        double score = 0;
    };

    /// The first phase in steps of 0.25 frame below `period` with the strictly greatest score.
    Best best(double period) const {
        Best b;
        bool any = false;
        for (long q = 0;; ++q) {
            // Multiplying instead of adding up keeps rounding errors from growing. A period of 43
            // frames gives 172 phases, 0 to 42.75.
            const double phi = static_cast<double>(q) * phaseStep;
            if (!(phi < period)) break;
            const double s = score(period, phi);
            if (!any || s > b.score) b = {phi, s}, any = true;
        }
        return b;
    }

private:
    // A reference, so the onsets must outlive the search.
    const std::vector<double>& o_;
};

/// 0 … 100 from a share r: 100 at 1 or more, 0 below 0 or not a number.
double percentScore(double r) {
    // The test for NaN comes first because NaN fails both comparisons and would be returned.
    if (std::isnan(r) || r < 0) return 0;
    if (r >= 1) return 100;
    return 100 * r;
}

/// The largest value of `o` over frames c − radius … c + radius that exist, at least 0.
double localPeak(const std::vector<double>& o, long c, long radius) {
    double peak = 0;
    const long n = static_cast<long>(o.size());
    // A centre beyond either end is allowed: the bounds are clipped, and with no frame left the
    // peak is 0.
    for (long j = std::max(0L, c - radius); j <= std::min(n - 1, c + radius); ++j)
        peak = std::max(peak, o[j]);
    return peak;
}

/// The rise of the short-time energy 6 ms ahead, one value per millisecond of the stretch.
std::vector<double> riseEnvelope(std::span<const float> x) {
    const std::size_t length = x.size();
    // The first sample has no predecessor, so its filtered value stays 0.
    std::vector<double> y(length, 0.0);
    for (std::size_t i = 1; i < length; ++i)
        y[i] = static_cast<double>(x[i]) - preEmphasis * static_cast<double>(x[i - 1]);
    const auto m = static_cast<std::size_t>(static_cast<double>(length) / riseSamplesPerMs);
    std::vector<double> energy(m, 0.0);
    for (std::size_t k = 0; k < m; ++k) {
        const auto s = static_cast<std::size_t>(riseSamplesPerMs * static_cast<double>(k));
        const std::size_t e = std::min(s + riseWindow, length);
        double sum = 0;
        for (std::size_t i = s; i < e; ++i) sum += y[i] * y[i];
        const double mean = e > s ? sum / static_cast<double>(e - s) : 0.0;
        // The small constant keeps the logarithm finite in digital silence. In the log domain a
        // rise measures a ratio, so quiet attacks count like loud ones.
        energy[k] = std::log(mean + 1e-9);
    }
    std::vector<double> rise(m, 0.0);
    // Falls count as 0, and the last six entries stay 0 because nothing lies 6 ms ahead of them.
    for (std::size_t k = 0; k + riseSpan < m; ++k) rise[k] = std::max(energy[k + riseSpan] - energy[k], 0.0);
    return rise;
}

/// Linear resampling to the analysis rate.
std::vector<float> resampled(std::span<const float> x, double rate) {
    const std::size_t count = x.size();
    const auto outCount =
        static_cast<std::size_t>(std::floor(analysisRate * static_cast<double>(count) / rate));
    std::vector<float> out(outCount);
    for (std::size_t j = 0; j < outCount; ++j) {
        // Position of output sample j in the input. At twice the analysis rate p is 2j, so 1000
        // samples become 500.
        const double p = static_cast<double>(j) * rate / analysisRate;
        const auto i = static_cast<std::size_t>(p);
        if (i + 1 < count) {
            const double f = p - static_cast<double>(i);
            out[j] = static_cast<float>((1 - f) * x[i] + f * x[i + 1]);
        } else {
            // Past the last pair there is nothing to interpolate with, so the last sample is
            // repeated.
            out[j] = x[std::min(count - 1, i)];
        }
    }
    return out;
}

bool isSilent(std::span<const float> x) {
    // Decibels to amplitude: -60 dB, for instance, would be 0.001. A single sample at or above the
    // floor makes the stretch count as sound.
    const float floor = static_cast<float>(std::pow(10.0, silenceFloorDb / 20));
    return std::none_of(x.begin(), x.end(), [floor](float v) { return std::fabs(v) >= floor; });
}

}  // namespace

std::optional<OnsetStrength> onsetStrength(std::span<const float> stretch) {
    RealFFT fft;
    if (!fft.ready()) return std::nullopt;

    // The normalised Hann window: 0.8165 × (1 − cos(2πj / N)).
    std::vector<float> window(fftLength);
    for (int j = 0; j < fftLength; ++j)
        window[j] = static_cast<float>(0.8165 * (1 - std::cos(2 * std::numbers::pi * j / fftLength)));

    const std::size_t length = stretch.size();
    // Frame i is centred on sample i × hop, so the extra frame covers the end of the stretch and a
    // frame index divided by fps is a time.
    const std::size_t frames = length / hop + 1;
    const long pad = fftLength / 2;
    // Starts at zero, so the first frame's flux is its whole level.
    std::vector<float> previous(lastBin + 1, 0.0f);
    OnsetStrength result;
    result.flux.resize(frames);
    result.lowFlux.resize(frames);

    float* in = fft.input();
    const fftwf_complex* out = fft.output();
    for (std::size_t i = 0; i < frames; ++i) {
        const long first = static_cast<long>(i) * hop - pad;  // sample of the stretch at window index 0
        for (long j = 0; j < fftLength; ++j) {
            const long s = first + j;
            // The window reaches half its length past both ends of the stretch; samples missing
            // there count as silence.
            in[j] = s >= 0 && s < static_cast<long>(length) ? stretch[s] * window[j] : 0.0f;
        }
        fft.run();
        double flux = 0, low = 0;
        for (int k = firstBin; k <= lastBin; ++k) {
            // Twice the DFT magnitude, as a packed real FFT that does not halve its output gives it.
            const float re = 2 * out[k][0], im = 2 * out[k][1];
            const float m = std::sqrt(re * re + im * im);
            // The logarithm compresses loudness, so that a change in a quiet bin is not drowned by
            // a loud one.
            const float level = std::log(1.0f + m * 100.0f / static_cast<float>(fftLength));
            const float d = level - previous[k];
            // Only rising bins add up: a note that starts counts, one that fades does not.
            if (d > 0) {
                flux += d;
                if (k <= lastLowBin) low += d;
            }
            previous[k] = level;
        }
        result.flux[i] = flux;
        result.lowFlux[i] = low;
    }
    return result;
}

std::optional<BeatGrid> detect(std::span<const float> samples, double sampleRate, double from,
                               std::optional<double> to, int beatsPerBar) {
    // Arguments are checked before any work, and a bar of at least one beat is what the later
    // modulo by beatsPerBar relies on.
    if (beatsPerBar < 1)
        throw std::invalid_argument("beatsPerBar must be at least 1, not " + std::to_string(beatsPerBar));
    if (!std::isfinite(sampleRate) || sampleRate <= 0)
        throw std::invalid_argument("the sample rate must be a positive number");
    if (std::isnan(from) || (to && std::isnan(*to)))
        throw std::invalid_argument("the stretch to analyse must start and end at a number of seconds");

    // 1. Resampling.
    std::vector<float> converted;
    // At the analysis rate the caller's samples are used without a copy. Otherwise the span points
    // into converted, which therefore has to live as long as x.
    std::span<const float> x = samples;
    if (sampleRate != analysisRate) {
        converted = resampled(samples, sampleRate);
        x = converted;
    }
    const auto count = static_cast<double>(x.size());

    // 2. The stretch, clamped to the samples.
    double start = std::trunc(from * analysisRate);
    // A start before the samples becomes 0. One beyond them becomes the count, which leaves an
    // empty stretch and ends at the length check.
    start = std::clamp(start, 0.0, count);
    double end = to ? std::floor(*to * analysisRate) : count;
    end = std::min(end, count);
    // Also catches an end before the start, so the length passed to subspan is positive.
    if (!(end - start > static_cast<double>(shortestStretch))) return std::nullopt;
    const std::span<const float> stretch =
        x.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    const double startSec = start / analysisRate;
    const double lengthSec = static_cast<double>(stretch.size()) / analysisRate;

    // Silence has no beat.
    if (isSilent(stretch)) return std::nullopt;

    // 3–4. Onsets.
    std::optional<OnsetStrength> strength = onsetStrength(stretch);
    if (!strength) return std::nullopt;
    const std::vector<double> o = normalised(strength->flux);
    // A perfectly even curve has nothing above its local mean, and there is no rhythm to search
    // for.
    if (std::all_of(o.begin(), o.end(), [](double v) { return v == 0; })) return std::nullopt;
    const std::size_t n = o.size();

    // 5. Autocorrelation.
    std::vector<double> ac(lastLag + 1, 0.0);
    for (int lag = firstLag; lag <= lastLag; ++lag) {
        double sum = 0;
        for (std::size_t j = lag; j < n; ++j) sum += o[j] * o[j - lag];
        // Dividing by the number of products keeps long lags, which have fewer, comparable with
        // short ones. This needs more frames than the longest lag, as the subtraction is unsigned.
        ac[lag] = sum / static_cast<double>(n - lag);
    }

    // 6. Tempo peak, weighted towards 120 BPM.
    int peak = 0;
    double peakScore = -1;
    for (int lag = firstLag; lag < lastLag; ++lag) {
        // Entries below the first lag stay 0, so lag 25 needs to beat only lag 26. The loop stops
        // one short of lastLag because it reads the next entry.
        if (!(ac[lag - 1] <= ac[lag] && ac[lag + 1] <= ac[lag])) continue;
        const double octaves = std::log2((tempoConstant / lag) / preferredBPM);
        // A bell curve over octaves: 120 BPM has weight 1, while 60 and 240 BPM both have about
        // 0.61.
        const double score = ac[lag] * std::exp(-0.5 * octaves * octaves);
        if (score > peakScore) peak = lag, peakScore = score;
    }
    if (peak == 0) return std::nullopt;

    // 7. Parabolic refinement of the lag.
    double lag = peak;
    const double curve = ac[peak - 1] - 2 * ac[peak] + ac[peak + 1];
    // The top of the parabola through three points. For 0.8, 1.0 and 0.9 the curve is -0.3 and the
    // lag moves by +0.17 towards the stronger neighbour; a flat top is left alone.
    if (curve < 0) lag += 0.5 * (ac[peak - 1] - ac[peak + 1]) / curve;
    double bpm = tempoConstant / lag;

    const PhaseSearch phases(o);

    // 8. A slow tempo whose off-beats are strong too is twice as fast.
    if (bpm < halfTempoBelow) {
        const double period = tempoConstant / bpm;
        const PhaseSearch::Best b = phases.best(period);
        // The off-beats are the same grid moved by half a period, wrapped so that the phase stays
        // below one period.
        const double off = phases.score(period, std::fmod(b.phase + period / 2, period));
        // At 70 BPM with a beat score of 0.8, off-beats above 0.28 make it 140.
        if (off > halfTempoShare * b.score) bpm *= 2;
    }

    // 9. Fine tempo and phase.
    double tempo = bpm, phase = 0, best = 0;
    bool any = false;
    for (int k = -fineSteps; k <= fineSteps; ++k) {
        const double t = bpm * (1 + k * fineStep);
        const PhaseSearch::Best b = phases.best(tempoConstant / t);
        // Strictly greater, so among equal scores the slowest tempo stays. The any flag lets the
        // first grid in even with score 0.
        if (!any || b.score > best) tempo = t, phase = b.phase, best = b.score, any = true;
    }

    // 10. Snap to the nearest half BPM when that scores nearly as well.
    const double snapped = static_cast<double>(nearest(2 * tempo)) / 2;
    if (std::fabs(snapped - tempo) < snapWithin) {
        const PhaseSearch::Best b = phases.best(tempoConstant / snapped);
        if (b.score >= snapShare * best) tempo = snapped, phase = b.phase, best = b.score;
    }

    // 11. Confidence: the beats against the off-beats.
    const double period = tempoConstant / tempo;
    const double offBeats = phases.score(period, std::fmod(phase + period / 2, period));
    // Beats at 0.8 against off-beats at 0.2 give 75. The lower bound on the divisor avoids
    // dividing by zero.
    const double confidence = percentScore((best - offBeats) / std::max(best, 1e-9));
    const double interval = 60 / tempo;

    // 12–13. Align the grid with the sharpest rises of energy, within ±30 ms.
    const std::vector<double> rise = riseEnvelope(stretch);
    const double phaseSec = phase * hop / analysisRate;
    const double limit = static_cast<double>(rise.size()) / 1000 - 0.001;
    int bestOffset = -alignMs;
    // Below any possible sum, so the first offset is always taken; on a tie the earliest offset
    // stays.
    double bestRise = -1;
    for (int delta = -alignMs; delta <= alignMs; ++delta) {
        const double origin = phaseSec + delta / 1000.0;
        double sum = 0;
        for (long j = 0;; ++j) {
            const double t = origin + static_cast<double>(j) * interval;
            if (!(t < limit)) break;
            // A negative offset can put the first grid point before the stretch. It is skipped,
            // and the later ones still count.
            if (t < 0) continue;
            const auto ms = static_cast<std::size_t>(t * 1000);
            if (ms < rise.size()) sum += rise[ms];
        }
        if (sum > bestRise) bestOffset = delta, bestRise = sum;
    }
    const double t0 = phaseSec + bestOffset / 1000.0;

    // 14. The beats, from the earliest grid point in the stretch.
    double first = t0;
    // With t0 at -0.02 and an interval of 0.5 the first beat is at 0.48. Otherwise the grid is
    // walked back as long as it stays at or after 0.
    if (t0 < 0) {
        first = t0 + interval;
    } else {
        while (first - interval >= 0) first -= interval;
    }
    std::vector<double> beats;
    for (long j = 0;; ++j) {
        const double b = first + static_cast<double>(j) * interval;
        if (!(b < lengthSec)) break;
        beats.push_back(b);
    }

    // 15. Bar position: the position in the bar with the strongest low-band accents.
    const std::vector<double> low = normalised(strength->lowFlux);
    const std::size_t positions = std::min<std::size_t>(static_cast<std::size_t>(beatsPerBar), beats.size());
    std::vector<double> sums(positions, 0.0);
    std::vector<long> counts(positions, 0);
    for (std::size_t i = 0; i < beats.size(); ++i) {
        const long c = nearest(beats[i] * fps);
        // The low band may peak up to two frames from the beat. The full band adds half its value
        // at the beat's own frame, with the index held inside the curve.
        const double accent = localPeak(low, c, 2) + 0.5 * o[std::min(static_cast<std::size_t>(c), n - 1)];
        const std::size_t pos = i % static_cast<std::size_t>(beatsPerBar);
        sums[pos] += accent;
        counts[pos] += 1;
    }
    struct Position {
        std::size_t index;
        double mean;
    };
    std::vector<Position> ranking;
    for (std::size_t p = 0; p < positions; ++p)
        ranking.push_back({p, counts[p] > 0 ? sums[p] / static_cast<double>(counts[p]) : 0.0});
    // Positions past the beats hold none: their mean is 0, and the first of them stands for all.
    if (positions < static_cast<std::size_t>(beatsPerBar)) ranking.push_back({positions, 0.0});
    // Stable, so positions with equal means keep their order and the earliest becomes the
    // downbeat.
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const Position& a, const Position& b) { return a.mean > b.mean; });
    const std::size_t downbeat = ranking.empty() ? 0 : ranking[0].index;
    double downbeatScore = 0;
    if (!ranking.empty() && ranking[0].mean > 0) {
        // A bar of one beat has no other position: the only one stands out entirely.
        const double second = ranking.size() > 1 ? ranking[1].mean : 0.0;
        // The lead over the runner-up as a share of the winner: means of 0.8 and 0.6 give 25,
        // stored as 0.25.
        downbeatScore = percentScore((ranking[0].mean - second) / ranking[0].mean);
    }

    // 16. Music start.
    std::vector<double> sorted = o;
    std::sort(sorted.begin(), sorted.end());
    const double q =
        sorted[std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * musicStartPercentile))];
    std::size_t startFrame = 0;
    // The first frame above a tenth of the 90th percentile. If that percentile is 0, any positive
    // onset will do.
    for (std::size_t i = 0; i < n; ++i)
        if (o[i] > musicStartShare * q) {
            startFrame = i;
            break;
        }

    // 17. Accents: the strongest onsets, at least 0.9 beat apart.
    std::vector<std::size_t> ranked(n);
    std::iota(ranked.begin(), ranked.end(), 0);
    // Sorts frame numbers and not values, as the time is needed too; equal onsets keep their order
    // in time.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&o](std::size_t a, std::size_t b) { return o[a] > o[b]; });
    std::vector<BeatGrid::Pair> accents;
    for (std::size_t u : ranked) {
        if (accents.size() >= maxAccents) break;
        const double t = static_cast<double>(u) / fps;
        // Taking the strongest first means that a weaker onset close to an accepted one is
        // dropped. At an interval of 0.5 s accents are at least 0.45 s apart.
        const bool near = std::any_of(accents.begin(), accents.end(), [&](const BeatGrid::Pair& a) {
            return std::fabs(t - a[0]) < accentSpacing * interval;
        });
        if (!near) accents.push_back({t, o[u]});
    }

    // 18. Where the grid does not fit: groups of 8 beats whose off-beat positions beat the beats.
    const double halfMean = 0.5 * std::accumulate(o.begin(), o.end(), 0.0) / static_cast<double>(n);
    std::vector<BeatGrid::Pair> offGrid;
    for (std::size_t g = 0; g < beats.size(); g += fitGroup) {
        const std::size_t e = std::min(beats.size(), g + fitGroup);
        // A short tail says too little: 19 beats form groups of 8, 8 and 3, and the last is passed
        // over.
        if (e - g < fitGroupMin) continue;
        double on = 0;
        for (std::size_t i = g; i < e; ++i) on += localPeak(o, nearest(beats[i] * fps), 1);
        double offBest = 0;
        // Tries 19 shifts from 0.05 to 0.95 of a beat and keeps the strongest, so the group is
        // compared with its best alternative grid.
        for (int s = 1; s <= 19; ++s) {
            const double f = s * 0.05;
            double sum = 0;
            for (std::size_t i = g; i < e; ++i)
                sum += localPeak(o, nearest((beats[i] + f * interval) * fps), 1);
            offBest = std::max(offBest, sum);
        }
        // To fit, a group must reach 0.75 of the best shifted sum and its mean must not lie below
        // half the average onset, which marks passages without clear beats.
        const bool fits = !(on < onBeatShare * offBest) && !(on / static_cast<double>(e - g) < halfMean);
        if (fits) continue;
        const BeatGrid::Pair range{beats[g], beats[e - 1] + interval};
        // A range ends one interval after its last beat, where the next group starts, so
        // neighbouring groups merge: 0 to 4 s and 4 to 8 s become 0 to 8 s.
        if (!offGrid.empty() && std::fabs(range[0] - offGrid.back()[1]) <= joinWithin)
            offGrid.back()[1] = range[1];
        else
            offGrid.push_back(range);
    }

    // 19. The record, in absolute times.
    auto absolute = [startSec](double t) { return roundTo(startSec + t, 3); };
    BeatGrid grid;
    for (double b : beats) grid.beats.push_back(absolute(b));
    // Taken from the rounded beats, so each downbeat equals its beat exactly.
    for (std::size_t i = downbeat; i < grid.beats.size(); i += static_cast<std::size_t>(beatsPerBar))
        grid.downbeats.push_back(grid.beats[i]);
    grid.firstBeat = grid.beats.empty() ? absolute(first) : grid.beats.front();
    grid.firstDownbeat = grid.downbeats.empty() ? grid.firstBeat : grid.downbeats.front();
    grid.musicStarts = absolute(static_cast<double>(startFrame) / fps);
    grid.bpm = roundTo(tempo, 2);
    // Derived from the rounded tempo, so that the two stored values agree: 128.004 is stored as
    // 128 with 0.46875.
    grid.interval = roundTo(60 / grid.bpm, 6);
    grid.confidence = std::round(confidence) / 100;
    grid.downbeatConfidence = std::round(downbeatScore) / 100;
    double strongest = 0;
    for (const BeatGrid::Pair& a : accents) strongest = std::max(strongest, a[1]);
    // Avoids a division by zero when no accent has any strength.
    if (strongest <= 0) strongest = 1;
    for (const BeatGrid::Pair& a : accents)
        grid.accents.push_back({absolute(a[0]), roundTo(a[1] / strongest, 2)});
    for (const BeatGrid::Pair& r : offGrid) grid.offGrid.push_back({absolute(r[0]), absolute(r[1])});
    return grid;
}

}  // namespace kestrune::Beats
