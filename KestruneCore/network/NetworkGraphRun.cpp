// Running a loaded network: the operators' arithmetic.

#include <algorithm>
#include <cmath>
#include <utility>

#include "KestruneCore/network/NetworkGraph.h"

namespace kestrune {

using namespace network;

namespace {

// Applies the clamp stored with an operator to one finished value, for example 7.5 becomes 6 under
// relu6 and 1 under reluN1To1. The operators call it once a value is complete, never on a partial
// sum. The return after the switch covers a value outside the enumerators and passes v through.
float activate(float v, Activation a) {
    switch (a) {
        case Activation::none:
            return v;
        case Activation::relu:
            return std::max(v, 0.0f);
        case Activation::reluN1To1:
            return std::clamp(v, -1.0f, 1.0f);
        case Activation::relu6:
            return std::clamp(v, 0.0f, 6.0f);
    }
    return v;
}

// The innermost multiply-adds of the convolutions, where nearly all of a network's time goes. They are left
// out of the address and undefined-behaviour sanitizers' checks, which make every network run three to five
// times slower (and the analysis tests that look at faces in every frame minutes long); their bounds follow
// from the shapes that checkShapes() verifies at load, and everything around them stays checked.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUNE_UNCHECKED_KERNEL __attribute__((no_sanitize("address", "undefined"), noinline))
#else
// Without the sanitizer there is nothing to exempt, so the kernels may merge into the loops around
// them. In a sanitized build noinline keeps the exemption to the kernel's own body.
#define KESTRUNE_UNCHECKED_KERNEL inline
#endif

/// o[k] += v · q[k] for k below n.
KESTRUNE_UNCHECKED_KERNEL void multiplyAdd(float* o, const float* q, float v, int n) {
    for (int k = 0; k < n; ++k) o[k] += v * q[k];
}

/// o[c] += p[c] · q[c] for c below n.
KESTRUNE_UNCHECKED_KERNEL void multiplyAddEach(float* o, const float* p, const float* q, int n) {
    for (int c = 0; c < n; ++c) o[c] += p[c] * q[c];
}

}  // namespace

// Runs the operators in their stored order, each reading its inputs and leaving its result in v at
// its output's tensor index. The caller must give v one slot per tensor and fill the input's slot
// first. checkShapes() must have succeeded beforehand: it derives the filter sizes, paddings,
// reordered weights, concatenation axis and lastUse read here, and nothing here checks a bound on
// a tensor again.
void NeuralNetwork::Graph::run(std::vector<std::vector<float>>& v) const {
    // Constants are read from the graph itself and computed tensors from v, so the operators need
    // not care which they get. The index must not be negative, which is why an optional bias is
    // tested before it is looked up.
    const auto data = [&](int t) -> const float* {
        return tensors[t].constant ? tensors[t].values.data() : v[t].data();
    };
    // Buffers of tensors that no later operator reads are handed on to later outputs: allocating every
    // tensor afresh costs more in page faults than most operators cost to compute.
    std::vector<std::vector<float>> spare;
    for (std::size_t index = 0; index < ops.size(); ++index) {
        const auto& op = ops[index];
        const Shape a = tensors[op.in[0]].shape();
        const Shape s = tensors[op.out].shape();
        // checkShapes() refuses an operator that writes a tensor already holding a value, so out
        // is never one of the operator's own inputs and replacing its buffer leaves their data
        // alone.
        auto& out = v[op.out];
        if (!spare.empty()) {
            out = std::move(spare.back());
            spare.pop_back();
        }
        // A recycled buffer keeps its old numbers, since resize only initialises the elements it
        // adds. Operators that accumulate must therefore set their starting values themselves.
        out.resize(s.count());  // every operator below writes every element of its output
        const float* x = data(op.in[0]);
        switch (op.kind) {
            case OpKind::add:
            case OpKind::mul: {
                const Shape b = tensors[op.in[1]].shape();
                const float* y = data(op.in[1]);
                const bool add = op.kind == OpKind::add;
                for (int i = 0; i < s.h; ++i)
                    for (int j = 0; j < s.w; ++j) {
                        // Broadcasting: a side of length 1 has its index pinned to 0, so its
                        // single row, column or channel is reused across the output. With a of
                        // 16×16×8 and b of 1×1×8, yp stays at y while xp walks the picture.
                        const float* xp =
                            x + (static_cast<std::size_t>(a.h == 1 ? 0 : i) * a.w + (a.w == 1 ? 0 : j)) * a.c;
                        const float* yp =
                            y + (static_cast<std::size_t>(b.h == 1 ? 0 : i) * b.w + (b.w == 1 ? 0 : j)) * b.c;
                        float* op_ = out.data() + (static_cast<std::size_t>(i) * s.w + j) * s.c;
                        for (int c = 0; c < s.c; ++c) {
                            const float p = xp[a.c == 1 ? 0 : c], q = yp[b.c == 1 ? 0 : c];
                            op_[c] = activate(add ? p + q : p * q, op.activation);
                        }
                    }
                break;
            }
            case OpKind::averagePool:
            // A mean is an average pool whose window checkShapes() has set to the whole picture,
            // with stride 1 and no padding, so it yields one cell per channel.
            case OpKind::mean:
                for (int oy = 0; oy < s.h; ++oy)
                    for (int ox = 0; ox < s.w; ++ox) {
                        float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * s.c;
                        std::fill(o, o + s.c, 0.0f);
                        // Counts the cells that really lie inside the input, so padding does not
                        // drag the average down. A 3×3 window with one row and column of padding
                        // has n = 4 at the top left corner, not 9.
                        int n = 0;
                        for (int ky = 0; ky < op.filterH; ++ky) {
                            // Input row under filter row ky. With stride 2 and padTop 1, output
                            // row 1 and a filter of 3 cover input rows 1, 2 and 3; rows outside
                            // the picture are skipped, which equals padding with zeros in a sum.
                            const int iy = oy * op.strideH + ky - op.padTop;
                            if (iy < 0 || iy >= a.h) continue;
                            for (int kx = 0; kx < op.filterW; ++kx) {
                                const int ix = ox * op.strideW + kx - op.padLeft;
                                if (ix < 0 || ix >= a.w) continue;
                                const float* p = x + (static_cast<std::size_t>(iy) * a.w + ix) * a.c;
                                for (int c = 0; c < s.c; ++c) o[c] += p[c];
                                ++n;
                            }
                        }
                        // A window without a single cell inside the input gives 0 instead of
                        // dividing by zero.
                        for (int c = 0; c < s.c; ++c) o[c] = activate(n ? o[c] / n : 0.0f, op.activation);
                    }
                break;
            case OpKind::conv: {
                // These are the weights as reordered by checkShapes(), laid out as row, column,
                // input, output. The constant tensor named by op.in[1] has another order and would
                // give wrong results in this loop.
                const float* w = op.weights.data();
                // The bias is optional: it may be absent from the list or given as a negative
                // index.
                const float* bias = op.in.size() > 2 && op.in[2] >= 0 ? data(op.in[2]) : nullptr;
                const int kh = op.filterH, kw = op.filterW, ic = a.c, oc = s.c;
                for (int oy = 0; oy < s.h; ++oy)
                    for (int ox = 0; ox < s.w; ++ox) {
                        float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * oc;
                        for (int k = 0; k < oc; ++k) o[k] = bias ? bias[k] : 0.0f;
                        for (int ky = 0; ky < kh; ++ky) {
                            const int iy = oy * op.strideH + ky - op.padTop;
                            if (iy < 0 || iy >= a.h) continue;
                            for (int kx = 0; kx < kw; ++kx) {
                                const int ix = ox * op.strideW + kx - op.padLeft;
                                if (ix < 0 || ix >= a.w) continue;
                                const float* p = x + (static_cast<std::size_t>(iy) * a.w + ix) * ic;
                                // Start of the weights for one filter cell. With kw = 3, ic = 2
                                // and oc = 4, cell ky = 1, kx = 2 begins at (3 + 2) · 2 · 4 = 40,
                                // and input channel 1 at 44.
                                const float* q = w + (static_cast<std::size_t>(ky) * kw + kx) * ic * oc;
                                // Each input channel is spread over all outputs at once, so the
                                // weights are read in consecutive memory and o holds partial sums
                                // until the window is done.
                                for (int c = 0; c < ic; ++c)
                                    multiplyAdd(o, q + static_cast<std::size_t>(c) * oc, p[c], oc);
                            }
                        }
                        // The activation has to wait for the whole window: clamping partial sums
                        // would lose negative terms that later positive ones outweigh.
                        for (int k = 0; k < oc; ++k) o[k] = activate(o[k], op.activation);
                    }
                break;
            }
            case OpKind::depthwiseConv: {
                const float* w = data(op.in[1]);
                const float* bias = op.in.size() > 2 && op.in[2] >= 0 ? data(op.in[2]) : nullptr;
                const int m = op.multiplier;
                for (int oy = 0; oy < s.h; ++oy)
                    for (int ox = 0; ox < s.w; ++ox) {
                        float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * s.c;
                        for (int oc = 0; oc < s.c; ++oc) o[oc] = bias ? bias[oc] : 0.0f;
                        for (int ky = 0; ky < op.filterH; ++ky) {
                            const int iy = oy * op.strideH + ky - op.padTop;
                            if (iy < 0 || iy >= a.h) continue;
                            for (int kx = 0; kx < op.filterW; ++kx) {
                                const int ix = ox * op.strideW + kx - op.padLeft;
                                if (ix < 0 || ix >= a.w) continue;
                                const float* p = x + (static_cast<std::size_t>(iy) * a.w + ix) * a.c;
                                // Depthwise weights are used in their stored order of row, column,
                                // output, because there each output already has just one weight
                                // per cell.
                                const float* q = w + (static_cast<std::size_t>(ky) * op.filterW + kx) * s.c;
                                // Each input channel feeds m consecutive outputs. With m = 2,
                                // outputs 0 and 1 read input 0 and outputs 2 and 3 read input 1;
                                // with m = 1 the indices coincide and the vector kernel applies.
                                if (m == 1)
                                    multiplyAddEach(o, p, q, s.c);
                                else
                                    for (int c = 0; c < s.c; ++c) o[c] += p[c / m] * q[c];
                            }
                        }
                        for (int oc = 0; oc < s.c; ++oc) o[oc] = activate(o[oc], op.activation);
                    }
                break;
            }
            case OpKind::transposeConvBias: {
                const float* w = data(op.in[1]);
                const float* bias = data(op.in[2]);
                // Here each input cell adds to a window of outputs, and the windows of
                // neighbouring cells may overlap. The bias therefore goes in once, over the whole
                // output, before any cell is added. Channels are innermost, so p % s.c is the
                // channel.
                for (std::size_t p = 0; p < s.count(); ++p) out[p] = bias[p % s.c];
                for (int iy = 0; iy < a.h; ++iy)
                    for (int ix = 0; ix < a.w; ++ix) {
                        const float* p = x + (static_cast<std::size_t>(iy) * a.w + ix) * a.c;
                        for (int ky = 0; ky < op.filterH; ++ky) {
                            // The reverse of the convolution's mapping. With stride 2, filter 4
                            // and padTop 1, input row 0 reaches output rows -1 to 2, and row -1 is
                            // dropped.
                            const int oy = iy * op.strideH + ky - op.padTop;
                            if (oy < 0 || oy >= s.h) continue;
                            for (int kx = 0; kx < op.filterW; ++kx) {
                                const int ox = ix * op.strideW + kx - op.padLeft;
                                if (ox < 0 || ox >= s.w) continue;
                                float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * s.c;
                                for (int oc = 0; oc < s.c; ++oc) {
                                    // The weights are stored as output, row, column, input, so the
                                    // a.c weights of one output at one filter cell lie side by
                                    // side and form a dot product with the input cell.
                                    const float* q =
                                        w +
                                        ((static_cast<std::size_t>(oc) * op.filterH + ky) * op.filterW + kx) *
                                            a.c;
                                    float acc = 0;
                                    for (int c = 0; c < a.c; ++c) acc += p[c] * q[c];
                                    o[oc] += acc;
                                }
                            }
                        }
                    }
                break;
            }
            case OpKind::resizeBilinear: {
                // TensorFlow Lite's sampling: align_corners maps corner to corner; half-pixel centres sample
                // at (o + 0.5) · in/out − 0.5; otherwise at o · in/out.
                const auto axis = [&](int o, int in, int outSide, int& lo, int& hi, float& f) {
                    // An output side of 1 has no second corner to align, and outSide - 1 would
                    // divide by zero, so it uses the plain ratio.
                    const float scale = op.alignCorners && outSide > 1 ? float(in - 1) / float(outSide - 1)
                                                                       : float(in) / float(outSide);
                    const float src = op.halfPixelCentres ? (o + 0.5f) * scale - 0.5f : o * scale;
                    const float fl = std::floor(src);
                    // Clamping repeats the edge. From 4 to 8 with half-pixel centres, o = 0
                    // samples at -0.25, so lo and hi both become 0 and f no longer matters; o = 1
                    // samples at 0.25 and blends positions 0 and 1 with f = 0.25.
                    lo = std::clamp(static_cast<int>(fl), 0, in - 1);
                    hi = std::clamp(static_cast<int>(std::ceil(src)), 0, in - 1);
                    f = src - fl;
                };
                for (int oy = 0; oy < s.h; ++oy) {
                    int y0, y1;
                    float fy;
                    axis(oy, a.h, s.h, y0, y1, fy);
                    for (int ox = 0; ox < s.w; ++ox) {
                        int x0, x1;
                        float fx;
                        axis(ox, a.w, s.w, x0, x1, fx);
                        // The first digit picks the row and the second the column: the blend runs
                        // along x in both rows, then along y between the two results.
                        const float* p00 = x + (static_cast<std::size_t>(y0) * a.w + x0) * a.c;
                        const float* p01 = x + (static_cast<std::size_t>(y0) * a.w + x1) * a.c;
                        const float* p10 = x + (static_cast<std::size_t>(y1) * a.w + x0) * a.c;
                        const float* p11 = x + (static_cast<std::size_t>(y1) * a.w + x1) * a.c;
                        float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * s.c;
                        for (int c = 0; c < s.c; ++c) {
                            const float top = p00[c] + (p01[c] - p00[c]) * fx;
                            const float bottom = p10[c] + (p11[c] - p10[c]) * fx;
                            o[c] = top + (bottom - top) * fy;
                        }
                    }
                }
                break;
            }
            case OpKind::maxPool:
                for (int oy = 0; oy < s.h; ++oy)
                    for (int ox = 0; ox < s.w; ++ox) {
                        float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * s.c;
                        // Starting from minus infinity lets the first cell win even if it is
                        // negative; starting from 0 would hide windows with only negative values.
                        std::fill(o, o + s.c, -std::numeric_limits<float>::infinity());
                        for (int ky = 0; ky < op.filterH; ++ky) {
                            const int iy = oy * op.strideH + ky - op.padTop;
                            if (iy < 0 || iy >= a.h) continue;
                            for (int kx = 0; kx < op.filterW; ++kx) {
                                const int ix = ox * op.strideW + kx - op.padLeft;
                                if (ix < 0 || ix >= a.w) continue;
                                const float* p = x + (static_cast<std::size_t>(iy) * a.w + ix) * a.c;
                                for (int c = 0; c < s.c; ++c) o[c] = std::max(o[c], p[c]);
                            }
                        }
                        for (int c = 0; c < s.c; ++c) o[c] = activate(o[c], op.activation);
                    }
                break;
            case OpKind::pad:
                // The border is never written by the copy below, and a recycled buffer would show
                // old values there.
                std::fill(out.begin(), out.end(), 0.0f);
                // Copies each input cell's channels to its shifted place. Only the leading
                // paddings are needed for that, since the trailing ones are already part of the
                // output's size.
                for (int iy = 0; iy < a.h; ++iy)
                    for (int ix = 0; ix < a.w; ++ix)
                        std::copy_n(
                            x + (static_cast<std::size_t>(iy) * a.w + ix) * a.c, a.c,
                            out.data() +
                                (static_cast<std::size_t>(iy + op.padTop) * s.w + ix + op.padLeft) * s.c +
                                op.padFront);
                break;
            case OpKind::reshape:
                // The order of the elements does not change, and checkShapes() has made sure that
                // both tensors hold equally many.
                std::copy_n(x, out.size(), out.data());
                break;
            case OpKind::concatenation: {
                const auto& dims = tensors[op.out].dims;
                // Counts the blocks before the joined axis. For dimensions 1, 2, 2, 3 and 1, 2, 2,
                // 5 joined on axis 3, outer is 4, and each round writes 3 values from the first
                // input and then 5 from the second.
                std::size_t outer = 1;
                for (int j = 0; j < op.axis; ++j) outer *= static_cast<std::size_t>(dims[j]);
                float* o = out.data();
                for (std::size_t k = 0; k < outer; ++k)
                    for (const int t : op.in) {
                        const auto& d = tensors[t].dims;
                        std::size_t inner = 1;
                        for (std::size_t j = static_cast<std::size_t>(op.axis); j < d.size(); ++j)
                            inner *= static_cast<std::size_t>(d[j]);
                        const float* p = data(t) + k * inner;
                        for (std::size_t i = 0; i < inner; ++i) *o++ = activate(p[i], op.activation);
                    }
                break;
            }
            case OpKind::logistic:
                // For strongly negative input the exponential overflows to infinity and the
                // quotient becomes 0, the function's limit; an input of 0 gives 0.5.
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-x[i]));
                break;
            case OpKind::relu:
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::max(x[i], 0.0f);
                break;
            case OpKind::relu6:
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::clamp(x[i], 0.0f, 6.0f);
                break;
            // Gives 0 up to -3 and x itself from 3 on; between them x = 1 gives 1 · 4 / 6, about
            // 0.67.
            case OpKind::hardSwish:
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = x[i] * std::clamp(x[i] + 3.0f, 0.0f, 6.0f) / 6.0f;
                break;
        }
        // Releases the inputs that this operator was the last to read. The graph's outputs stay
        // for the caller, but the input picture's buffer can go too, so it must be filled again
        // before another run. The test for empty keeps a tensor listed twice by one operator from
        // being released twice.
        for (const int t : op.in)
            if (t >= 0 && !tensors[t].constant && lastUse[t] == index && !v[t].empty() &&
                std::find(outputs.begin(), outputs.end(), t) == outputs.end()) {
                spare.push_back(std::move(v[t]));
                v[t].clear();
            }
    }
}

}  // namespace kestrune
