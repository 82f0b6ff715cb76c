/*
 * Wraps a loaded graph behind a read-only interface. Loading parses the file's bytes into a graph
 * and hands it to the network; the accessors and each run then only read that graph, while a run
 * keeps its tensor values in a local vector.
 */
#include "KestruneCore/network/NeuralNetwork.h"

#include <utility>

#include "KestruneCore/network/FlatFile.h"
#include "KestruneCore/network/NetworkGraph.h"

namespace kestrune {

using namespace network;

NeuralNetwork::NeuralNetwork(std::unique_ptr<Graph> graph) : graph_(std::move(graph)) {}
// Defined here, where Graph is a complete type, because unique_ptr needs that to delete it.
NeuralNetwork::~NeuralNetwork() = default;

std::shared_ptr<const NeuralNetwork> NeuralNetwork::load(const std::filesystem::path& file) {
    auto graph = std::make_unique<Graph>();
    graph->load(FlatFile(readFile(file)));
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<const NeuralNetwork>(new NeuralNetwork(std::move(graph)));
}

const std::vector<int>& NeuralNetwork::inputDims() const {
    return graph_->tensors[graph_->input].dims;
}

std::size_t NeuralNetwork::outputCount() const {
    return graph_->outputs.size();
}

const std::vector<int>& NeuralNetwork::outputDims(std::size_t output) const {
    // An output number past the end makes at() throw std::out_of_range, not NeuralNetworkError.
    return graph_->tensors[graph_->outputs.at(output)].dims;
}

const std::string& NeuralNetwork::outputName(std::size_t output) const {
    return graph_->tensors[graph_->outputs.at(output)].name;
}

std::vector<std::vector<float>> NeuralNetwork::run(std::vector<float> input) const {
    const auto& in = graph_->tensors[graph_->input];
    if (input.size() != in.shape().count()) fail("the input does not have the network's size");
    // One slot per tensor, indexed by tensor number; only the input's is filled before the graph
    // runs.
    std::vector<std::vector<float>> values(graph_->tensors.size());
    values[graph_->input] = std::move(input);
    graph_->run(values);
    std::vector<std::vector<float>> result;
    result.reserve(graph_->outputs.size());
    for (const int o : graph_->outputs) result.push_back(std::move(values[o]));
    return result;
}

}  // namespace kestrune
