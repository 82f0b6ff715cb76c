/*
 * Draws one finished frame of the edit at a given time and scale as a bitmap. The source pictures
 * are read first, then the stills and pictures before cuts are prepared, the scene is composed,
 * and the captured graphics and any running transition are added last. One walk over the
 * timeline's reads serves both drawing and reading ahead, so both ask for the same pictures at the
 * same sizes.
 */
#include <cmath>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/DecodedFrames.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune {

// A missing hook, no picture and an empty picture all count as no graphics. A picture whose byte
// count does not fit its size throws instead, as later steps index its pixels by width and height.
std::optional<Bitmap> Renderer::overlayBitmap(const Overlay& hook, double t) const {
    if (!hook) return std::nullopt;
    std::optional<Bitmap> picture = hook(t);
    if (!picture || picture->empty()) return std::nullopt;
    // Four bytes a pixel: 1920x1080 must hold exactly 8,294,400 bytes. The cast comes first so
    // that the product is taken in size_t.
    if (picture->rgba.size() != static_cast<std::size_t>(picture->width) * picture->height * 4)
        throw RenderError("graphics picture of " + std::to_string(picture->width) + "x" +
                          std::to_string(picture->height) + " pixels holds the wrong number of bytes");
    return picture;
}

std::optional<Image> Renderer::overlayPicture(const Overlay& hook, double t) const {
    std::optional<Bitmap> picture = overlayBitmap(hook, t);
    if (!picture) return std::nullopt;
    // Captured graphics are sRGB pictures, top row first.
    return Image::fromBitmap(std::move(*picture), ColourSpace::sRGB);
}

Image Renderer::finishFrame(const Image& composed, const std::optional<Image>& behind, const std::optional<Image>& over,
                            double t, double scale) const {
    const Canvas cv = canvas(scale);
    Image current = composed;
    if (behind) {
        // Layers go from back to front: the composed frame, the graphic, the person cut out of the
        // composed frame again, then the cards.
        Image result = placeOverlay(*behind, composed, scale);
        const EditDocument::Span* span = nullptr;
        for (const auto& s : doc_.cutouts)
            if (s.from <= t && t < s.to) {
                span = &s;
                break;
            }
        // The person is put back unless the span sets person to false; without a mask the graphic
        // stays in front.
        if (!span || span->person.value_or(true))
            if (const auto mask = look_->personMask(composed)) result = composed.blendedWithMask(*mask).composited(result);
        // The kept card picture counts only for this very time, since one left from another frame
        // would show cards out of place.
        if (lastCards_.img && std::fabs(lastCards_.t - t) < 0.0001) result = lastCards_.img->composited(result);
        current = result;
    }
    if (over) current = placeOverlay(*over, current, scale);
    // The transition comes last, so it also acts on the graphics in front.
    if (const auto k = activeTransition(t, true))
        return look_->applyTransition(doc_, *k, current, std::nullopt, true, t, cv.rect(), scale);
    return current;
}

void Renderer::forEachSourcePicture(double t, double scale,
                                    const std::function<void(const TimelineLookups::Read&, Bitmap&&)>& use) {
    const auto readPicture = [this](const std::filesystem::path& file, const SDRComposition& comp, double time) {
        return decodedFrames_ ? decodedFrames_->frame(file, comp, time) : oneFrame(file, comp, time);
    };
    const Canvas cv = canvas(scale);
    const double W = std::round(cv.width);
    const double H = std::round(cv.height);
    for (const TimelineLookups::Read& read : lookups_.reads(t)) {
        const Source& src = read.source;
        switch (read.use) {
            case TimelineLookups::Read::Use::main:
            case TimelineLookups::Read::Use::speaker:
                use(read, readPicture(asset(src.clip), composition(src.clip, src.crop, W, H), src.time));
                break;
            case TimelineLookups::Read::Use::card: {
                const auto file = media_.find(src.clip);
                if (file == media_.end() || photoURL(src.clip)) break;
                // Cards are decoded at the size they are drawn: 301 wide at scale 0.5 gives 150.5,
                // rounded to 151.
                const SDRComposition comp = composition(src.clip, src.crop, std::round(read.rect.w * scale),
                                                        std::round(read.rect.h * scale));
                use(read, readPicture(file->second, comp, src.time));
                break;
            }
            case TimelineLookups::Read::Use::freeze:
            case TimelineLookups::Read::Use::ground:
                break;  // prepared with the frame
        }
    }
}

void Renderer::readPictures(double t, double scale) {
    // The pictures are dropped here; without decodedFrames_ each would be decoded for nothing, so
    // the walk is skipped.
    if (decodedFrames_) forEachSourcePicture(t, scale, [](const TimelineLookups::Read&, Bitmap&&) {});
}

Bitmap Renderer::frame(double t, double scale) {
    const Canvas cv = canvas(scale);
    const double W = std::round(cv.width);
    const double H = std::round(cv.height);

    std::optional<Image> base;
    double baseWidth = 0, baseHeight = 0;
    std::optional<EditDocument::Rect> crop;
    Layers layers;
    forEachSourcePicture(t, scale, [&](const TimelineLookups::Read& read, Bitmap&& picture) {
        switch (read.use) {
            case TimelineLookups::Read::Use::main:
                // The size is taken before the picture is moved from.
                baseWidth = picture.width, baseHeight = picture.height;
                base = Image::fromBitmap(std::move(picture), ColourSpace::bt709);
                crop = read.source.crop;
                break;
            case TimelineLookups::Read::Use::speaker:
                // Key -1 keeps the speaker apart from the cards, which use their b-roll index.
                layers.emplace(-1, Image::fromBitmap(std::move(picture), ColourSpace::bt709));
                break;
            case TimelineLookups::Read::Use::card:
                layers.emplace(static_cast<int>(read.index), Image::fromBitmap(std::move(picture), ColourSpace::bt709));
                break;
            default:
                break;
        }
    });

    // The span needs some length, as the overlap test is strict at its end: a freeze from 5.0 is
    // found at t = 5.0 because 5.0 < 5.001.
    prepare(t, t + 0.001, scale);
    const Image composed = compose(base, crop, layers, t, baseWidth, baseHeight, scale);

    std::optional<Image> behind;
    for (const auto& span : doc_.cutouts)
        if (span.from <= t && t < span.to) {
            behind = overlayPicture(overlayBehind, t);
            break;
        }
    const std::optional<Image> over = overlayPicture(overlay, t);
    const Image finished = finishFrame(composed, behind, over, t, scale);
    return ImageContext::forThisThread().renderBitmap(finished, ImageRect{0, 0, W, H}, ColourSpace::bt709);
}

}  // namespace kestrune
