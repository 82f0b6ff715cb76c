#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/look/PersonMask.h"

namespace kestrune {

struct PersonMaskerReport;

/// The renderer's person mask of a frame: the frame is rendered at most 720 pixels on its longer side
/// (never enlarged), segmented by a PersonMask engine, and the engine's mask is stretched back over the
/// frame's extent and feathered with a Gaussian of sigma 1.2 × width ÷ 1080. The mask is computed anew on
/// every call (keeping masks between frames is the callers' business); only the engine is kept.
///
/// Nothing is thrown: a segmentation that fails writes "person segmentation: " and the reason to standard
/// error and gives no mask, as does a frame without a person; callers then draw without a cut-out. With the
/// environment variable KV_TRACE set, each mask found writes "person mask WxH from (x, y, w, h)", the
/// engine's mask size and the extent it was computed on. One masker may serve several threads at once.
class PersonMasker {
public:
    static constexpr double maxSegmentationSide = 720;

    /// A masker on `engine`; without one, every frame has no mask.
    explicit PersonMasker(std::shared_ptr<const PersonMask> engine);

    /// The masker of the program's networks (PersonMaskSelfie::shared()), loaded once per process and
    /// shared. When they cannot be loaded, the masker gives no masks; the loader has written the reason once,
    /// naming the file, and the masker says nothing more.
    static const PersonMasker& shared();

    /// The mask of the people in `frame` over the frame's extent, white where a person is, rendered with
    /// `context`; none when there is none, when the segmentation fails, or when the frame's extent is empty
    /// or infinite.
    std::optional<Image> personMask(const Image& frame, ImageContext& context) const;

    /// The extent that a frame of extent `extent` is segmented at: origin (0, 0), each side times
    /// k = min(720 ÷ longer side, 1).
    static ImageRect segmentationExtent(const ImageRect& extent);

    /// The trace line's form of a rectangle: "(0.0, 0.0, 720.0, 405.0)".
    static std::string traceRect(const ImageRect& rect);

private:
    PersonMasker(std::shared_ptr<const PersonMask> engine, std::string unavailable, bool reported);

    std::shared_ptr<const PersonMask> engine_;
    std::string unavailable_;                     // why there is no engine, reported once
    std::shared_ptr<PersonMaskerReport> report_;  // whether that was reported
};

}  // namespace kestrune
