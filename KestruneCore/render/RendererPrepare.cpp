#include <algorithm>
#include <cmath>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/BRollLayout.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/TransitionWindow.h"

namespace kestrune {

namespace {

bool overlaps(double from, double to, double a, double b) { return from < b && a < to; }

}  // namespace

void Renderer::prepare(double a, double b, double scale) {
    const Canvas cv = canvas(scale);

    // Pictures of windowed photo b-rolls (full-screen ones became freezes when the renderer was made).
    for (std::size_t i = 0; i < doc_.broll.size(); ++i) {
        const auto& broll = doc_.broll[i];
        if (BRollLayout::isFullScreen(broll) || !overlaps(broll.from, broll.to, a, b) || layerStills_.contains(i))
            continue;
        const auto photo = photoURL(broll.clip);
        if (!photo) continue;
        if (std::optional<Bitmap> picture = PhotoLoader::thumbnail(*photo, 4096))
            layerStills_.emplace(i, Image::fromBitmap(std::move(*picture), ColourSpace::sRGB));
    }

    // Pictures that layer frames use as their ground.
    for (const auto& frame : doc_.frames) {
        if (!frame.image || !overlaps(frame.from, frame.to, a, b)) continue;
        if (frameGrounds_.contains(*frame.image) || !media_.contains(*frame.image)) continue;
        try {
            Picture picture = stillImage(*frame.image, 0);
            frameGrounds_.emplace(*frame.image, Image::fromBitmap(std::move(picture.bitmap), picture.space));
        } catch (const std::exception&) {
            // The frame draws without its ground.
        }
    }

    prepareOutgoing(a, b, scale);

    // Freeze stills, their backdrops at this scale and their word highlights.
    ScaleCaches& cache = caches(scale);
    for (std::size_t i = 0; i < doc_.freezes.size(); ++i) {
        const auto& freeze = doc_.freezes[i];
        if (!overlaps(freeze.from, freeze.to, a, b) || cache.stills.contains(i)) continue;
        auto known = stillPictures_.find(i);
        if (known == stillPictures_.end()) known = stillPictures_.emplace(i, loadStill(freeze.still)).first;
        cache.stills.emplace(i, stillOnCanvas(known->second, cv.width, cv.height));
        if (boxedFreezes_.insert(i).second) resolveHighlightBoxes(i, known->second.bitmap);
    }
}

void Renderer::prepareOutgoing(double a, double b, double scale) {
    const Canvas cv = canvas(scale);
    ScaleCaches& cache = caches(scale);
    const double fps = static_cast<double>(doc_.format.fps);
    for (std::size_t k = 0; k < doc_.transitions.size(); ++k) {
        const auto& transition = doc_.transitions[k];
        if (!TransitionWindow::isCutKind(transition.kind) || cache.outgoing.contains(k)) continue;
        // The span the transition draws over, as composition times it (at least 0.04 s).
        const TransitionWindow window = TransitionWindow::of(transition);
        if (!overlaps(window.start, window.end, a, b)) continue;
        const double before = transition.at - 1 / fps;
        if (!(before >= 0) || freezeAt(before)) continue;
        const auto src = source(before);
        if (!src) continue;
        try {
            double time = src->time;
            try {
                const double duration = MediaProbe::probe(asset(src->clip)).duration;
                time = std::min(time, std::max(duration - 0.05, 0.0));
            } catch (const MediaError&) {
                // The time is used as it is.
            }
            Picture still = stillImage(src->clip, time);
            const double w = still.bitmap.width, h = still.bitmap.height;
            Image picture = fitSource(Image::fromBitmap(std::move(still.bitmap), still.space), w, h, src->crop, before,
                                      scale);
            const bool framed = std::any_of(doc_.frames.begin(), doc_.frames.end(),
                                            [&](const auto& f) { return f.from <= before && before < f.to; });
            if (framed) {
                picture = picture.composited(Image::colour(ImageColour::black()).cropped(cv.rect()));
                picture = look_->drawFrames(doc_, picture, std::nullopt, before, cv.rect(), scale, frameGrounds_);
            }
            const Image rendered =
                ImageContext::forThisThread().renderImage(picture, cv.rect().integral()).cropped(cv.rect());
            cache.outgoing.emplace(k, rendered);
        } catch (const std::exception&) {
            // The transition draws without the picture before its cut.
        }
    }
}

}  // namespace kestrune
