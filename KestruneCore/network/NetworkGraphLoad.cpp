// Reading a network from its model file.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include "KestruneCore/network/FlatFile.h"
#include "KestruneCore/network/NetworkGraph.h"

namespace kestrune {

using namespace network;

namespace {

// Widens an IEEE half float exactly. For 0x3c00 the exponent is 15 and the mantissa 0, so the
// hidden bit alone gives 1024 × 2^(15 - 25) = 1.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1u, exponent = (h >> 10) & 0x1fu, mantissa = h & 0x3ffu;
    float v;
    // Zero and the subnormals have no hidden bit and share the fixed scale 2^-24; zero needs no
    // case of its own.
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    // The sign comes last, so that negative zero and negative infinity come out right too.
    return sign ? -v : v;
}

// Maps the file's code for the activation fused into an operator. An unknown code throws, since
// running without the activation would give wrong results silently.
Activation activationOf(int code) {
    switch (code) {
        case 0:
            return Activation::none;
        case 1:
            return Activation::relu;
        case 2:
            return Activation::reluN1To1;
        case 3:
            return Activation::relu6;
        default:
            fail("an operator asks for fused activation " + std::to_string(code) +
                 ", which is not supported");
    }
}

}  // namespace

namespace network {

std::vector<std::uint8_t> readFile(const std::filesystem::path& file) {
    std::error_code ec;
    // The error code overload turns a missing file into a NeuralNetworkError instead of a
    // filesystem exception.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) fail("cannot read " + file.string() + ": " + ec.message());
    // Refused before the buffer is allocated, so the limit bounds the memory taken as well; a file
    // of exactly `maxModelBytes` passes.
    if (size > maxModelBytes) fail(file.string() + " is too large for a network");
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // Fails when the file could not be opened or gives fewer bytes than its size promised.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        fail("cannot read " + file.string());
    return bytes;
}

}  // namespace network

// Fills the graph in the order its parts depend on each other: operator codes, tensors with their
// constants, the graph's input and outputs, then the operators, which refer to codes and tensors
// by index. Tensors keep the file's numbering, so its indices are used unchanged. Everything is
// appended, so the graph must be empty at the start, and an exception leaves it partly filled.
void NeuralNetwork::Graph::load(const FlatFile& f) {
    // The identifier follows the 4-byte root offset; the size is tested first so that the
    // comparison stays inside the file.
    if (f.size() < 8 || std::memcmp(f.data() + 4, "TFL3", 4) != 0) fail("not a TensorFlow Lite model");
    const auto model = f.table(f.deref(0));

    // Operator codes: the builtin code is the larger of the old byte field and the newer int field.
    const auto codesVec = f.vectorField(model, 1, 4);
    std::vector<std::pair<int, std::string>> codes;
    for (std::uint32_t i = 0; i < codesVec.size; ++i) {
        const auto c = f.tableAt(codesVec, i);
        // An absent field counts as 0, so a file with only the byte field set to 3 gives max(3, 0)
        // = 3.
        const int code = std::max<int>(f.scalar<std::int8_t>(c, 0, 0), f.scalar<std::int32_t>(c, 3, 0));
        codes.emplace_back(code, f.stringField(c, 1));
    }

    const auto buffers = f.vectorField(model, 4, 4);
    const auto subgraphs = f.vectorField(model, 2, 4);
    if (subgraphs.size < 1) fail("the model has no graph");
    // Only the first graph is loaded; others in the file are ignored.
    const auto graph = f.tableAt(subgraphs, 0);

    const auto tensorVec = f.vectorField(graph, 0, 4);
    for (std::uint32_t i = 0; i < tensorVec.size; ++i) {
        const auto t = f.tableAt(tensorVec, i);
        Tensor tensor;
        const auto dims = f.intVector(t, 0);
        // Tensor::shape() right-aligns the dimensions in an array of four, and its index would
        // wrap with more.
        if (dims.size() > 4) fail("a tensor has more than four dimensions");
        std::int64_t count = 1;
        for (const auto d : dims) {
            if (d < 1 || d > maxSide) fail("a tensor has a side out of range");
            count *= d;
            // Checked after each factor, so the product cannot overflow: it is at most 2^24 before
            // a step and a side at most 2^12. A 4096 × 4096 tensor just passes. One without
            // dimensions counts as a single element.
            if (count > maxTensorElements) fail("a tensor is too large");
        }
        tensor.dims.assign(dims.begin(), dims.end());
        tensor.type = f.scalar<std::int8_t>(t, 1, 0);
        tensor.name = f.stringField(t, 3);
        if (tensor.type != float32 && tensor.type != float16 && tensor.type != int32)
            fail("a tensor has type " + std::to_string(tensor.type) + ", which is not supported");
        // Index 0 stands for no data and is accepted even when the file lists no buffers.
        const auto bufferIndex = f.scalar<std::uint32_t>(t, 2, 0);
        if (bufferIndex >= buffers.size && bufferIndex != 0) fail("a tensor names a missing buffer");
        if (bufferIndex > 0) {
            const auto data = f.vectorField(f.tableAt(buffers, bufferIndex), 0, 1);
            // A tensor with an empty buffer stays non-constant, as one without a buffer does.
            if (data.size > 0) {
                // Of the three types let through above, only float16 takes 2 bytes. A 1 × 3 × 3 ×
                // 8 constant has 72 elements and so needs 144 bytes as half floats and 288
                // otherwise.
                const std::size_t element = tensor.type == float16 ? 2 : 4;
                if (data.size != static_cast<std::size_t>(count) * element)
                    fail("a constant's data has the wrong size");
                tensor.constant = true;
                if (tensor.type == int32) {
                    tensor.ints.resize(static_cast<std::size_t>(count));
                    // The size check above makes `data.size` exactly the bytes of `ints`.
                    std::memcpy(tensor.ints.data(), f.data() + data.pos, data.size);
                } else {
                    // Half floats are widened here, but `type` stays float16, which the DEQUANTIZE
                    // case below relies on.
                    tensor.values.resize(static_cast<std::size_t>(count));
                    for (std::size_t k = 0; k < tensor.values.size(); ++k)
                        tensor.values[k] = tensor.type == float16
                                               ? halfToFloat(f.read<std::uint16_t>(data.pos + 2 * k))
                                               : f.read<float>(data.pos + 4 * k);
                }
            }
        }
        tensors.push_back(std::move(tensor));
    }

    // Lets -1 through, the mark of an omitted optional input; callers that need a real tensor also
    // test for a negative result.
    const auto checkIndex = [&](int t) {
        if (t < -1 || t >= static_cast<int>(tensors.size())) fail("an operator names a missing tensor");
        return t;
    };
    const auto inputs = f.intVector(graph, 1), outputs = f.intVector(graph, 2);
    if (inputs.size() != 1 || outputs.empty()) fail("the graph must have one input and some output");
    input = checkIndex(inputs[0]);
    if (input < 0) fail("the graph's input is missing");
    for (const auto o : outputs) {
        if (checkIndex(o) < 0 || o == input) fail("the graph's output is missing");
        // The local `outputs` hides the member, hence `this->`.
        if (std::find(this->outputs.begin(), this->outputs.end(), o) != this->outputs.end())
            fail("the graph names an output twice");
        this->outputs.push_back(o);
    }

    const auto opVec = f.vectorField(graph, 3, 4);
    // Bounds the loop before any operator is read.
    if (opVec.size > maxOps) fail("the graph has too many operators");
    for (std::uint32_t i = 0; i < opVec.size; ++i) {
        const auto o = f.tableAt(opVec, i);
        const auto codeIndex = f.scalar<std::uint32_t>(o, 0, 0);
        if (codeIndex >= codes.size()) fail("an operator names a missing operator code");
        const auto& [code, custom] = codes[codeIndex];
        Op op;
        for (const auto t : f.intVector(o, 1)) op.in.push_back(checkIndex(t));
        const auto outs = f.intVector(o, 2);
        if (outs.size() != 1 || checkIndex(outs[0]) < 0) fail("an operator must have exactly one output");
        op.out = outs[0];
        const auto options = f.tableField(o, 4);
        // The type of `fallback` also sets how many bytes are read, so it must match the field's
        // width in the file: an `std::int8_t{0}` reads one byte, where an int would take in its
        // neighbours. Without an options table each option takes its fallback.
        const auto opt = [&](int index, auto fallback) {
            return options ? f.scalar<decltype(fallback)>(*options, index, fallback) : fallback;
        };
        // Pools and convolutions start their options with the padding and the two strides.
        const auto paddingAndStrides = [&] {
            op.same = opt(0, std::int8_t{0}) == 0;
            op.strideW = opt(1, std::int32_t{1});
            op.strideH = opt(2, std::int32_t{1});
        };
        // The two dilation factors sit next to each other, starting at `first`, whose place
        // differs between the two kinds of convolution.
        const auto undilated = [&](int first) {
            if (opt(first, std::int32_t{1}) != 1 || opt(first + 1, std::int32_t{1}) != 1)
                fail("dilated convolutions are not supported");
        };
        switch (code) {
            case 6:  // DEQUANTIZE: half-float constants widened once, at load
                if (op.in.size() != 1 || op.in[0] < 0 || !tensors[op.in[0]].constant ||
                    tensors[op.in[0]].type != float16)
                    fail("only half-float constants can be dequantized");
                // The work is done here and no operator is kept: the output becomes a constant
                // that later operators read directly. The `continue` skips the push at the end of
                // the loop, so `ops` can be shorter than the file's list. The values are copied,
                // not moved, so that the half-float tensor remains usable by another operator.
                tensors[op.out].constant = true;
                tensors[op.out].values = tensors[op.in[0]].values;
                if (tensors[op.out].dims != tensors[op.in[0]].dims)
                    fail("a dequantized constant changes its shape");
                continue;
            case 0:
                op.kind = OpKind::add;
                op.activation = activationOf(opt(0, std::int8_t{0}));
                break;
            case 18:
                op.kind = OpKind::mul;
                op.activation = activationOf(opt(0, std::int8_t{0}));
                break;
            case 1:
            case 17:
                op.kind = code == 1 ? OpKind::averagePool : OpKind::maxPool;
                paddingAndStrides();
                op.filterW = opt(3, std::int32_t{1});
                op.filterH = opt(4, std::int32_t{1});
                op.activation = activationOf(opt(5, std::int8_t{0}));
                break;
            case 3:
                op.kind = OpKind::conv;
                paddingAndStrides();
                op.activation = activationOf(opt(3, std::int8_t{0}));
                undilated(4);
                break;
            case 4:
                op.kind = OpKind::depthwiseConv;
                paddingAndStrides();
                op.multiplier = opt(3, std::int32_t{1});
                op.activation = activationOf(opt(4, std::int8_t{0}));
                undilated(5);
                break;
            case 40:  // MEAN, over the rows and columns only: a global average pooling
                op.kind = OpKind::mean;
                if (op.in.size() != 2 || op.in[1] < 0 || !tensors[op.in[1]].constant ||
                    tensors[op.in[1]].type != int32)
                    fail("a mean needs constant axes");
                {
                    // Sorted in a copy, so that axes given as 2, 1 are accepted too and the tensor
                    // itself stays as it was read.
                    auto axes = tensors[op.in[1]].ints;
                    std::sort(axes.begin(), axes.end());
                    if (axes != std::vector<std::int32_t>{1, 2})
                        fail("only means over rows and columns are supported");
                }
                break;
            case 2:  // CONCATENATION
                op.kind = OpKind::concatenation;
                op.axis = opt(0, std::int32_t{0});
                op.activation = activationOf(opt(1, std::int8_t{0}));
                break;
            case 22:  // RESHAPE: the new shape is the output tensor's
                op.kind = OpKind::reshape;
                // The input holding the new shape is dropped, leaving the data as the only input.
                if (op.in.size() > 1) op.in.resize(1);
                break;
            case 34:  // PAD with zeros
                op.kind = OpKind::pad;
                break;
            case 14:
                op.kind = OpKind::logistic;
                break;
            case 19:
                op.kind = OpKind::relu;
                break;
            case 21:
                op.kind = OpKind::relu6;
                break;
            case 117:
                op.kind = OpKind::hardSwish;
                break;
            case 23:
                op.kind = OpKind::resizeBilinear;
                op.alignCorners = opt(2, std::uint8_t{0}) != 0;
                op.halfPixelCentres = opt(3, std::uint8_t{0}) != 0;
                break;
            case 32: {
                // Code 32 is shared by all custom operators; the name stored with the operator
                // code tells them apart.
                if (custom != "Convolution2DTransposeBias")
                    fail("custom operator " + custom + " is not supported");
                op.kind = OpKind::transposeConvBias;
                // Its options are three 32-bit integers: the padding (1 same, 2 valid), the strides across
                // and down.
                const auto raw = f.vectorField(o, 5, 1);
                // These options are plain bytes instead of a table, so they are read by position
                // and not through `opt`. Three integers of 4 bytes need 12.
                if (raw.size < 12) fail("the transposed convolution has no options");
                const auto padding = f.read<std::int32_t>(raw.pos);
                // Any value other than 2 is taken as same padding.
                op.same = padding != 2;
                op.strideW = f.read<std::int32_t>(raw.pos + 4);
                op.strideH = f.read<std::int32_t>(raw.pos + 8);
                break;
            }
            default:
                fail("operator " + std::to_string(code) + " is not supported");
        }
        // One check serves every kind, since operators without strides or a window keep the
        // default of 1. Values from the file are signed, so zero and negative ones are caught here
        // as well.
        if (op.strideW < 1 || op.strideH < 1 || op.strideW > maxSide || op.strideH > maxSide)
            fail("operator " + std::to_string(code) + " has a stride out of range");
        if (op.filterW < 1 || op.filterH < 1 || op.filterW > maxSide || op.filterH > maxSide)
            fail("a pooling window is out of range");
        ops.push_back(std::move(op));
    }
    // Left until last, when all operators are in place and the dequantized constants are filled
    // in.
    checkShapes();
}

}  // namespace kestrune
