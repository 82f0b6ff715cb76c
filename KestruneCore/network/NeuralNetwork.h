#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {

/// Why a network could not be loaded or run: a file that is missing or broken, that asks for an operation,
/// type or shape the interpreter does not run, or an input of the wrong size.
class NeuralNetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A TensorFlow Lite network of floats, run on the processor by a small interpreter of the operators that
/// the program's vision networks use: 2-D and depthwise convolutions, average and max pooling, means over
/// rows and columns, element-wise add and multiply with broadcasting, ReLU, ReLU6, hard swish, the logistic
/// function, bilinear resizing, zero padding, reshaping, concatenation, half-float constants and MediaPipe's
/// transposed convolution with bias. A file that needs anything else is refused when it is loaded, and
/// every operator's shapes are checked then, so running a loaded network never reads or writes outside a
/// tensor.
///
/// The network takes one picture (a batch of one, height × width × channels, rows top to bottom) and gives
/// one or more outputs, each as its elements in row-major order. A loaded network is immutable, so one may
/// serve several threads at once.
class NeuralNetwork {
public:
    /// Loads and checks the network in `file`. Throws NeuralNetworkError.
    static std::shared_ptr<const NeuralNetwork> load(const std::filesystem::path& file);

    ~NeuralNetwork();

    /// The input's dimensions: 1, height, width, channels.
    const std::vector<int>& inputDims() const;
    int inputHeight() const { return inputDims()[1]; }
    int inputWidth() const { return inputDims()[2]; }
    int inputChannels() const { return inputDims()[3]; }

    /// The graph's outputs in the model's order: their dimensions and names.
    std::size_t outputCount() const;
    const std::vector<int>& outputDims(std::size_t output) const;
    const std::string& outputName(std::size_t output) const;

    /// Runs the network on `input` (height × width × channels floats, channels innermost) and gives every
    /// output. Throws NeuralNetworkError when the input has the wrong size.
    std::vector<std::vector<float>> run(std::vector<float> input) const;

    struct Graph;

private:
    explicit NeuralNetwork(std::unique_ptr<Graph> graph);
    std::unique_ptr<Graph> graph_;
};

}  // namespace kestrune
