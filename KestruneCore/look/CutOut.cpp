#include "KestruneCore/look/CutOut.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/PersonMasker.h"

namespace kestrune {

namespace {

/// The widest dilation run on a mask, in mask pixels (a radius from an extreme render scale stays bounded).
constexpr int maxDilation = 256;

Image maskImage(const PersonMask::Mask& mask, const ImageRect& extent) {
    return Image::fromMask(mask.width, mask.height, mask.values.data(), static_cast<std::size_t>(mask.width))
        .scaled(extent.width / mask.width, extent.height / mask.height)
        .translated(extent.x, extent.y);
}

/// The mask grown by `radius` mask pixels: the largest value within a disc of that radius, as a
/// morphological maximum.
PersonMask::Mask dilated(const PersonMask::Mask& mask, double radius) {
    const int r = std::clamp(static_cast<int>(std::lround(radius)), 0, maxDilation);
    if (r == 0) return mask;
    PersonMask::Mask out = mask;
    const cv::Mat in(mask.height, mask.width, CV_8U, const_cast<std::uint8_t*>(mask.values.data()));
    cv::Mat result(out.height, out.width, CV_8U, out.values.data());
    const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
    cv::dilate(in, result, disc, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

}  // namespace

Image personCutOut(const Image& frame, const Image& mask) {
    return blendWithMask(frame, mask);
}

Image personInFront(const Image& frame, const Image& mask, const Image& background) {
    return personCutOut(frame, mask).composited(background);
}

Image stickerOutline(const Image& picture, double scale, const SubjectMask* subjects, ImageContext& context) {
    const ImageRect e = picture.extent();
    if (!subjects || e.isEmpty() || e.isInfinite() || !std::isfinite(scale) || scale <= 0) return picture;
    std::optional<SubjectMask::Mask> mask;
    try {
        const ImageRect s = PersonMasker::segmentationExtent(e);
        const double k = s.width / e.width;
        const Bitmap small = context.renderBitmap(picture.translated(-e.x, -e.y).scaled(k, k), s.integral(),
                                                  ColourSpace::sRGB);
        mask = subjects->mask(small);
    } catch (const std::exception&) {
        return picture;
    }
    if (!mask || mask->width <= 0 || mask->height <= 0 ||
        mask->values.size() != static_cast<std::size_t>(mask->width) * mask->height)
        return picture;

    const Image m = maskImage(*mask, e);
    // The border is grown on the mask's own pixels: 10·s output pixels are 10·s × (mask width ÷ width) there.
    const Image d = maskImage(dilated(*mask, 10 * scale * mask->width / e.width), e).cropped(e);
    const Image outline = blendWithMask(Image::colour(ImageColour::white()).cropped(e), d);
    const Image shadow = blendWithMask(Image::colour(ImageColour::linear(0, 0, 0, 0.4)).cropped(e), d)
                             .translated(6 * scale, -10 * scale)
                             .gaussianBlurred(10 * scale);
    const Image subject = blendWithMask(picture, m);
    return subject.composited(outline.composited(shadow)).cropped(e.insetBy(-30 * scale, -30 * scale));
}

}  // namespace kestrune
