/*
 * Finds people in a picture by loading a TensorFlow Lite model and running it on the processor in
 * plain loops. Loading copies the file's graph into tensors and operators, widens half-float
 * constants, then checks the shapes once and works out paddings and buffer lifetimes, so the run
 * itself trusts those results and checks nothing. A mask request stretches the picture to the
 * network's input size, runs the operators in file order over buffers owned by that call, and
 * stretches the resulting probabilities back to the picture's size. The loaded network is not
 * changed by a run. Failures are thrown as PersonMaskError.
 */
#include "KestruneCore/look/PersonMaskModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "KestruneCore/platform/DataFolder.h"

namespace kestrune {

namespace {

// ---- Reading the model file -------------------------------------------------------------------------------
//
// A TensorFlow Lite model is a FlatBuffer: tables reached through 32-bit offsets, each table with a vtable of
// 16-bit field offsets. Every read below is checked against the file's bounds, so a broken file is refused
// with an error and never read past its end.

constexpr std::uintmax_t maxModelBytes = 64u << 20;
// At most 2^24 elements in one tensor, checked for the sizes in the file and again for the shapes
// the operators compute.
constexpr std::int64_t maxTensorElements = 1 << 24;
// Also bounds strides, pooling windows and resize targets. Together with the element limit it
// keeps the running product of a tensor's sides far inside 64 bits.
constexpr int maxSide = 4096;
constexpr std::size_t maxOps = 4096;

// Never returns, which is why callers can use it in a default branch or in front of a dereference
// without a return of their own.
[[noreturn]] void fail(const std::string& what) {
    throw PersonMaskError("person model: " + what);
}

// Owns the file's bytes and hands out positions in them, not pointers. A Table or Vector therefore
// means something only together with the FlatFile it came from, and whatever has to outlive the
// load must be copied out.
class FlatFile {
public:
    explicit FlatFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // pos is where the table starts, vtable where its list of field offsets starts, and vtableSize
    // that list's length in bytes, its own four header bytes included.
    struct Table {
        std::size_t pos = 0;
        std::size_t vtable = 0;
        std::size_t vtableSize = 0;
    };
    struct Vector {
        std::size_t pos = 0;  // first element
        std::uint32_t size = 0;
    };

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

    // Comparing the remaining bytes with the size, after checking pos itself, avoids a sum that
    // could wrap: at pos 8 in a file of 10 bytes, 2 remain, so a 4-byte read fails. The copy
    // through memcpy makes unaligned positions legal, and it takes the bytes in the host's order,
    // so the format's little-endian numbers need a little-endian host.
    template <typename T>
    T read(std::size_t pos) const {
        if (pos > bytes_.size() || bytes_.size() - pos < sizeof(T)) fail("the file is cut short or broken");
        T v;
        std::memcpy(&v, bytes_.data() + pos, sizeof(T));
        return v;
    }

    // A table starts with a signed distance that is subtracted from its own position: a table at
    // 100 that stores 20 has its vtable at 80. The subtraction is done in signed 64 bits so that a
    // result before the start of the file shows up as negative and is refused.
    Table table(std::size_t pos) const {
        const auto vt = static_cast<std::int64_t>(pos) - read<std::int32_t>(pos);
        if (vt < 0 || static_cast<std::uint64_t>(vt) >= bytes_.size())
            fail("a table's layout lies outside the file");
        return {pos, static_cast<std::size_t>(vt), read<std::uint16_t>(static_cast<std::size_t>(vt))};
    }
    /// The position of field `index` of `t`, or none when the field is absent.
    std::optional<std::size_t> field(const Table& t, int index) const {
        // The vtable's first two 16-bit entries are its own size and the table's size, so field 2
        // has its entry at byte 8. A vtable that ends before the entry and an entry of zero both
        // mean that the field was not written, and callers then use their default.
        const std::size_t entry = 4 + 2 * static_cast<std::size_t>(index);
        if (entry + 2 > t.vtableSize) return std::nullopt;
        const auto off = read<std::uint16_t>(t.vtable + entry);
        if (off == 0) return std::nullopt;
        return t.pos + off;
    }
    // Offsets are unsigned and count from the place where they are stored, so they only lead
    // forward: an offset of 12 stored at 40 leads to 52.
    std::size_t deref(std::size_t pos) const {
        const std::size_t target = pos + read<std::uint32_t>(pos);
        if (target >= bytes_.size()) fail("an offset points outside the file");
        return target;
    }
    std::optional<Table> tableField(const Table& t, int index) const {
        const auto f = field(t, index);
        if (!f) return std::nullopt;
        return table(deref(*f));
    }
    // An absent list comes back as size 0, the same as an empty one. The read of the length has
    // already proved that four bytes follow pos, so the subtraction cannot wrap, and dividing the
    // remaining bytes by the element size avoids multiplying a count taken from the file.
    Vector vectorField(const Table& t, int index, std::size_t elementSize) const {
        const auto f = field(t, index);
        if (!f) return {};
        const std::size_t pos = deref(*f);
        const auto n = read<std::uint32_t>(pos);
        if ((bytes_.size() - pos - 4) / elementSize < n) fail("a list runs past the end of the file");
        return {pos + 4, n};
    }
    // Elements of a list of tables are 4-byte offsets, each counted from its own slot. The caller
    // keeps i below v.size.
    Table tableAt(const Vector& v, std::uint32_t i) const { return table(deref(v.pos + 4 * std::size_t{i})); }
    std::string stringField(const Table& t, int index) const {
        const auto v = vectorField(t, index, 1);
        return std::string(reinterpret_cast<const char*>(bytes_.data() + v.pos), v.size);
    }
    // T fixes how many bytes are read, so it must match the field's type in the file's schema, not
    // merely be wide enough to hold the value.
    template <typename T>
    T scalar(const Table& t, int index, T fallback) const {
        const auto f = field(t, index);
        return f ? read<T>(*f) : fallback;
    }
    std::vector<std::int32_t> intVector(const Table& t, int index) const {
        const auto v = vectorField(t, index, 4);
        std::vector<std::int32_t> out(v.size);
        for (std::uint32_t i = 0; i < v.size; ++i) out[i] = read<std::int32_t>(v.pos + 4 * std::size_t{i});
        return out;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Widens an IEEE half float. Normal numbers get the hidden bit 0x400 back and are scaled by
// 2^(exponent - 25): 0x3C00 has exponent 15 and mantissa 0, giving 1024 · 2^-10 = 1. Exponent 0
// holds zero and the subnormals in steps of 2^-24, and exponent 31 holds infinity and NaN.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1u, exponent = (h >> 10) & 0x1fu, mantissa = h & 0x3ffu;
    float v;
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    return sign ? -v : v;
}

// ---- The network ------------------------------------------------------------------------------------------

enum class OpKind {
    add,
    averagePool,
    mean,
    conv,
    depthwiseConv,
    logistic,
    mul,
    relu,
    relu6,
    resizeBilinear,
    hardSwish,
    transposeConvBias
};
enum class Activation { none, relu, reluN1To1, relu6 };

/// An activation's shape as height, width and channels (a batch of one; lower ranks padded with ones).
struct Shape {
    int h = 1, w = 1, c = 1;
    std::size_t count() const { return static_cast<std::size_t>(h) * w * c; }
    bool operator==(const Shape&) const = default;
};

// The numbers are the type codes stored in the file, so they must not be renumbered.
enum TensorType { float32 = 0, float16 = 1, int32 = 2 };

// A tensor is either a constant, whose data was read at load, or computed, in which case values
// stays empty here and its data lives in the buffers passed to run. Only one of values and ints is
// filled, depending on type.
struct Tensor {
    std::vector<int> dims;
    int type = float32;
    bool constant = false;
    std::vector<float> values;       // float constants (half floats widened)
    std::vector<std::int32_t> ints;  // int32 constants
    // Aligns the dimensions to the right and drops the first of the four: {16} becomes 1 by 1 by
    // 16, and {1, 64, 48, 3} becomes 64 by 48 by 3. It relies on load refusing more than four
    // dimensions, since the index would otherwise wrap. The dropped batch is checked separately in
    // checkShapes.
    Shape shape() const {
        std::array<int, 4> d{1, 1, 1, 1};
        for (std::size_t i = 0; i < dims.size(); ++i) d[4 - dims.size() + i] = dims[i];
        return {d[1], d[2], d[3]};
    }
};

// One step of the graph. The tensor indices in `in` may be -1 where an optional input, such as a
// bias, is left out. Load fills in the options, and checkShapes then completes the window sizes,
// paddings and reordered weights that run depends on.
struct Op {
    OpKind kind{};
    std::vector<int> in;
    int out = -1;
    Activation activation = Activation::none;
    bool same = true;
    int strideW = 1, strideH = 1, filterW = 1, filterH = 1, multiplier = 1;
    bool alignCorners = false, halfPixelCentres = false;
    int padTop = 0, padLeft = 0;  // worked out from the shapes at load
    std::vector<float>
        weights;  // a convolution's weights reordered at load: filter row, column, input, output
};

// Applied to each finished element by the operators that carry a fused activation. For pools and
// convolutions that is after the whole sum, since clamping partial sums would change the result.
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

// Maps the file's number for a fused activation and refuses the ones that activate does not
// implement, so an unsupported model fails at load and not during a run.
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

/// The output side and the padding before it of a convolution or pooling window.
std::pair<int, int> windowOut(int in, int filter, int stride, bool same) {
    // With same padding the output is the input divided by the stride, rounded up: side 256,
    // filter 3 and stride 2 give 128. That needs 127 · 2 + 3 - 256 = 1 cell of padding, and half
    // of it rounded down, 0, goes in front, so the odd cell falls at the end. Without padding,
    // side 5 gives (5 - 3 + 2) / 2 = 2. A filter larger than an unpadded input gives less than 1,
    // which the callers refuse.
    const int out = same ? (in + stride - 1) / stride : (in - filter + stride) / stride;
    const int total = std::max((out - 1) * stride + filter - in, 0);
    return {out, same ? total / 2 : 0};
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) fail("cannot read " + file.string() + ": " + ec.message());
    // Checked before the buffer is allocated, so a wrong file cannot ask for an arbitrary amount
    // of memory.
    if (size > maxModelBytes) fail(file.string() + " is too large for a person model");
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        fail("cannot read " + file.string());
    return bytes;
}

}  // namespace

// Tensors keep the file's numbering, so the indices in ops, input, output and lastUse all refer to
// positions in tensors. Load must finish, checkShapes included, before run is called; after that
// the network is only read.
struct PersonMaskModel::Network {
    std::vector<Tensor> tensors;
    std::vector<Op> ops;
    std::vector<std::size_t> lastUse;  // per tensor: the last operator that reads it
    int input = -1;
    int output = -1;

    void load(const FlatFile& f);
    void checkShapes();
    void run(std::vector<std::vector<float>>& v) const;
};

// The order matters: operator codes and buffers are found first because operators and tensors
// refer to them by index, and all tensors are read before the operators, whose handling looks at
// constants. Numbers passed as field indices are positions in the format's tables.
void PersonMaskModel::Network::load(const FlatFile& f) {
    // The format's identifier stands at bytes 4 to 7, after the offset of the root table, so the
    // size has to be checked before the comparison.
    if (f.size() < 8 || std::memcmp(f.data() + 4, "TFL3", 4) != 0) fail("not a TensorFlow Lite model");
    const auto model = f.table(f.deref(0));

    // Operator codes: the builtin code is the larger of the old byte field and the newer int field.
    const auto codesVec = f.vectorField(model, 1, 4);
    std::vector<std::pair<int, std::string>> codes;
    for (std::uint32_t i = 0; i < codesVec.size; ++i) {
        const auto c = f.tableAt(codesVec, i);
        // Older files hold the code only in the byte field. Newer codes do not fit there and the
        // byte stays at 127, while the int field holds the real one: 40 and 0 give 40, 127 and 150
        // give 150.
        const int code = std::max<int>(f.scalar<std::int8_t>(c, 0, 0), f.scalar<std::int32_t>(c, 3, 0));
        codes.emplace_back(code, f.stringField(c, 1));
    }

    const auto buffers = f.vectorField(model, 4, 4);
    const auto subgraphs = f.vectorField(model, 2, 4);
    if (subgraphs.size < 1) fail("the model has no graph");
    // Only the first graph is read; further ones are ignored.
    const auto graph = f.tableAt(subgraphs, 0);

    const auto tensorVec = f.vectorField(graph, 0, 4);
    for (std::uint32_t i = 0; i < tensorVec.size; ++i) {
        const auto t = f.tableAt(tensorVec, i);
        Tensor tensor;
        const auto dims = f.intVector(t, 0);
        if (dims.size() > 4) fail("a tensor has more than four dimensions");
        std::int64_t count = 1;
        for (const auto d : dims) {
            if (d < 1 || d > maxSide) fail("a tensor has a side out of range");
            // The limit is tested after every factor, so count is at most 2^24 before a
            // multiplication and at most 2^36 after it, which cannot overflow.
            count *= d;
            if (count > maxTensorElements) fail("a tensor is too large");
        }
        tensor.dims.assign(dims.begin(), dims.end());
        tensor.type = f.scalar<std::int8_t>(t, 1, 0);
        if (tensor.type != float32 && tensor.type != float16 && tensor.type != int32)
            fail("a tensor has type " + std::to_string(tensor.type) + ", which is not supported");
        // Buffer 0 stands for no data by the format's convention and is accepted even when the
        // list of buffers is empty. A tensor whose buffer is missing or has no bytes stays
        // non-constant and must be produced by an operator or be the graph's input.
        const auto bufferIndex = f.scalar<std::uint32_t>(t, 2, 0);
        if (bufferIndex >= buffers.size && bufferIndex != 0) fail("a tensor names a missing buffer");
        if (bufferIndex > 0) {
            const auto data = f.vectorField(f.tableAt(buffers, bufferIndex), 0, 1);
            if (data.size > 0) {
                const std::size_t element = tensor.type == float16 ? 2 : 4;
                // An exact match is required before anything is resized, so the size of a constant
                // is backed by bytes really present in the file, and the copies below stay within
                // the list.
                if (data.size != static_cast<std::size_t>(count) * element)
                    fail("a constant's data has the wrong size");
                tensor.constant = true;
                if (tensor.type == int32) {
                    tensor.ints.resize(static_cast<std::size_t>(count));
                    std::memcpy(tensor.ints.data(), f.data() + data.pos, data.size);
                } else {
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

    // Accepts -1, the format's mark for an omitted optional input, so the callers that need a real
    // tensor also test for negative values.
    const auto checkIndex = [&](int t) {
        if (t < -1 || t >= static_cast<int>(tensors.size())) fail("an operator names a missing tensor");
        return t;
    };
    const auto inputs = f.intVector(graph, 1), outputs = f.intVector(graph, 2);
    if (inputs.size() != 1 || outputs.size() != 1) fail("the graph must have one input and one output");
    input = checkIndex(inputs[0]);
    output = checkIndex(outputs[0]);
    if (input < 0 || output < 0) fail("the graph's input or output is missing");

    const auto opVec = f.vectorField(graph, 3, 4);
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
        // Gives the default when the operator has no options table as well as when only the field
        // is missing. The type of the fallback also picks how many bytes are read, which is why
        // callers write std::int8_t{0} or std::int32_t{1} and not a plain number.
        const auto opt = [&](int index, auto fallback) {
            return options ? f.scalar<decltype(fallback)>(*options, index, fallback) : fallback;
        };
        // Pools and convolutions start their options with the padding and the two strides.
        const auto paddingAndStrides = [&] {
            // The stored value 0 means same padding, and it is also the default when the field is
            // missing.
            op.same = opt(0, std::int8_t{0}) == 0;
            op.strideW = opt(1, std::int32_t{1});
            op.strideH = opt(2, std::int32_t{1});
        };
        // `first` is the field of the dilation across; the one down follows it. The convolution
        // loops in run step through adjacent input cells, so any factor other than 1 would be
        // computed wrongly.
        const auto undilated = [&](int first) {
            if (opt(first, std::int32_t{1}) != 1 || opt(first + 1, std::int32_t{1}) != 1)
                fail("dilated convolutions are not supported");
        };
        switch (code) {
            case 6:  // DEQUANTIZE: half-float constants widened once, at load
                if (op.in.size() != 1 || op.in[0] < 0 || !tensors[op.in[0]].constant ||
                    tensors[op.in[0]].type != float16)
                    fail("only half-float constants can be dequantized");
                // The tensor loop has already widened the values, so they are copied and the
                // output becomes a constant itself. The continue keeps this operator out of ops,
                // so run has no case for it and later operators see an ordinary constant.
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
                op.kind = OpKind::averagePool;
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
                    // Axis 1 is the rows and axis 2 the columns in batch, row, column, channel
                    // order. Sorting accepts {2, 1} as well; axes counted from the end, such as
                    // {-3, -2}, are refused.
                    auto axes = tensors[op.in[1]].ints;
                    std::sort(axes.begin(), axes.end());
                    if (axes != std::vector<std::int32_t>{1, 2})
                        fail("only means over rows and columns are supported");
                }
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
                // Booleans are one byte in the format. The target size is not an option but the
                // second input, which checkShapes reads.
                op.alignCorners = opt(2, std::uint8_t{0}) != 0;
                op.halfPixelCentres = opt(3, std::uint8_t{0}) != 0;
                break;
            case 32: {
                if (custom != "Convolution2DTransposeBias")
                    fail("custom operator " + custom + " is not supported");
                op.kind = OpKind::transposeConvBias;
                // Its options are three 32-bit integers: the padding (1 same, 2 valid), the strides across
                // and down.
                const auto raw = f.vectorField(o, 5, 1);
                // The options of a custom operator are raw bytes and not a table, so there are no
                // defaults to fall back on, and all three integers must be present.
                if (raw.size < 12) fail("the transposed convolution has no options");
                const auto padding = f.read<std::int32_t>(raw.pos);
                op.same = padding != 2;
                op.strideW = f.read<std::int32_t>(raw.pos + 4);
                op.strideH = f.read<std::int32_t>(raw.pos + 8);
                break;
            }
            default:
                fail("operator " + std::to_string(code) + " is not supported");
        }
        // Tested here for every operator at once, including strides read from raw custom options.
        // Operators without strides or windows still have the default 1 and pass. Strides below 1
        // would break the divisions in windowOut.
        if (op.strideW < 1 || op.strideH < 1 || op.strideW > maxSide || op.strideH > maxSide)
            fail("operator " + std::to_string(code) + " has a stride out of range");
        if (op.filterW < 1 || op.filterH < 1 || op.filterW > maxSide || op.filterH > maxSide)
            fail("a pooling window is out of range");
        ops.push_back(std::move(op));
    }
    checkShapes();
}

/// Checks that every operator's inputs exist when it runs and that its output has the shape the operator
/// gives it, so that running the network never reads or writes outside a tensor.
void PersonMaskModel::Network::checkShapes() {
    std::vector<bool> ready(tensors.size(), false);
    // Constants have a value from the start. The graph's input is added below, and then each
    // operator's output in turn, so ready follows the order in which run will execute.
    for (std::size_t i = 0; i < tensors.size(); ++i) ready[i] = tensors[i].constant;
    // Accepts only a float tensor that the input or an earlier operator has filled, which makes
    // the file's operator order a checked precondition of run.
    const auto activation = [&](int t, const char* what) -> Shape {
        if (t < 0 || !ready[t] || tensors[t].constant || tensors[t].type != float32)
            fail(std::string("an operator's ") + what + " is not a computed picture");
        if (tensors[t].dims.size() == 4 && tensors[t].dims[0] != 1)
            fail("a tensor has a batch other than one");
        return tensors[t].shape();
    };
    // An int32 constant is refused because its data is in ints, while run reads values.
    const auto constant = [&](int t, const char* what) -> const Tensor& {
        if (t < 0 || !tensors[t].constant || tensors[t].type == int32)
            fail(std::string("an operator's ") + what + " is not a constant");
        return tensors[t];
    };
    const auto& in = tensors[input];
    // Three channels and a batch of one are what probabilities writes into the input buffer.
    if (in.constant || in.type != float32 || in.dims.size() != 4 || in.dims[0] != 1 || in.dims[3] != 3)
        fail("the input must be one RGB picture of floats");
    ready[input] = true;

    for (auto& op : ops) {
        if (op.in.empty()) fail("an operator has no input");
        const Shape a = activation(op.in[0], "input");
        // Operators that work element by element on one input leave this unchanged, as their
        // output has the input's shape.
        Shape out = a;
        switch (op.kind) {
            case OpKind::add:
            case OpKind::mul: {
                if (op.in.size() != 2) fail("an element-wise operator needs two inputs");
                const Shape b = tensors[op.in[1]].constant ? constant(op.in[1], "second input").shape()
                                                           : activation(op.in[1], "second input");
                // Sides match when they are equal or when one of them is 1, which is then
                // repeated: 64 by 64 by 16 with 1 by 1 by 16 gives 64 by 64 by 16 and applies one
                // value per channel, while 64 with 32 is refused.
                const auto side = [](int x, int y) {
                    if (x != y && x != 1 && y != 1) fail("element-wise inputs do not broadcast");
                    return std::max(x, y);
                };
                out = {side(a.h, b.h), side(a.w, b.w), side(a.c, b.c)};
                break;
            }
            case OpKind::mean:
                if (tensors[op.in[0]].dims.size() != 4) fail("a mean needs a picture");
                // A mean over rows and columns is an average pool whose window is the whole
                // picture: without padding, windowOut gives (h - h + 1) / 1 = 1 on each side.
                // Filling in the window here lets it share the pooling check below and the pooling
                // loop in run.
                op.same = false;
                op.filterH = a.h;
                op.filterW = a.w;
                op.strideH = op.strideW = 1;
                [[fallthrough]];
            case OpKind::averagePool: {
                const auto [oh, pt] = windowOut(a.h, op.filterH, op.strideH, op.same);
                const auto [ow, pl] = windowOut(a.w, op.filterW, op.strideW, op.same);
                if (oh < 1 || ow < 1) fail("a pooling window is larger than its input");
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
                // Weights are stored as output, row, column, input for a plain convolution and as
                // 1, row, column, output for a depthwise one, so the filter's sides are at the
                // same places in both.
                op.filterH = w.dims[1];
                op.filterW = w.dims[2];
                int channels;
                if (op.kind == OpKind::conv) {
                    if (w.dims[3] != a.c) fail("convolution weights do not fit their input");
                    channels = w.dims[0];
                    // Stored as output, row, column, input; reordered so that the innermost loop runs over
                    // the outputs, which the compiler vectorises.
                    const int kh = w.dims[1], kw = w.dims[2], ic = w.dims[3];
                    // Only plain convolutions get this copy, and run reads it instead of the
                    // tensor's own values. With a 1 by 1 filter, 2 inputs and 3 outputs, the
                    // weight of output 1 and input 0 moves from index 1 · 2 + 0 = 2 to index 0 · 3
                    // + 1 = 1.
                    op.weights.resize(w.values.size());
                    for (int o = 0; o < channels; ++o)
                        for (int y = 0; y < kh; ++y)
                            for (int x = 0; x < kw; ++x)
                                for (int i = 0; i < ic; ++i)
                                    op.weights[((static_cast<std::size_t>(y) * kw + x) * ic + i) * channels +
                                               o] =
                                        w.values[((static_cast<std::size_t>(o) * kh + y) * kw + x) * ic + i];
                } else {
                    // Each input channel yields `multiplier` outputs, so 8 channels with a
                    // multiplier of 2 need 16 in the last dimension.
                    if (w.dims[0] != 1 || op.multiplier < 1 || w.dims[3] != a.c * op.multiplier)
                        fail("depthwise weights do not fit their input");
                    channels = w.dims[3];
                }
                // The bias may be absent from the list or given as -1; run makes the same test
                // before it reads one.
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
                // The reverse of windowOut: height 64 with stride 2 gives 128 with same padding. A
                // filter of 4 would spread over 63 · 2 + 4 = 130 rows, so the surplus of 2 is cut
                // with 1 row in front. Without padding the output keeps the full spread and
                // nothing is cut.
                const int oh = op.same ? a.h * op.strideH : (a.h - 1) * op.strideH + op.filterH;
                const int ow = op.same ? a.w * op.strideW : (a.w - 1) * op.strideW + op.filterW;
                op.padTop = std::max((a.h - 1) * op.strideH + op.filterH - oh, 0) / 2;
                op.padLeft = std::max((a.w - 1) * op.strideW + op.filterW - ow, 0) / 2;
                out = {oh, ow, w.dims[0]};
                break;
            }
            case OpKind::resizeBilinear: {
                // Only int32 constants fill ints, so two entries there also prove the type. They
                // are the height and then the width.
                if (op.in.size() != 2 || op.in[1] < 0 || !tensors[op.in[1]].constant ||
                    tensors[op.in[1]].ints.size() != 2)
                    fail("a resize needs a constant size");
                const auto& size = tensors[op.in[1]].ints;
                if (size[0] < 1 || size[1] < 1 || size[0] > maxSide || size[1] > maxSide)
                    fail("a resize's size is out of range");
                out = {size[0], size[1], a.c};
                break;
            }
            case OpKind::logistic:
            case OpKind::relu:
            case OpKind::relu6:
            case OpKind::hardSwish:
                break;
        }
        auto& result = tensors[op.out];
        // Each tensor is written at most once, and never a constant or the graph's input. This
        // keeps an operator's output apart from its inputs and lets run recycle a buffer after its
        // last reader.
        if (ready[op.out]) fail("an operator writes a tensor that already has a value");
        // The shape declared in the file has to equal the computed one, because run sizes its
        // buffers and loops from the declared shapes.
        if (result.constant || result.type != float32 || result.shape() != out ||
            (result.dims.size() == 4 && result.dims[0] != 1))
            fail("an operator's output does not have the shape it computes");
        if (out.count() > static_cast<std::size_t>(maxTensorElements)) fail("a tensor is too large");
        ready[op.out] = true;
    }
    lastUse.assign(tensors.size(), 0);
    // Going forwards, a later reader overwrites an earlier one, so the last one remains. A tensor
    // that nothing reads keeps 0, which does no harm because run looks up only the inputs of the
    // operator it has just run.
    for (std::size_t i = 0; i < ops.size(); ++i)
        for (const int t : ops[i].in)
            if (t >= 0) lastUse[t] = i;
    const auto& o = tensors[output];
    // One channel at the input's size lets mask treat the result as a picture of h by w floats
    // without any conversion.
    if (!ready[output] || o.constant || o.shape().c != 1 || o.shape().h != in.shape().h ||
        o.shape().w != in.shape().w)
        fail("the output must be one probability per input pixel");
}

// v holds one buffer per tensor, and the caller fills the input's before the call. Afterwards only
// the output's buffer is meant to be read, since others may have been passed on and overwritten,
// the input's included. All changing state is in v and in locals, so concurrent runs need a
// separate v each.
void PersonMaskModel::Network::run(std::vector<std::vector<float>>& v) const {
    // Constants are read from the shared network and everything else from this run's buffers.
    // Constants therefore have no entry in v and never reach the spare list.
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
        auto& out = v[op.out];
        // A recycled buffer still holds old numbers, and resize clears only the elements it adds.
        // An operator added here must therefore set each output element before accumulating into
        // it.
        if (!spare.empty()) {
            out = std::move(spare.back());
            spare.pop_back();
        }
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
                        // An input whose side is 1 stays at index 0 along that side, which is how
                        // broadcasting is carried out. For a second input of 1 by 1 by 16, yp is y
                        // at every pixel and only the channel changes.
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
            case OpKind::mean:
                for (int oy = 0; oy < s.h; ++oy)
                    for (int ox = 0; ox < s.w; ++ox) {
                        float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * s.c;
                        std::fill(o, o + s.c, 0.0f);
                        int n = 0;
                        // Cells in the padding are skipped and not counted, so the average is over
                        // real pixels only: a 3 by 3 window centred on a corner pixel covers 4 of
                        // them and divides by 4, not by 9.
                        for (int ky = 0; ky < op.filterH; ++ky) {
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
                        for (int c = 0; c < s.c; ++c) o[c] = activate(n ? o[c] / n : 0.0f, op.activation);
                    }
                break;
            case OpKind::conv: {
                // These are the weights as reordered in checkShapes, with the output index running
                // fastest; the tensor's own values have a different order.
                const float* w = op.weights.data();
                const float* bias = op.in.size() > 2 && op.in[2] >= 0 ? data(op.in[2]) : nullptr;
                const int kh = op.filterH, kw = op.filterW, ic = a.c, oc = s.c;
                for (int oy = 0; oy < s.h; ++oy)
                    for (int ox = 0; ox < s.w; ++ox) {
                        float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * oc;
                        for (int k = 0; k < oc; ++k) o[k] = bias ? bias[k] : 0.0f;
                        for (int ky = 0; ky < kh; ++ky) {
                            // The input row under filter row ky. Rows and columns that fall in the
                            // padding are skipped, which equals padding with zeros.
                            const int iy = oy * op.strideH + ky - op.padTop;
                            if (iy < 0 || iy >= a.h) continue;
                            for (int kx = 0; kx < kw; ++kx) {
                                const int ix = ox * op.strideW + kx - op.padLeft;
                                if (ix < 0 || ix >= a.w) continue;
                                const float* p = x + (static_cast<std::size_t>(iy) * a.w + ix) * ic;
                                const float* q = w + (static_cast<std::size_t>(ky) * kw + kx) * ic * oc;
                                // One input value is multiplied into all outputs at once, so the
                                // innermost loop walks o and qc in step through adjacent memory.
                                for (int c = 0; c < ic; ++c) {
                                    const float v = p[c];
                                    const float* qc = q + static_cast<std::size_t>(c) * oc;
                                    for (int k = 0; k < oc; ++k) o[k] += v * qc[k];
                                }
                            }
                        }
                        for (int k = 0; k < oc; ++k) o[k] = activate(o[k], op.activation);
                    }
                break;
            }
            case OpKind::depthwiseConv: {
                // Taken straight from the tensor: the stored order already has the output channel
                // last, which is what the inner loop needs.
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
                                const float* q = w + (static_cast<std::size_t>(ky) * op.filterW + kx) * s.c;
                                // Output c is fed by input channel c / m: with m = 2, outputs 0
                                // and 1 come from input 0, and outputs 2 and 3 from input 1. The
                                // case m = 1 gives the same result without a division for each
                                // element.
                                if (m == 1)
                                    for (int c = 0; c < s.c; ++c) o[c] += p[c] * q[c];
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
                // Here each input pixel adds into several output pixels, so the whole output must
                // hold its bias before the first addition. Setting it pixel by pixel inside the
                // loops would wipe out earlier contributions.
                for (std::size_t p = 0; p < s.count(); ++p) out[p] = bias[p % s.c];
                for (int iy = 0; iy < a.h; ++iy)
                    for (int ix = 0; ix < a.w; ++ix) {
                        const float* p = x + (static_cast<std::size_t>(iy) * a.w + ix) * a.c;
                        for (int ky = 0; ky < op.filterH; ++ky) {
                            // The convolution's index formula with input and output swapped. With
                            // stride 2, filter 3 and no padding, input row 0 adds to output rows 0
                            // to 2 and input row 1 to rows 2 to 4, so row 2 gets both. What lands
                            // outside the output is the surplus that padding cuts off.
                            const int oy = iy * op.strideH + ky - op.padTop;
                            if (oy < 0 || oy >= s.h) continue;
                            for (int kx = 0; kx < op.filterW; ++kx) {
                                const int ox = ix * op.strideW + kx - op.padLeft;
                                if (ox < 0 || ox >= s.w) continue;
                                float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * s.c;
                                for (int oc = 0; oc < s.c; ++oc) {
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
                    // The test for outSide avoids dividing by zero when the output has a single
                    // row or column.
                    const float scale = op.alignCorners && outSide > 1 ? float(in - 1) / float(outSide - 1)
                                                                       : float(in) / float(outSide);
                    const float src = op.halfPixelCentres ? (o + 0.5f) * scale - 0.5f : o * scale;
                    const float fl = std::floor(src);
                    // Clamping repeats the edge pixels. From side 2 to side 4 with half-pixel
                    // centres, output 1 samples at 1.5 · 0.5 - 0.5 = 0.25, between pixels 0 and 1
                    // with weight 0.25. Output 0 samples at -0.25, where both indices become 0 and
                    // the weight no longer matters.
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
                        const float* p00 = x + (static_cast<std::size_t>(y0) * a.w + x0) * a.c;
                        const float* p01 = x + (static_cast<std::size_t>(y0) * a.w + x1) * a.c;
                        const float* p10 = x + (static_cast<std::size_t>(y1) * a.w + x0) * a.c;
                        const float* p11 = x + (static_cast<std::size_t>(y1) * a.w + x1) * a.c;
                        float* o = out.data() + (static_cast<std::size_t>(oy) * s.w + ox) * s.c;
                        for (int c = 0; c < s.c; ++c) {
                            // Blends along the two rows first and then between them, for each
                            // channel.
                            const float top = p00[c] + (p01[c] - p00[c]) * fx;
                            const float bottom = p10[c] + (p11[c] - p10[c]) * fx;
                            o[c] = top + (bottom - top) * fy;
                        }
                    }
                }
                break;
            }
            case OpKind::logistic:
                // Maps any number to between 0 and 1, with 0 going to 0.5, the level at which mask
                // counts a pixel as a person.
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-x[i]));
                break;
            case OpKind::relu:
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::max(x[i], 0.0f);
                break;
            case OpKind::relu6:
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::clamp(x[i], 0.0f, 6.0f);
                break;
            // Zero up to -3, the input itself from 3 on, and a smooth curve between: an input of 1
            // gives 1 · 4 / 6, about 0.67.
            case OpKind::hardSwish:
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = x[i] * std::clamp(x[i] + 3.0f, 0.0f, 6.0f) / 6.0f;
                break;
        }
        // Buffers are released only after the operator has finished, so its output cannot share
        // memory with an input that is still being read. The graph's output is kept for the
        // caller. The test for an empty buffer covers a tensor listed twice by one operator, whose
        // buffer is already gone the second time, and clear makes the moved-from vector certainly
        // empty for that test.
        for (const int t : op.in)
            if (t >= 0 && !tensors[t].constant && t != output && lastUse[t] == index && !v[t].empty()) {
                spare.push_back(std::move(v[t]));
                v[t].clear();
            }
    }
}

PersonMaskModel::PersonMaskModel(std::unique_ptr<Network> network) : network_(std::move(network)) {}
// Defined here because destroying the unique_ptr needs the complete Network type.
PersonMaskModel::~PersonMaskModel() = default;

// Throws when the file cannot be read or the network is not supported, so a returned model is one
// that passed checkShapes. The file's bytes are released at the end of the load statement, since
// tensors and operators hold copies. The result is shared as const, so one model can serve many
// callers.
std::shared_ptr<const PersonMaskModel> PersonMaskModel::load(const std::filesystem::path& file) {
    auto network = std::make_unique<Network>();
    network->load(FlatFile(readFile(file)));
    return std::shared_ptr<const PersonMaskModel>(new PersonMaskModel(std::move(network)));
}

std::filesystem::path PersonMaskModel::defaultFolder() { return DataFolder::file("models"); }

// The size comes from the model file, not from a constant, so callers have to ask for it before
// preparing an input.
int PersonMaskModel::inputWidth() const {
    return network_->tensors[network_->input].shape().w;
}
int PersonMaskModel::inputHeight() const {
    return network_->tensors[network_->input].shape().h;
}

// Takes a picture of exactly the network's input size and gives one value per pixel, row by row
// from the top. The buffers are made anew for each call, which keeps calls on the same model
// independent of each other.
std::vector<float> PersonMaskModel::probabilities(const Bitmap& input) const {
    const int w = inputWidth(), h = inputHeight();
    if (input.width != w || input.height != h || input.rgba.size() != static_cast<std::size_t>(w) * h * 4)
        throw PersonMaskError("person model: the picture is not of the network's input size");
    std::vector<std::vector<float>> values(network_->tensors.size());
    auto& in = values[network_->input];
    in.resize(static_cast<std::size_t>(w) * h * 3);
    // Drops the alpha byte and scales the colours from 0..255 to 0..1, so 51 becomes 0.2. The sRGB
    // values are passed on without being made linear.
    for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p)
        for (int c = 0; c < 3; ++c) in[p * 3 + c] = input.rgba[p * 4 + c] / 255.0f;
    network_->run(values);
    return std::move(values[network_->output]);
}

std::optional<PersonMask::Mask> PersonMaskModel::mask(const Bitmap& picture) const {
    // The byte count is checked because the matrix below only wraps the pointer and takes the size
    // on faith.
    if (picture.empty() ||
        picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
        throw PersonMaskError("person model: the picture is empty or broken");
    const int w = inputWidth(), h = inputHeight();
    // Wraps the picture's pixels without copying them. The constructor wants a pointer to
    // non-const data, hence the cast, but the resize only reads from this matrix.
    const cv::Mat source(picture.height, picture.width, CV_8UC4,
                         const_cast<std::uint8_t*>(picture.rgba.data()));
    Bitmap input(w, h);
    // The resize writes into input's own bytes only because this matrix already has the size and
    // type it is asked for. With any mismatch OpenCV would allocate a new matrix and input would
    // stay as it was constructed.
    cv::Mat resized(h, w, CV_8UC4, input.rgba.data());
    const bool shrinking = picture.width >= w && picture.height >= h;
    // Both sides are stretched independently, so the proportions may change; the resize back to
    // the picture's size undoes that. Area averaging takes in all source pixels when both sides
    // shrink, and linear interpolation is used as soon as one side has to grow.
    cv::resize(source, resized, cv::Size(w, h), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);

    std::vector<float> probability = probabilities(input);
    // Counts the pixels at 0.5 or more at the network's size, so the decision that nobody is there
    // does not depend on the picture's size. If the minimum share were 0.01, an input of 256 by
    // 256 would need 656 such pixels.
    const auto people =
        std::count_if(probability.begin(), probability.end(), [](float p) { return p >= 0.5f; });
    if (static_cast<double>(people) < minimumPersonShare * static_cast<double>(probability.size()))
        return std::nullopt;

    // Wraps the vector's memory, so probability has to stay alive and unchanged until the resize
    // below is done.
    const cv::Mat small(h, w, CV_32F, probability.data());
    cv::Mat full;
    cv::resize(small, full, cv::Size(picture.width, picture.height), 0, 0, cv::INTER_LINEAR);
    Mask mask;
    mask.width = picture.width;
    mask.height = picture.height;
    mask.values.resize(static_cast<std::size_t>(picture.width) * picture.height);
    // Wraps the mask's bytes in the same way: size and type match, so convertTo fills mask.values
    // directly. The conversion multiplies by 255, rounds and limits the result to 0..255, so 0.2
    // becomes 51 and soft edges survive as values in between.
    cv::Mat out(picture.height, picture.width, CV_8U, mask.values.data());
    full.convertTo(out, CV_8U, 255.0);
    return mask;
}

}  // namespace kestrune
