/*
 * Builds an output frame as a stack of pictures: the background, a freeze or the fitted source,
 * the look's layers, then the text cards. `compose` drives that path with the image engine, taking
 * stills, outgoing pictures and grounds from caches filled beforehand. `plainCards` serves the
 * other path, where a frame is drawn without the engine and just needs its cards at whole pixels.
 * Both share the card cache of `textCard` and the timing of `textMotion`, so a change to how cards
 * are placed or faded has to be made in both.
 */
#include <algorithm>
#include <cmath>

#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/BRollLayout.h"
#include "KestruneCore/render/CardShift.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune {

namespace {

/// The document's background colour, opaque; black when it is absent or not a colour.
ImageColour backgroundColour(const std::optional<std::string>& text) {
    if (std::optional<ImageColour> c = ciColor(text ? std::optional<std::string_view>(*text) : std::nullopt, 1.0)) {
        c->a = 1;
        return *c;
    }
    return ImageColour::black();
}

ImageColour whiteAlpha(double a) { return ImageColour::linear(1, 1, 1, a); }

/// The glass panel behind a windowed b-roll card at `rect` (document pixels, top-left origin).
Image glassPanel(const LookSteps& look, const Image& picture, const EditDocument::BRoll& broll,
                 const EditDocument::Rect& rect, const ImageRect& canvas, double H, double s) {
    const double m = 28 * s;
    // Document rects count y down from the top, the image engine up from the bottom. At s = 1 with
    // H = 1920, y = 100 and h = 400 the panel's lower edge lies at 1920 - 500 - 28 = 1392.
    const ImageRect panel{s * rect.x - m, s * H - s * (rect.y + rect.h) - m, s * rect.w + 2 * m, s * rect.h + 2 * m};
    const double r = broll.radius ? s * (*broll.radius + 20) : s * 44;
    const Image mask = look.shapeMask(r > 0 ? "rounded" : "rect", panel, canvas, r);
    // The edges are extended before the blur; otherwise the emptiness outside the picture would
    // bleed in and thin the frost near the canvas border.
    const Image frost = Image::colour(whiteAlpha(0.22))
                            .cropped(canvas)
                            .composited(picture.clampedToExtent().gaussianBlurred(m).cropped(canvas));
    const Image picture1 = frost.blendedWithMask(mask).composited(picture);
    const double grow = 1.5 * s;
    const Image ring = look.shapeMask("rounded", panel.insetBy(-grow, -grow), canvas, r + grow);
    // The ring is a filled shape 1.5 units larger than the panel on every side. Laying picture1
    // back over it through the panel's own mask leaves just the rim visible.
    const Image picture2 = picture1.blendedWithMask(mask).composited(
        Image::colour(whiteAlpha(0.55)).cropped(canvas).blendedWithMask(ring).composited(picture1));
    const Image sheen =
        Image::linearGradient({panel.minX(), panel.maxY()},
                              {panel.minX() + 0.6 * panel.width, panel.maxY() - 0.6 * panel.height}, whiteAlpha(0.18),
                              whiteAlpha(0));
    return sheen.cropped(canvas).blendedWithMask(mask).composited(picture2).cropped(canvas);
}

}  // namespace

Image Renderer::fitSource(const Image& image, double sw, double sh, const std::optional<EditDocument::Rect>& crop,
                          double t, double scale) const {
    const Canvas cv = canvas(scale);
    const double Wp = cv.width;
    const double Hp = cv.height;
    Image fitted = image;
    if (!(sw == Wp && sh == Hp)) {
        double rx, ry, rw, rh;
        if (crop && crop->w > 0 && crop->h > 0) {
            rx = crop->x, ry = crop->y, rw = crop->w, rh = crop->h;
        } else {
            // The largest centred cut of the canvas's aspect. For 1920 × 1080 on a 1080 × 1920
            // canvas, a = 0.5625, rw = 607.5, rh = 1080, rx = 656.25 and ry = 0. A source too
            // narrow for that is limited by sw and loses height instead.
            const double a = Wp / Hp;
            rw = std::min(sh * a, sw);
            rh = rw / a;
            rx = (sw - rw) / 2;
            ry = (sh - rh) / 2;
        }
        // An empty cut would divide by zero in the scale factors, so the picture then goes on
        // unscaled.
        if (rw > 0 && rh > 0) {
            const double y = sh - (ry + rh);
            fitted = image.cropped({rx, y, rw, rh}).translated(-rx, -y).scaled(Wp / rw, Hp / rh);
        }
    }
    if (!hasLook()) return fitted;
    if (const auto g = grade(t)) fitted = look_->applyGrade(fitted, *g, scale);

    const EditDocument::BRoll* full = nullptr;
    // The loop runs on after a match, so the last one in document order wins: the topmost.
    for (const auto& b : doc_.broll)
        if (b.from <= t && t < b.to && BRollLayout::isFullScreen(b)) full = &b;
    if (full && full->zoom && !full->zoom->empty()) {
        const auto& zoom = *full->zoom;
        const std::size_t n = zoom.size();
        double z = zoom[0];
        if (n >= 2) {
            // The zoom stops are spread evenly over the b-roll's span. With stops 1, 1.2 and 1.1,
            // three quarters through gives u = 1.5, j = 1 and z = 1.2 - 0.1 · 0.5 = 1.15. Capping
            // j at n - 2 keeps zoom[j + 1] in range even if u reaches n - 1.
            const double u = std::clamp((t - full->from) / std::max(full->to - full->from, 0.001), 0.0, 1.0) *
                             static_cast<double>(n - 1);
            const std::size_t j = std::min(static_cast<std::size_t>(std::floor(u)), n - 2);
            z = zoom[j] + (zoom[j + 1] - zoom[j]) * (u - static_cast<double>(j));
        }
        const ImageTransform about = ImageTransform::translation(-Wp / 2, -Hp / 2)
                                         .then(ImageTransform::scale(z, z))
                                         .then(ImageTransform::translation(Wp / 2, Hp / 2));
        // Extending the edges first keeps the canvas covered when z is below 1.
        fitted = fitted.clampedToExtent().transformed(about).cropped(cv.rect());
    }
    return look_->applyCameraMove(doc_, fitted, t, cv.rect());
}

// Each step takes `picture` and replaces it, so the order of the steps is the order of the layers.
// A freeze displaces `frame` even when one is handed in; with neither, the background goes on
// alone. Both branches set `lastCards_`, so after a return it answers for this t and not for an
// earlier frame.
Image Renderer::compose(const std::optional<Image>& frame, const std::optional<EditDocument::Rect>& crop,
                        const Layers& layers, double t, double sourceWidth, double sourceHeight, double scale) {
    const Canvas cv = canvas(scale);
    const ImageRect C = cv.rect();
    const double s = scale;
    const double H = static_cast<double>(doc_.format.height);

    // Background and main picture.
    Image picture = Image::colour(backgroundColour(doc_.background)).cropped(C);
    const std::optional<std::size_t> freeze = freezeAt(t);
    if (freeze) {
        Image still = drawFreeze(*freeze, t, s);
        // A freeze does not pass through `fitSource`, so it is graded here, with the document's
        // own grade and not the one looked up for t.
        if (doc_.grade) still = look_->applyGrade(still, *doc_.grade, s);
        picture = still.composited(picture);
    } else if (frame) {
        picture = fitSource(*frame, sourceWidth, sourceHeight, crop, t, s).composited(picture);
    }

    if (!hasLook()) {
        lastCards_ = {t, std::nullopt};
    } else {
        // Layer frames.
        if (!doc_.frames.empty() && !freeze) {
            std::optional<Image> base;
            if (frameOverFullBRoll(t))
                if (const auto it = layers.find(-1); it != layers.end())
                    base = fitSource(it->second, it->second.extent().width, it->second.extent().height, std::nullopt,
                                     t, s);
            picture = look_->drawFrames(doc_, picture, base, t, C, s, frameGrounds_);
        }

        // The transition in progress (those over the finished frame come later).
        if (const auto k = activeTransition(t, false)) {
            std::optional<Image> outgoing;
            if (const ScaleCaches* c = findCaches(s))
                if (const auto it = c->outgoing.find(*k); it != c->outgoing.end()) outgoing = it->second;
            picture = look_->applyTransition(doc_, *k, picture, outgoing, false, t, C, s);
        }

        const std::vector<ActiveBRoll> cards = windowedBRolls(t);

        // Dim or blur under the card deepest into its span.
        const ActiveBRoll* under = nullptr;
        double depth = 0;
        for (const auto& card : cards) {
            if (!card.broll.under) continue;
            // Depth is the distance to the nearer end of the card's span. At t = 5 a card over 4
            // to 10 has depth 1 and one over 2 to 8 has depth 3, so the second is chosen; on a tie
            // the earlier card stays.
            const double d = std::min(t - card.broll.from, card.broll.to - t);
            if (!under || d > depth) under = &card, depth = d;
        }
        if (under) {
            const auto& b = under->broll;
            // The floor of 0.05 keeps the divisions below from meeting zero. For a card from 2 to
            // 6 without its own times, t = 2.15 gives p = min(1, 0.5, 19.25) = 0.5, and a dim then
            // leaves the picture at opacity 0.775.
            const double dIn = b.enter && b.enter->dur ? std::max(*b.enter->dur, 0.05) : 0.3;
            const double dOut = b.exit && b.exit->dur ? std::max(*b.exit->dur, 0.05) : 0.2;
            const double p = std::min({1.0, (t - b.from) / dIn, (b.to - t) / dOut});
            if (*b.under == "dim")
                picture = picture.withOpacity(1 - 0.45 * p).composited(Image::colour(ImageColour::black()).cropped(C));
            else
                picture = picture.clampedToExtent().gaussianBlurred(22 * s * p).cropped(C);
        }

        // This call comes before the cards are laid on, so what it does to the picture leaves them
        // untouched; the later call works on the picture with the cards in it.
        picture = look_->applyEffects(doc_, picture, t, s, true);

        // Windowed b-roll cards.
        std::optional<Image> cardsImage;
        for (const auto& card : cards) {
            std::optional<Image> source;
            bool still = false;
            // A frame handed in wins over the prepared still of the same card. A card with neither
            // is skipped along with its glass and its ghosts.
            if (const auto it = layers.find(static_cast<int>(card.index)); it != layers.end())
                source = it->second;
            else if (const auto st = layerStills_.find(card.index); st != layerStills_.end())
                source = st->second, still = true;
            if (!source) continue;
            if (card.broll.glass.value_or(false)) picture = glassPanel(*look_, picture, card.broll, card.rect, C, H, s);
            // Ghosts past the 32nd are below one 8-bit step (0.55^10 < 1/255 already); they are not drawn.
            const std::int64_t trail = std::clamp<std::int64_t>(card.broll.trail.value_or(0), 0, 32);
            // Oldest first, so that newer ghosts cover older ones: a trail of 2 draws t - 0.14 at
            // opacity 0.3025, then t - 0.07 at 0.55, then the card itself.
            for (std::int64_t k = trail; k >= 1; --k) {
                const Image ghost = look_->drawBRoll(doc_, card.index, card.broll, *source, card.rect,
                                                     t - 0.07 * static_cast<double>(k), C, s, still);
                picture = ghost.withOpacity(std::pow(0.55, static_cast<double>(k))).composited(picture);
            }
            const Image live = look_->drawBRoll(doc_, card.index, card.broll, *source, card.rect, t, C, s, still);
            picture = live.composited(picture);
            // The separate picture gathers the live cards alone, without ghosts or glass.
            cardsImage = cardsImage ? live.composited(*cardsImage) : live;
        }
        picture = picture.cropped(C);

        // The document grade's finish and the effects on top.
        if (doc_.grade) {
            if (doc_.grade->vignette && *doc_.grade->vignette > 0)
                picture = look_->vignette(picture, *doc_.grade->vignette);
            if (doc_.grade->grain && *doc_.grade->grain > 0)
                picture = look_->addGrain(picture, *doc_.grade->grain, t, s);
        }
        picture = look_->applyEffects(doc_, picture, t, s, false);
        lastCards_ = {t, cardsImage};
    }

    // A text card can reach past the canvas, above all while it rises, so the crop has to follow
    // the texts.
    return textBlocks(picture, t, cv).cropped(C);
}

// The pointer outlasts the making of further cards, because a std::map does not move its entries.
// A block that gives no card is not remembered and is tried again at the next call.
const Renderer::TextCard* Renderer::textCard(std::size_t index, const Canvas& cv) {
    ScaleCaches& cache = caches(cv.scale);
    if (const auto it = cache.texts.find(index); it != cache.texts.end()) return &it->second;
    std::optional<Graphics::Raster> raster;
    try {
        raster = Graphics::textRaster(doc_.texts[index], static_cast<int>(cv.width), cv.scale);
    } catch (const RenderError&) {
        raster.reset();  // a block that cannot be drawn is left out
    }
    if (!raster || raster->image.empty()) return nullptr;
    // Height, origin and pixels are taken before the image is moved into the card, after which the
    // raster's image must not be read.
    const double height = raster->image.height;
    const Graphics::Point origin = raster->origin;
    Bitmap pixels = raster->image;
    return &cache.texts
                .emplace(index, TextCard{Image::fromBitmap(std::move(raster->image), ColourSpace::sRGB),
                                         origin, height, std::move(pixels)})
                .first->second;
}

namespace {

/// A text block's entry at t: how far it still has to rise (0 once it is in place, after 0.3 s) and its
/// opacity (fading out over its last 0.12 s).
struct TextMotion {
    double k = 0;
    double a = 1;
};

// Expects t at or after `start`; earlier times would push k above 1. With start = 2 and to = 5, t
// = 2.15 gives e = 0.5, k = 0.125 and a = 0.875, and t = 4.94 gives k = 0 and a = 0.5. In a very
// short block the rise and the fade overlap and their opacities multiply.
TextMotion textMotion(double t, double start, double to) {
    const double e = std::min((t - start) / 0.3, 1.0);
    const double k = std::pow(1 - e, 3);
    const double f = t <= to - 0.12 ? 1.0 : std::max((to - t) / 0.12, 0.0);
    return {k, (1 - k) * f};
}

}  // namespace

Image Renderer::textBlocks(const Image& under, double t, const Canvas& cv) {
    Image picture = under;
    const double s = cv.scale;
    for (std::size_t i = 0; i < doc_.texts.size(); ++i) {
        const auto& block = doc_.texts[i];
        const double start = block.from + block.delay.value_or(0);
        if (!(start <= t && t < block.to)) continue;
        const TextCard* found = textCard(i, cv);
        if (!found) continue;
        const TextCard& card = *found;
        const auto [k, a] = textMotion(t, start, block.to);
        // The origin counts down from the canvas top, hence the subtraction from its height. At s
        // = 1 and k = 0.125 the card sits 3.5 pixels below its final place.
        Image placed = card.image.translated(card.origin.x, cv.height - (28 * s * k + card.origin.y) - card.height);
        // From 0.999 up a card counts as opaque; `plainCards` uses the same limit so that both
        // paths agree.
        if (a < 0.999) placed = placed.withOpacity(a);
        picture = placed.composited(picture);
    }
    return picture;
}

// Makes no card and asks about the look at scale 1, so a yes is provisional: `plainCards` asks
// again at the real scale and can still refuse. The cut-out spans are tested here and not there.
bool Renderer::mayBePlain(double t) const {
    if (freezeAt(t) || (hasLook() && !GradedFrame::drawnOnProcessor(*this, t, 1))) return false;
    for (const auto& span : doc_.cutouts)
        if (span.from <= t && t < span.to) return false;
    return true;
}

ImageColour Renderer::canvasColour() const { return backgroundColour(doc_.background); }

// After false, `cards` may be partly filled and `lastCards_` still belongs to an earlier frame, so
// neither stands for t.
bool Renderer::plainCards(double t, const Canvas& cv, std::vector<PlainCard>& cards, bool overFreeze) {
    cards.clear();
    movingCards_.clear();
    // Over a freeze or transition frame the caller has asked whether the processor draws the look.
    if (!overFreeze && (freezeAt(t) || (hasLook() && !GradedFrame::drawnOnProcessor(*this, t, cv.scale))))
        return false;
    for (std::size_t i = 0; i < doc_.texts.size(); ++i) {
        const auto& block = doc_.texts[i];
        const double start = block.from + block.delay.value_or(0);
        if (!(start <= t && t < block.to)) continue;
        const TextCard* card = textCard(i, cv);
        if (!card) continue;
        const auto [k, a] = textMotion(t, start, block.to);
        const double x = card->origin.x;
        double y = card->origin.y;
        // A card at rest is copied pixel for pixel, which needs a whole origin; the bound keeps
        // the casts to int further down in range.
        if (x != std::floor(x) || y != std::floor(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6)
            return false;
        if (k != 0) {
            // A card moving in lies between pixels: it is resampled here as the image engine would (which
            // fades it within its own bounds, see textBlocks).
            if (cv.height != std::floor(cv.height)) return false;
            // Here y runs downwards, so the remaining rise is added. With y = 100, scale 1 and k =
            // 0.125 it becomes 103.5: the card goes to row 103 and its pixels are shifted down by
            // 0.5.
            y += 28 * cv.scale * k;
            const double whole = std::floor(y);
            if (y != whole) {
                // The shift by part of a pixel spreads the last row into one more, hence the extra
                // height. `cards` keeps pointers into this deque, whose push_back leaves existing
                // elements in place; a vector could move them.
                movingCards_.push_back({Image(), card->origin, card->height + 1,
                                        CardShift::shiftedDown(card->pixels, y - whole, a < 0.999)});
                card = &movingCards_.back();
            }
            y = whole;
        }
        cards.push_back({card, static_cast<int>(x), static_cast<int>(y), a < 0.999 ? a : 1.0});
    }
    // No windowed b-roll is drawn on this path, so a card picture from an earlier composition must
    // not linger.
    lastCards_ = {t, std::nullopt};
    return true;
}

}  // namespace kestrune
