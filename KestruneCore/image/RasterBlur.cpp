#include "KestruneCore/image/RasterBlur.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "KestruneCore/media/VectorWidth.h"

namespace kestrune::Graphics {

namespace {

// Up to this sigma the blur convolves with the sampled Gaussian itself; above it, three box blurs stand in,
// whose cost does not grow with sigma and whose error is then below 2 %.
constexpr double largestKernelSigma = 16;

// Radii of three box blurs whose combined variance comes closest to sigma²: boxes of the odd widths w and
// w + 2, as many of the narrower as make the variance right.
std::array<int, 3> boxRadii(double sigma) {
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m =
        (12 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) / (-4.0 * lower - 4);
    const int narrower = static_cast<int>(std::lround(m));
    std::array<int, 3> radii{};
    for (int i = 0; i < n; ++i) radii[static_cast<std::size_t>(i)] = ((i < narrower ? lower : upper) - 1) / 2;
    return radii;
}

// The blur of one direction: each line is copied into a buffer padded on both sides by how far the blur
// reaches, the padding filled by the edge rule, blurred there and copied back. Padding first makes the
// repeated box passes see the plane as extended beyond its edges, not cut at each pass.
class LineBlur {
public:
    const std::vector<double>& kernel() const { return kernel_; }
    bool convolves() const { return !kernel_.empty(); }

    explicit LineBlur(double sigma) {
        if (sigma <= largestKernelSigma) {
            const int radius = static_cast<int>(std::ceil(3 * sigma));
            kernel_.resize(static_cast<std::size_t>(2 * radius + 1));
            double sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += kernel_[static_cast<std::size_t>(i + radius)] =
                    std::exp(-0.5 * i * i / (sigma * sigma));
            for (double& k : kernel_) k /= sum;
            reach_ = radius;
        } else {
            boxes_ = boxRadii(sigma);
            reach_ = boxes_[0] + boxes_[1] + boxes_[2];
        }
    }

    void apply(float* data, int n, std::ptrdiff_t stride, RasterEdge edge) {
        padded_.assign(static_cast<std::size_t>(n + 2 * reach_), 0.0);
        for (int i = 0; i < n + 2 * reach_; ++i) {
            const int source = i - reach_;
            if (source >= 0 && source < n)
                padded_[static_cast<std::size_t>(i)] = data[source * stride];
            else if (edge == RasterEdge::clamp)
                padded_[static_cast<std::size_t>(i)] = data[std::clamp(source, 0, n - 1) * stride];
        }
        if (!kernel_.empty()) {
            const int radius = reach_;
            // Where the whole window is zero the sum is zero: a zero term adds nothing to a sum that starts
            // at +0 (a sum of such products is never -0), so only windows holding another value are summed,
            // every term in its order. Planes of strokes and shapes are mostly empty.
            nonZero_.resize(padded_.size() + 1);
            nonZero_[0] = 0;
            for (std::size_t i = 0; i < padded_.size(); ++i) nonZero_[i + 1] = nonZero_[i] + (padded_[i] == 0.0 ? 0 : 1);
            if (nonZero_.back() == 0) {
                for (int i = 0; i < n; ++i) data[i * stride] = 0.0f;
                return;
            }
            // Along a row, eight outputs at a time where the processor has the registers; the rest one by one.
            for (int i = stride == 1 && wide() ? sumsWide(data, n) : 0; i < n; ++i) {
                if (nonZero_[static_cast<std::size_t>(i + 2 * radius + 1)] == nonZero_[static_cast<std::size_t>(i)]) {
                    data[i * stride] = 0.0f;
                    continue;
                }
                double sum = 0;
                const double* window = padded_.data() + i;  // padded index i … i + 2 radius
                for (int k = 0; k <= 2 * radius; ++k) sum += window[k] * kernel_[static_cast<std::size_t>(k)];
                data[i * stride] = static_cast<float>(sum);
            }
            return;
        }
        scratch_.resize(padded_.size());
        for (int r : boxes_) {
            if (r <= 0) continue;
            boxPass(padded_, scratch_, r);
            padded_.swap(scratch_);
        }
        for (int i = 0; i < n; ++i)
            data[i * stride] = static_cast<float>(padded_[static_cast<std::size_t>(i + reach_)]);
    }

    /// The Gaussian across eight lines at once: `columns` (up to 8) adjacent columns of `n` values
    /// `stride` floats apart, each as apply() blurs it alone.
    void applyColumns(float* data, int n, std::ptrdiff_t stride, int columns, RasterEdge edge);

    /// Whether the eight-lane paths run here.
    static bool wide() {
        static const bool has = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512vl");
        return has;
    }

private:
    /// The sums of apply() for a row's outputs eight at a time, from padded_ and nonZero_ as apply() made
    /// them; gives the first output left to do.
    int sumsWide(float* data, int n) const;

    // A box of radius r over a whole buffer; beyond its ends count as zero (those values are never used).
    static void boxPass(const std::vector<double>& in, std::vector<double>& out, int r) {
        const int n = static_cast<int>(in.size());
        const auto at = [&](int i) { return i < 0 || i >= n ? 0.0 : in[static_cast<std::size_t>(i)]; };
        const double norm = 1.0 / (2 * r + 1);
        double sum = 0;
        for (int i = -r; i <= r; ++i) sum += at(i);
        for (int i = 0; i < n; ++i) {
            out[static_cast<std::size_t>(i)] = sum * norm;
            sum += at(i + r + 1) - at(i - r);
        }
    }

    std::vector<double> kernel_;
    std::array<int, 3> boxes_{};
    int reach_ = 0;
    std::vector<double> padded_, scratch_;
    std::vector<int> nonZero_;  // nonZero_[i]: how many of padded_[0 … i) are not zero
};

// Eight sums of products in the order of the scalar loop: every product and every sum rounded on its own
// (the compiler would fuse a plain a · b + c), the sum starting at +0.
#define KESTRUNE_WIDE __attribute__((target("avx512f,avx512vl")))
// GCC's headers fill the unused lanes of these intrinsics with a value it then calls uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

KESTRUNE_WIDE inline __m512d weighted(const double* window, std::ptrdiff_t step, const double* kernel, int taps) {
    __m512d sum = _mm512_setzero_pd();
    for (int k = 0; k < taps; ++k)
        sum = _mm512_add_round_pd(
            sum, _mm512_mul_round_pd(_mm512_loadu_pd(window + k * step), _mm512_set1_pd(kernel[k]), _MM_FROUND_CUR_DIRECTION),
            _MM_FROUND_CUR_DIRECTION);
    return sum;
}

// Windows wholly zero are left zero, as apply() leaves them.
KESTRUNE_WIDE int LineBlur::sumsWide(float* data, int n) const {
    const int taps = 2 * reach_ + 1;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        if (nonZero_[static_cast<std::size_t>(i + 7 + taps)] == nonZero_[static_cast<std::size_t>(i)]) {
            _mm256_storeu_ps(data + i, _mm256_setzero_ps());
            continue;
        }
        _mm256_storeu_ps(data + i, _mm512_cvtpd_ps(weighted(padded_.data() + i, 1, kernel_.data(), taps)));
    }
    return i;
}

KESTRUNE_WIDE void LineBlur::applyColumns(float* data, int n, std::ptrdiff_t stride, int columns, RasterEdge edge) {
    const int radius = reach_, taps = 2 * radius + 1;
    const __mmask8 lanes = static_cast<__mmask8>((1u << columns) - 1);
    // The padded lines side by side: row i of the block holds padded value i of each line.
    padded_.resize(static_cast<std::size_t>(n + 2 * radius) * 8);
    for (int i = 0; i < n + 2 * radius; ++i) {
        const int source = i - radius;
        __m512d row = _mm512_setzero_pd();
        if (source >= 0 && source < n)
            row = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(lanes, data + source * stride));
        else if (edge == RasterEdge::clamp)
            row = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(lanes, data + std::clamp(source, 0, n - 1) * stride));
        _mm512_storeu_pd(padded_.data() + static_cast<std::size_t>(i) * 8, row);
    }
    for (int i = 0; i < n; ++i)
        _mm256_mask_storeu_ps(data + i * stride, lanes,
                              _mm512_cvtpd_ps(weighted(padded_.data() + static_cast<std::size_t>(i) * 8, 8,
                                                       kernel_.data(), taps)));
}

#pragma GCC diagnostic pop
#undef KESTRUNE_WIDE

}  // namespace

void blurPlane(std::vector<float>& plane, int width, int height, double sigma, RasterEdge edge) {
    if (!(sigma >= 0.5) || width <= 0 || height <= 0) return;
    LineBlur blur(sigma);
    for (int y = 0; y < height; ++y)
        blur.apply(plane.data() + static_cast<std::ptrdiff_t>(y) * width, width, 1, edge);
    if (blur.convolves() && LineBlur::wide()) {
        for (int x = 0; x < width; x += 8)
            blur.applyColumns(plane.data() + x, height, width, std::min(8, width - x), edge);
        return;
    }
    for (int x = 0; x < width; ++x) blur.apply(plane.data() + x, height, width, edge);
}

}  // namespace kestrune::Graphics
