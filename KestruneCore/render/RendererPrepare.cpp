#include <algorithm>
#include <cmath>
#include <exception>
#include <future>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/SequentialReader.h"
#include "KestruneCore/render/BRollLayout.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/TransitionWindow.h"

namespace kestrune {

namespace {

bool overlaps(double from, double to, double a, double b) { return from < b && a < to; }

// How far into the span (in seconds of the edit) a freeze must start for its still to be decoded beside
// the first frames: one that starts sooner would hold up its first frame.
constexpr double freezeLead = 2.0;

}  // namespace

void Renderer::prepare(double a, double b, double scale) {
    Ahead ahead = prepareAhead(a, b, scale);
    for (PendingOutgoing& pending : ahead.outgoing) finishOutgoing(pending, scale);
    for (PendingFreeze& pending : ahead.freezes) finishFreeze(pending, scale);
}

Renderer::Ahead Renderer::prepareAhead(double a, double b, double scale) {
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

    Ahead ahead;
    ahead.outgoing = startOutgoing(a, b, scale);

    // Freeze stills, their backdrops at this scale and their word highlights. The frame of a clip that a
    // freeze starting a while into the span holds is decoded beside the first frames; the others now.
    ScaleCaches& cache = caches(scale);
    for (std::size_t i = 0; i < doc_.freezes.size(); ++i) {
        const auto& freeze = doc_.freezes[i];
        if (!overlaps(freeze.from, freeze.to, a, b) || hasStill(cache, i)) continue;
        auto known = stillPictures_.find(i);
        const EditDocument::Still& still = freeze.still;
        const bool clipFrame = !still.file && still.clip && media_.contains(*still.clip) && !photoURL(*still.clip);
        if (known == stillPictures_.end() && clipFrame && freeze.from >= a + freezeLead) {
            // What the decoding needs is looked up here: the renderer's tables are not for other threads.
            const std::filesystem::path file = asset(*still.clip);
            const SDRComposition plain = composition(*still.clip);
            const double time = still.t.value_or(0);
            ahead.freezes.push_back({i, std::async(std::launch::async, [file, plain, time] {
                                         return Picture{oneFrame(file, plain, time), ColourSpace::bt709};
                                     })});
            continue;
        }
        if (known == stillPictures_.end()) known = stillPictures_.emplace(i, loadStill(still)).first;
        addStill(i, known->second, scale);
    }
    return ahead;
}

void Renderer::finishFreeze(PendingFreeze& pending, double scale) {
    if (!pending.still.valid()) return;
    Picture still = pending.still.get();
    if (still.bitmap.empty()) throw RenderError("frame render failed");
    addStill(pending.freeze, stillPictures_.emplace(pending.freeze, std::move(still)).first->second, scale);
}

bool Renderer::hasStill(const ScaleCaches& cache, std::size_t freeze) const {
    const std::lock_guard guard(stillsLock_);
    return cache.stills.contains(freeze);
}

void Renderer::addStill(std::size_t freeze, const Picture& picture, double scale) {
    const Canvas cv = canvas(scale);
    FreezeStill onCanvas = stillOnCanvas(picture, cv.width, cv.height);
    // The highlights are found first: a freeze whose still is there is drawn with them.
    if (boxedFreezes_.insert(freeze).second) resolveHighlightBoxes(freeze, picture.bitmap);
    const std::lock_guard guard(stillsLock_);
    caches(scale).stills.emplace(freeze, std::move(onCanvas));
}

std::vector<Renderer::PendingOutgoing> Renderer::startOutgoing(double a, double b, double scale) {
    ScaleCaches& cache = caches(scale);
    const double fps = static_cast<double>(doc_.format.fps);
    std::vector<PendingOutgoing> started;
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
        PendingOutgoing pending{k, before, *src, {}};
        try {
            if (photoURL(src->clip)) {
                std::promise<Picture> made;
                try {
                    made.set_value(stillImage(src->clip, src->time));
                } catch (const std::exception&) {
                    made.set_exception(std::current_exception());
                }
                pending.still = made.get_future();
            } else {
                // What the decoding needs is looked up here: the renderer's tables are not for other threads.
                const std::filesystem::path file = asset(src->clip);
                double time = src->time;
                try {
                    const double duration = MediaProbe::probe(file).duration;
                    time = std::min(time, std::max(duration - 0.05, 0.0));
                } catch (const MediaError&) {
                    // The time is used as it is.
                }
                const SDRComposition plain = composition(src->clip);
                pending.still = std::async(std::launch::async, [file, plain, time] {
                    return Picture{oneFrame(file, plain, time), ColourSpace::bt709};
                });
            }
        } catch (const std::exception&) {
            continue;  // the transition draws without the picture before its cut
        }
        started.push_back(std::move(pending));
    }
    return started;
}

void Renderer::finishOutgoing(PendingOutgoing& pending, double scale) {
    if (!pending.still.valid()) return;
    const Canvas cv = canvas(scale);
    ScaleCaches& cache = caches(scale);
    try {
        Picture still = pending.still.get();
        const double w = still.bitmap.width, h = still.bitmap.height;
        const double before = pending.before;
        Image picture = fitSource(Image::fromBitmap(std::move(still.bitmap), still.space), w, h, pending.source.crop,
                                  before, scale);
        const bool framed = std::any_of(doc_.frames.begin(), doc_.frames.end(),
                                        [&](const auto& f) { return f.from <= before && before < f.to; });
        if (framed) {
            picture = picture.composited(Image::colour(ImageColour::black()).cropped(cv.rect()));
            picture = look_->drawFrames(doc_, picture, std::nullopt, before, cv.rect(), scale, frameGrounds_);
        }
        const Image rendered =
            ImageContext::forThisThread().renderImage(picture, cv.rect().integral()).cropped(cv.rect());
        cache.outgoing.emplace(pending.transition, rendered);
    } catch (const std::exception&) {
        // The transition draws without the picture before its cut.
    }
}

}  // namespace kestrune
