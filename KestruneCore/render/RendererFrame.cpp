#include <cmath>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune {

std::optional<Image> Renderer::overlayPicture(const Overlay& hook, double t) const {
    if (!hook) return std::nullopt;
    std::optional<Bitmap> picture = hook(t);
    if (!picture || picture->empty()) return std::nullopt;
    if (picture->rgba.size() != static_cast<std::size_t>(picture->width) * picture->height * 4)
        throw RenderError("graphics picture of " + std::to_string(picture->width) + "x" +
                          std::to_string(picture->height) + " pixels holds the wrong number of bytes");
    // Captured graphics are sRGB pictures, top row first.
    return Image::fromBitmap(std::move(*picture), ColourSpace::sRGB);
}

Image Renderer::finishFrame(const Image& composed, const std::optional<Image>& behind, const std::optional<Image>& over,
                            double t, double scale) const {
    const Canvas cv = canvas(scale);
    Image current = composed;
    if (behind) {
        Image result = placeOverlay(*behind, composed, scale);
        const EditDocument::Span* span = nullptr;
        for (const auto& s : doc_.cutouts)
            if (s.from <= t && t < s.to) {
                span = &s;
                break;
            }
        if (!span || span->person.value_or(true))
            if (const auto mask = look_->personMask(composed)) result = composed.blendedWithMask(*mask).composited(result);
        if (lastCards_.img && std::fabs(lastCards_.t - t) < 0.0001) result = lastCards_.img->composited(result);
        current = result;
    }
    if (over) current = placeOverlay(*over, current, scale);
    if (const auto k = activeTransition(t, true))
        return look_->applyTransition(doc_, *k, current, std::nullopt, true, t, cv.rect(), scale);
    return current;
}

Bitmap Renderer::frame(double t, double scale) {
    const Canvas cv = canvas(scale);
    const double W = std::round(cv.width);
    const double H = std::round(cv.height);

    std::optional<Image> base;
    double baseWidth = 0, baseHeight = 0;
    std::optional<EditDocument::Rect> crop;
    if (!freezeAt(t))
        if (const auto src = source(t)) {
            const SDRComposition comp = composition(src->clip, src->crop, W, H);
            Bitmap picture = oneFrame(asset(src->clip), comp, src->time);
            baseWidth = picture.width, baseHeight = picture.height;
            base = Image::fromBitmap(std::move(picture), ColourSpace::bt709);
            crop = src->crop;
        }

    Layers layers;
    if (frameOverFullBRoll(t))
        if (const auto p = piece(t)) {
            const SDRComposition comp = composition(p->clip, p->crop, W, H);
            layers.emplace(-1, Image::fromBitmap(oneFrame(asset(p->clip), comp, p->time), ColourSpace::bt709));
        }
    for (const auto& card : windowedBRolls(t)) {
        const auto file = media_.find(card.broll.clip);
        if (file == media_.end() || photoURL(card.broll.clip)) continue;
        const SDRComposition comp = composition(card.broll.clip, card.broll.crop, std::round(card.rect.w * scale),
                                                std::round(card.rect.h * scale));
        const double time = card.broll.srcIn + t - card.broll.from;
        layers.emplace(static_cast<int>(card.index),
                       Image::fromBitmap(oneFrame(file->second, comp, time), ColourSpace::bt709));
    }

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
