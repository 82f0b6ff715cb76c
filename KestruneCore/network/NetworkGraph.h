#pragma once

// The inside of a loaded network: its tensors and operators, read from the model file, checked, and run.
// Only the network's own files include this.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "KestruneCore/network/NeuralNetwork.h"

namespace kestrune {

class FlatFile;

namespace network {

constexpr std::uintmax_t maxModelBytes = 64u << 20;
constexpr std::int64_t maxTensorElements = 1 << 24;
constexpr int maxSide = 4096;
constexpr std::size_t maxOps = 4096;

[[noreturn]] inline void fail(const std::string& what) {
    throw NeuralNetworkError(what);
}

enum class OpKind {
    add,
    averagePool,
    maxPool,
    mean,
    concatenation,
    conv,
    depthwiseConv,
    logistic,
    mul,
    relu,
    relu6,
    pad,
    reshape,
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

enum TensorType { float32 = 0, float16 = 1, int32 = 2 };

struct Tensor {
    std::vector<int> dims;
    std::string name;
    int type = float32;
    bool constant = false;
    std::vector<float> values;       // float constants (half floats widened)
    std::vector<std::int32_t> ints;  // int32 constants
    Shape shape() const {
        std::array<int, 4> d{1, 1, 1, 1};
        for (std::size_t i = 0; i < dims.size(); ++i) d[4 - dims.size() + i] = dims[i];
        return {d[1], d[2], d[3]};
    }
};

struct Op {
    OpKind kind{};
    std::vector<int> in;
    int out = -1;
    Activation activation = Activation::none;
    bool same = true;
    int strideW = 1, strideH = 1, filterW = 1, filterH = 1, multiplier = 1;
    bool alignCorners = false, halfPixelCentres = false;
    int padTop = 0, padLeft = 0;  // worked out from the shapes at load
    int padFront = 0;             // a zero padding's channels before the input's
    int axis = 0;                 // a concatenation's axis, counted from the outermost
    std::vector<float>
        weights;  // a convolution's weights reordered at load: filter row, column, input, output
};

/// The bytes of a model file, refused when it is missing or too large.
std::vector<std::uint8_t> readFile(const std::filesystem::path& file);

}  // namespace network

struct NeuralNetwork::Graph {
    std::vector<network::Tensor> tensors;
    std::vector<network::Op> ops;
    std::vector<std::size_t> lastUse;  // per tensor: the last operator that reads it
    int input = -1;
    std::vector<int> outputs;

    void load(const FlatFile& f);
    void checkShapes();
    void run(std::vector<std::vector<float>>& v) const;
};

}  // namespace kestrune
