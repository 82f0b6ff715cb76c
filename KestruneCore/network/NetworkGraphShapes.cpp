// The check of every operator's shapes at load.

#include <algorithm>
#include <utility>

#include "KestruneCore/network/NetworkGraph.h"

namespace kestrune {

using namespace network;

namespace {

// Returns the output side and the padding before the first cell. With same, in 224, filter 3 and
// stride 2 give 112 and a total padding of 111 · 2 + 3 - 224 = 1, whose half rounds down to 0, so
// the odd cell falls at the end. Otherwise the result is 111 without padding. A filter larger than
// the input gives a side below 1, which the callers reject. The stride must be positive.
std::pair<int, int> windowOut(int in, int filter, int stride, bool same) {
    const int out = same ? (in + stride - 1) / stride : (in - filter + stride) / stride;
    const int total = std::max((out - 1) * stride + filter - in, 0);
    return {out, same ? total / 2 : 0};
}

}  // namespace

/// Checks that every operator's inputs exist when it runs and that its output has the shape the operator
/// gives it, so that running the network never reads or writes outside a tensor.
void NeuralNetwork::Graph::checkShapes() {
    // Marks the tensors that hold a value at this point of the run. Walking the operators in order
    // and marking each output afterwards proves that no operator reads a tensor before it is
    // computed.
    std::vector<bool> ready(tensors.size(), false);
    for (std::size_t i = 0; i < tensors.size(); ++i) ready[i] = tensors[i].constant;
    // Requires a float tensor that the input or an earlier operator has filled, and returns its
    // shape. run() has no loop over a batch, so a leading dimension other than 1 is refused.
    const auto activation = [&](int t, const char* what) -> Shape {
        if (t < 0 || !ready[t] || tensors[t].constant || tensors[t].type != float32)
            fail(std::string("an operator's ") + what + " is not a computed picture");
        if (tensors[t].dims.size() == 4 && tensors[t].dims[0] != 1)
            fail("a tensor has a batch other than one");
        return tensors[t].shape();
    };
    // Requires a constant whose numbers the arithmetic can read. Integer constants, such as sizes
    // and paddings, are read through ints and have checks of their own.
    const auto constant = [&](int t, const char* what) -> const Tensor& {
        if (t < 0 || !tensors[t].constant || tensors[t].type == int32)
            fail(std::string("an operator's ") + what + " is not a constant");
        return tensors[t];
    };
    const auto& in = tensors[input];
    if (in.constant || in.type != float32 || in.dims.size() != 4 || in.dims[0] != 1 || in.dims[3] != 3)
        fail("the input must be one RGB picture of floats");
    // The caller supplies this tensor, so it counts as computed before the first operator.
    ready[input] = true;

    for (auto& op : ops) {
        if (op.in.empty()) fail("an operator has no input");
        const Shape a = activation(op.in[0], "input");
        // Operators that keep their input's shape, such as logistic and hardSwish, leave this as
        // it is; the others replace it.
        Shape out = a;
        switch (op.kind) {
            case OpKind::add:
            case OpKind::mul: {
                if (op.in.size() != 2) fail("an element-wise operator needs two inputs");
                const Shape b = tensors[op.in[1]].constant ? constant(op.in[1], "second input").shape()
                                                           : activation(op.in[1], "second input");
                // Sides fit if they are equal or one of them is 1: 8 and 1 give 8, while 8 and 4
                // fail. run() relies on this when it pins the index of a side of length 1.
                const auto side = [](int x, int y) {
                    if (x != y && x != 1 && y != 1) fail("element-wise inputs do not broadcast");
                    return std::max(x, y);
                };
                out = {side(a.h, b.h), side(a.w, b.w), side(a.c, b.c)};
                break;
            }
            case OpKind::mean:
                if (tensors[op.in[0]].dims.size() != 4) fail("a mean needs a picture");
                // Turns the mean into a pool over the whole picture. Without same and with stride
                // 1, windowOut() then gives a side of 1 and no padding, so the shared case below
                // needs nothing special.
                op.same = false;
                op.filterH = a.h;
                op.filterW = a.w;
                op.strideH = op.strideW = 1;
                [[fallthrough]];
            case OpKind::averagePool: {
                const auto [oh, pt] = windowOut(a.h, op.filterH, op.strideH, op.same);
                const auto [ow, pl] = windowOut(a.w, op.filterW, op.strideW, op.same);
                if (oh < 1 || ow < 1) fail("a pooling window is larger than its input");
                // run() takes the padding from the operator and does not work it out again.
                op.padTop = pt;
                op.padLeft = pl;
                out = {oh, ow, a.c};
                break;
            }
            case OpKind::conv:
            case OpKind::depthwiseConv: {
                if (op.in.size() < 2) fail("a convolution needs weights");
                const auto& w = constant(op.in[1], "weights");
                if (w.dims.size() != 4) fail("convolution weights must have four dimensions");
                op.filterH = w.dims[1];
                op.filterW = w.dims[2];
                int channels;
                if (op.kind == OpKind::conv) {
                    if (w.dims[3] != a.c) fail("convolution weights do not fit their input");
                    channels = w.dims[0];
                    // Stored as output, row, column, input; reordered so that the innermost loop runs over
                    // the outputs, which the compiler vectorises.
                    const int kh = w.dims[1], kw = w.dims[2], ic = w.dims[3];
                    // The reordered copy belongs to the operator, and the constant tensor keeps
                    // its own order. With 4 outputs, a 3×3 filter and 2 inputs, the weight for
                    // output 1, row 0, column 2, input 1 moves from index 23 to ((0 · 3 + 2) · 2 +
                    // 1) · 4 + 1 = 21.
                    op.weights.resize(w.values.size());
                    for (int o = 0; o < channels; ++o)
                        for (int y = 0; y < kh; ++y)
                            for (int x = 0; x < kw; ++x)
                                for (int i = 0; i < ic; ++i)
                                    op.weights[((static_cast<std::size_t>(y) * kw + x) * ic + i) * channels +
                                               o] =
                                        w.values[((static_cast<std::size_t>(o) * kh + y) * kw + x) * ic + i];
                } else {
                    // The last dimension counts outputs, so 8 input channels with a multiplier of
                    // 2 need 16. A multiplier below 1 must not pass, because run() divides by it.
                    if (w.dims[0] != 1 || op.multiplier < 1 || w.dims[3] != a.c * op.multiplier)
                        fail("depthwise weights do not fit their input");
                    channels = w.dims[3];
                }
                // A negative index means no bias, as in run(); a bias that is present needs one
                // value per output channel.
                if (op.in.size() > 2 && op.in[2] >= 0 &&
                    constant(op.in[2], "bias").values.size() != static_cast<std::size_t>(channels))
                    fail("a convolution's bias does not fit");
                const auto [oh, pt] = windowOut(a.h, op.filterH, op.strideH, op.same);
                const auto [ow, pl] = windowOut(a.w, op.filterW, op.strideW, op.same);
                if (oh < 1 || ow < 1) fail("a convolution's window is larger than its input");
                op.padTop = pt;
                op.padLeft = pl;
                out = {oh, ow, channels};
                break;
            }
            case OpKind::transposeConvBias: {
                if (op.in.size() != 3) fail("the transposed convolution needs weights and a bias");
                const auto& w = constant(op.in[1], "weights");
                if (w.dims.size() != 4 || w.dims[3] != a.c)
                    fail("transposed convolution weights do not fit their input");
                op.filterH = w.dims[1];
                op.filterW = w.dims[2];
                if (constant(op.in[2], "bias").values.size() != static_cast<std::size_t>(w.dims[0]))
                    fail("the transposed convolution's bias does not fit");
                // Four rows with stride 2 and filter 4 give 8 rows with same, and 3 · 2 + 4 = 10
                // without. The full spread is 10 either way, so same cuts off 2 rows, 1 of them at
                // the top, and the other case cuts none.
                const int oh = op.same ? a.h * op.strideH : (a.h - 1) * op.strideH + op.filterH;
                const int ow = op.same ? a.w * op.strideW : (a.w - 1) * op.strideW + op.filterW;
                op.padTop = std::max((a.h - 1) * op.strideH + op.filterH - oh, 0) / 2;
                op.padLeft = std::max((a.w - 1) * op.strideW + op.filterW - ow, 0) / 2;
                out = {oh, ow, w.dims[0]};
                break;
            }
            case OpKind::resizeBilinear: {
                if (op.in.size() != 2 || op.in[1] < 0 || !tensors[op.in[1]].constant ||
                    tensors[op.in[1]].ints.size() != 2)
                    fail("a resize needs a constant size");
                const auto& size = tensors[op.in[1]].ints;
                // The size is height, then width. Bounding both here keeps the shape below
                // positive and limited before anything is multiplied.
                if (size[0] < 1 || size[1] < 1 || size[0] > maxSide || size[1] > maxSide)
                    fail("a resize's size is out of range");
                out = {size[0], size[1], a.c};
                break;
            }
            case OpKind::maxPool: {
                const auto [oh, pt] = windowOut(a.h, op.filterH, op.strideH, op.same);
                const auto [ow, pl] = windowOut(a.w, op.filterW, op.strideW, op.same);
                if (oh < 1 || ow < 1) fail("a pooling window is larger than its input");
                op.padTop = pt;
                op.padLeft = pl;
                out = {oh, ow, a.c};
                break;
            }
            case OpKind::pad: {
                if (op.in.size() != 2 || op.in[1] < 0 || !tensors[op.in[1]].constant ||
                    tensors[op.in[1]].type != int32 || tensors[op.in[0]].dims.size() != 4 ||
                    tensors[op.in[1]].ints.size() != 8)
                    fail("a padding needs a picture and constant amounts");
                const auto& p = tensors[op.in[1]].ints;
                // The amounts come in pairs, before and after, for batch, rows, columns and
                // channels. The batch must stay unpadded. Amounts 0, 0, 1, 1, 2, 2, 0, 0 turn
                // 10×10×3 into 12×14×3.
                if (std::any_of(p.begin(), p.end(), [](std::int32_t v) { return v < 0 || v > maxSide; }) ||
                    p[0] != 0 || p[1] != 0)
                    fail("a padding's amounts are out of range");
                op.padTop = p[2];
                op.padLeft = p[4];
                op.padFront = p[6];
                out = {a.h + p[2] + p[3], a.w + p[4] + p[5], a.c + p[6] + p[7]};
                break;
            }
            case OpKind::reshape:
                // Here the declared output shape is taken as given, since only the number of
                // elements has to match for the plain copy in run().
                if (tensors[op.out].shape().count() != a.count())
                    fail("a reshape changes the number of elements");
                out = tensors[op.out].shape();
                break;
            case OpKind::concatenation: {
                const auto& first = tensors[op.in[0]].dims;
                const int rank = static_cast<int>(first.size());
                // A negative axis counts from the end, so -1 in rank 4 becomes 3. The result is
                // stored back because run() uses the axis as a loop bound and an index.
                if (op.axis < 0) op.axis += rank;
                if (op.axis < 0 || op.axis >= rank) fail("a concatenation's axis is out of range");
                std::vector<int> dims = first;
                for (std::size_t k = 1; k < op.in.size(); ++k) {
                    activation(op.in[k], "input");
                    const auto& d = tensors[op.in[k]].dims;
                    if (static_cast<int>(d.size()) != rank) fail("concatenated tensors differ in rank");
                    // The sides must agree everywhere except on the joined axis, or the inputs
                    // would not split into the same number of blocks.
                    for (int j = 0; j < rank; ++j)
                        if (j != op.axis && d[j] != first[j]) fail("concatenated tensors do not fit");
                    dims[op.axis] += d[op.axis];
                    // Checked after every addition, so the running sum is bounded before the next
                    // input is added.
                    if (dims[op.axis] > maxTensorElements) fail("a tensor is too large");
                }
                // Compares the full dimensions, not just the shape, because run() counts its
                // blocks from the output's dimensions.
                if (tensors[op.out].dims != dims)
                    fail("an operator's output does not have the shape it computes");
                out = tensors[op.out].shape();
                break;
            }
            case OpKind::logistic:
            case OpKind::relu:
            case OpKind::relu6:
            case OpKind::hardSwish:
                break;
        }
        auto& result = tensors[op.out];
        // Constants, the input and earlier results are all ready, so this also forbids writing
        // over an operator's own input, which run() depends on when it replaces the output's
        // buffer.
        if (ready[op.out]) fail("an operator writes a tensor that already has a value");
        if (result.constant || result.type != float32 || result.shape() != out ||
            (result.dims.size() == 4 && result.dims[0] != 1))
            fail("an operator's output does not have the shape it computes");
        if (out.count() > static_cast<std::size_t>(maxTensorElements)) fail("a tensor is too large");
        // Set only after the operator's own inputs were checked, so an operator cannot read its
        // own output.
        ready[op.out] = true;
    }
    // Operators are visited in rising order, so the last write leaves the index of the final
    // reader. A tensor that is never read keeps 0, which does no harm because run() looks up only
    // the inputs of the current operator.
    lastUse.assign(tensors.size(), 0);
    for (std::size_t i = 0; i < ops.size(); ++i)
        for (const int t : ops[i].in)
            if (t >= 0) lastUse[t] = i;
    // A constant is refused as an output because run() never places constants in v, where the
    // results are left.
    for (const int o : outputs)
        if (!ready[o] || tensors[o].constant) fail("the graph's output is not computed");
}

}  // namespace kestrune
