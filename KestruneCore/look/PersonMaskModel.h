#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "KestruneCore/look/PersonMask.h"

namespace kestrune {

/// One person segmentation network: MediaPipe's selfie segmentation (the general model takes 256 × 256
/// RGB, the landscape one 256 × 144, and both give a person probability per input pixel; Apache-2.0, from
/// npm's @mediapipe/selfie_segmentation, which scripts/setup fetches at a pinned version and checks), run on
/// the processor by a small interpreter of the TensorFlow Lite operators that such networks use: 2-D and
/// depthwise convolutions, average pooling, element-wise add and multiply with broadcasting, ReLU, ReLU6,
/// hard swish, the logistic function, bilinear resizing, half-float constants and MediaPipe's transposed
/// convolution with bias. A file that needs anything else is refused when it is loaded.
///
/// The picture is resized to the network's input (area averaging), given as RGB in 0…1, and the
/// probabilities come back bilinearly resized to the picture's size as coverage 0…255. A picture in which
/// fewer than `minimumPersonShare` of the network's output pixels reach probability 0.5 shows no person.
/// The network was trained on people in front of a camera and also marks the salient foreground of a
/// close-up that shows nobody (a cup of coffee filmed from above gets a fifth to a half of its picture), so
/// "no person" is certain only for pictures without a strong foreground; callers ask only where a cut-out is
/// wanted.
class PersonMaskModel final : public PersonMask {
public:
    static constexpr double minimumPersonShare = 0.004;

    /// Loads and checks the network in `file`. Throws PersonMaskError when the file cannot be read, is not a
    /// TensorFlow Lite model, or holds an operator, type or shape this interpreter does not run.
    static std::shared_ptr<const PersonMaskModel> load(const std::filesystem::path& file);
    /// The folder of the model files: `models` of the program's data folder (DataFolder; in the build tree a
    /// link to build/models of the source tree, where scripts/setup puts them).
    static std::filesystem::path defaultFolder();
    /// The file names of the general and the landscape network in that folder.
    static constexpr const char* generalFile = "selfie_segmentation.tflite";
    static constexpr const char* landscapeFile = "selfie_segmentation_landscape.tflite";

    ~PersonMaskModel() override;

    std::optional<Mask> mask(const Bitmap& picture) const override;

    /// The network's output for a picture already at its input size: person probabilities 0…1, rows top to
    /// bottom. Throws PersonMaskError when the picture is not of the input size.
    std::vector<float> probabilities(const Bitmap& input) const;

    int inputWidth() const;
    int inputHeight() const;

    struct Network;

private:
    explicit PersonMaskModel(std::unique_ptr<Network> network);
    std::unique_ptr<Network> network_;
};

}  // namespace kestrune
