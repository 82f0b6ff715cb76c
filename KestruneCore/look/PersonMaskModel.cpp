#include "KestruneCore/look/PersonMaskModel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "KestruneCore/platform/DataFolder.h"
#include "KestruneCore/network/NeuralNetwork.h"

namespace kestrune {

PersonMaskModel::PersonMaskModel(std::shared_ptr<const NeuralNetwork> network)
    : network_(std::move(network)) {}
PersonMaskModel::~PersonMaskModel() = default;

std::shared_ptr<const PersonMaskModel> PersonMaskModel::load(const std::filesystem::path& file) {
    std::shared_ptr<const NeuralNetwork> network;
    try {
        network = NeuralNetwork::load(file);
    } catch (const NeuralNetworkError& e) {
        throw PersonMaskError(std::string("person model: ") + e.what());
    }
    const auto& in = network->inputDims();
    const auto& out = network->outputDims(0);
    std::size_t count = 1;
    for (const int d : out) count *= static_cast<std::size_t>(d);
    if (in[3] != 3 || network->outputCount() != 1 ||
        count != static_cast<std::size_t>(network->inputWidth()) * network->inputHeight() ||
        (out.size() >= 3 && (out[out.size() - 1] != 1 || out[out.size() - 2] != network->inputWidth())))
        throw PersonMaskError("person model: the output must be one probability per input pixel");
    return std::shared_ptr<const PersonMaskModel>(new PersonMaskModel(std::move(network)));
}

std::filesystem::path PersonMaskModel::defaultFolder() { return DataFolder::file("models"); }

int PersonMaskModel::inputWidth() const {
    return network_->inputWidth();
}
int PersonMaskModel::inputHeight() const {
    return network_->inputHeight();
}

std::vector<float> PersonMaskModel::probabilities(const Bitmap& input) const {
    const int w = inputWidth(), h = inputHeight();
    if (input.width != w || input.height != h || input.rgba.size() != static_cast<std::size_t>(w) * h * 4)
        throw PersonMaskError("person model: the picture is not of the network's input size");
    std::vector<float> in(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p)
        for (int c = 0; c < 3; ++c) in[p * 3 + c] = input.rgba[p * 4 + c] / 255.0f;
    try {
        return std::move(network_->run(std::move(in)).front());
    } catch (const NeuralNetworkError& e) {
        throw PersonMaskError(std::string("person model: ") + e.what());
    }
}

std::optional<PersonMask::Mask> PersonMaskModel::mask(const Bitmap& picture) const {
    if (picture.empty() ||
        picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
        throw PersonMaskError("person model: the picture is empty or broken");
    const int w = inputWidth(), h = inputHeight();
    const cv::Mat source(picture.height, picture.width, CV_8UC4,
                         const_cast<std::uint8_t*>(picture.rgba.data()));
    Bitmap input(w, h);
    cv::Mat resized(h, w, CV_8UC4, input.rgba.data());
    const bool shrinking = picture.width >= w && picture.height >= h;
    cv::resize(source, resized, cv::Size(w, h), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);

    std::vector<float> probability = probabilities(input);
    const auto people =
        std::count_if(probability.begin(), probability.end(), [](float p) { return p >= 0.5f; });
    if (static_cast<double>(people) < minimumPersonShare * static_cast<double>(probability.size()))
        return std::nullopt;

    const cv::Mat small(h, w, CV_32F, probability.data());
    cv::Mat full;
    cv::resize(small, full, cv::Size(picture.width, picture.height), 0, 0, cv::INTER_LINEAR);
    Mask mask;
    mask.width = picture.width;
    mask.height = picture.height;
    mask.values.resize(static_cast<std::size_t>(picture.width) * picture.height);
    cv::Mat out(picture.height, picture.width, CV_8U, mask.values.data());
    full.convertTo(out, CV_8U, 255.0);
    return mask;
}

}  // namespace kestrune
