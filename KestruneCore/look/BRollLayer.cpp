#include "KestruneCore/look/BRollLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KestruneCore/document/Keyframes.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageTransform.h"
#include "KestruneCore/look/BRollMotion.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/CutOut.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/look/TransitionFilters.h"

namespace kestrune {

namespace {

using std::numbers::pi;

bool usable(const ImageRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           !r.isInfinite() && !r.isEmpty();
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

/// `map` applied about the point c.
ImageTransform about(ImagePoint c, const ImageTransform& map) {
    return ImageTransform::translation(-c.x, -c.y).then(map).then(ImageTransform::translation(c.x, c.y));
}

ImageTransform scaleAbout(ImagePoint c, double k) { return about(c, ImageTransform::scale(k, k)); }

/// Whether the outline of `shape` stays inside its rect (every shape but the arch, whose top half circle
/// may reach below a short rect, and the torn and blob outlines, whose edges wander).
bool staysInRect(std::string_view shape) { return shape != "arch" && shape != "torn" && shape != "blob"; }

/// A colour over the canvas cut by the mask of the card's shape over `rect`. Where the shape stays inside
/// its rect, the picture is cut to the whole pixels around the rect (the mask is clear beyond them), so that
/// what is drawn from it (a blur, a composite) covers the card and not the canvas.
Image shaped(const ImageColour& colour, std::string_view shape, const ImageRect& rect, double radius,
             const ImageRect& canvas, ShapeMasks& masks) {
    const Image cut = blendWithMask(Image::colour(colour).cropped(canvas), masks.shapeMask(shape, rect, canvas, radius));
    if (!staysInRect(shape)) return cut;
    return cut.cropped(rect.insetBy(-1, -1).integral());
}

/// What lies under a card's picture (its border, backing cards and drop shadow) depends only on the card's
/// record, rect, canvas and scale, not on the time: it is rendered once and kept, a few cards at a time.
class UnderCache {
public:
    static constexpr std::size_t maxEntries = 8;

    std::optional<Image> find(const std::string& key) {
        std::lock_guard guard(lock_);
        if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
        return std::nullopt;
    }
    void store(const std::string& key, const Image& image) {
        std::lock_guard guard(lock_);
        if (entries_.size() >= maxEntries) entries_.clear();
        entries_.insert_or_assign(key, image);
    }

private:
    std::mutex lock_;
    std::unordered_map<std::string, Image> entries_;
};

UnderCache& underCache() {
    static UnderCache cache;
    return cache;
}

void addNumber(std::string& key, double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g,", v);
    key += text;
}

void addColour(std::string& key, const ImageColour& c) {
    for (double v : {c.r, c.g, c.b, c.a}) addNumber(key, v);
}

/// The same picture, drawn in a pass of its own. The engine fuses a chain of composites into one pass that
/// reads every mask of the chain, and a pass reads at most 16 textures; a long list of backing cards is
/// therefore cut into passes of a few cards each.
Image passOfItsOwn(const Image& image) {
    static const ImageKernel kernel("kv_lookPassOfItsOwn", ImageKernel::Kind::sampler, 1, {}, "return src0(p);");
    if (image.isEmpty()) return image;
    return kernel.apply(image.extent(), {image}, {});
}

/// Backing cards drawn in one pass.
constexpr std::size_t cardsPerPass = 4;

/// The layer while its motions are worked out: image changes apply to `layer` at once, transforms collect in
/// `transform` and apply at the end, and the last opacity a motion sets wins.
struct Layer {
    Image layer;
    ImageTransform transform;
    double opacity = 1;
};

void applyMotion(const EditDocument::LayerMotion& motion, bool entering, const EditDocument::BRoll& broll, double t,
                 const ImageRect& R, const ImageRect& canvas, double s, Layer& state) {
    const std::string& kind = motion.kind;
    if (kind == "cut") return;
    const double p = layerMotionProgress(motion, entering, broll.from, broll.to, t, 0.3);
    if (p >= 1) return;
    if (p < 0) {
        state.opacity = 0;
        return;
    }
    const bool springy = kind == "pop" || kind == "drop";
    const double e = edit::eased(springy ? edit::Easing::back : edit::Easing::out, p);
    const ImagePoint c{R.midX(), R.midY()};
    const double W = canvas.width, H = canvas.height;
    const double sign = motion.dir == "right" ? -1 : 1;

    if (kind == "pop") {
        state.transform = state.transform.then(scaleAbout(c, 0.55 + 0.45 * e));
        state.opacity = std::min(2.5 * p, 1.0);
    } else if (kind == "drop") {
        state.transform = state.transform.then(ImageTransform::translation(0, 0.25 * H * (1 - e)));
    } else if (kind == "zoom") {
        state.transform = state.transform.then(scaleAbout(c, 1.25 - 0.25 * e));
        state.opacity = e;
    } else if (kind == "spin") {
        state.transform = state.transform.then(about(c, ImageTransform::rotation((1 - e) * sign * 3 * pi)))
                              .then(scaleAbout(c, 0.2 + 0.8 * e));
        state.opacity = std::min(3 * p, 1.0);
    } else if (kind == "slide") {
        const std::optional<std::string_view> dir =
            motion.dir ? std::optional<std::string_view>(*motion.dir) : (entering ? "up" : "down");
        const auto [x, y] = directionVector(dir);
        const double m = (1 - e) * (x != 0 ? W : H);
        state.transform = state.transform.then(entering ? ImageTransform::translation(-x * m, y * m)
                                                        : ImageTransform::translation(x * m, -y * m));
    } else if (kind == "flip") {
        state.layer = TransitionFilters::perspectiveTurn(state.layer, (1 - e) * sign * pi / 2, R.insetBy(-40 * s, -40 * s));
    } else if (kind == "carousel") {
        state.layer = TransitionFilters::perspectiveTurn(state.layer, (1 - e) * sign * 0.9, R.insetBy(-40 * s, -40 * s));
        state.transform = state.transform.then(ImageTransform::translation((1 - e) * sign * 0.7 * W, 0));
    } else if (kind == "swirl") {
        Image swirled = state.layer.clampedToExtent().cropped(R.insetBy(-0.3 * R.width, -0.3 * R.height));
        const double q = 1 - e;
        if (q > 0.01) {
            const double angle = q * q * 3.2 * pi * (motion.dir == "left" ? 1 : -1);
            swirled = TransitionFilters::twirled(swirled, c, 0.6 * std::hypot(R.width, R.height), angle);
            swirled = TransitionFilters::zoomBlurred(swirled, c, 14 * s * q, std::hypot(R.width, R.height) / 2);
        }
        state.layer = swirled.cropped(R);
        state.opacity = std::min(2.5 * p, 1.0);
    } else if (kind == "wipe") {
        state.layer = state.layer.cropped({R.minX(), R.minY() - 200 * s, e * R.width + 400 * s, R.height + 400 * s});
    } else {
        state.opacity = e;
    }
}

}  // namespace

std::optional<EditDocument::Rect> rect(const EditDocument::BRoll& broll, double width, double height) {
    using Rect = EditDocument::Rect;
    if (broll.box) return *broll.box;
    if (!broll.layout) return std::nullopt;
    const std::string& name = *broll.layout;
    const double W = width, H = height;
    if (name == "top") return Rect{0, 0, W, 0.5 * H};
    if (name == "bottom") return Rect{0, 0.5 * H, W, 0.5 * H};
    if (name == "left") return Rect{0, 0, 0.5 * W, H};
    if (name == "right") return Rect{0.5 * W, 0, 0.5 * W, H};
    if (name == "card") return Rect{0.08 * W, 0.2 * H, 0.84 * W, 0.84 * W};
    if (name == "pip") return Rect{0.56 * W, 0.08 * H, 0.38 * W, 0.38 * W * 16 / 9};
    if (name == "circle") return Rect{0.2 * W, 0.18 * H, 0.6 * W, 0.6 * W};
    if (name == "wide") return Rect{0.06 * W, 0.3 * H, 0.88 * W, 0.88 * W * 9 / 16};
    return std::nullopt;
}

ImageRect outputRect(const EditDocument::Rect& rect, const ImageRect& canvas, double scale) {
    return {canvas.minX() + scale * rect.x, canvas.maxY() - scale * (rect.y + rect.h), scale * rect.w, scale * rect.h};
}

Image drawBRoll(const EditDocument::BRoll& broll, const Image& image, const EditDocument::Rect& rect, double t,
                const ImageRect& canvas, double scale, ShapeMasks& masks, const BRollSources& sources) {
    if (!usable(canvas) || !(scale > 0) || !std::isfinite(scale) || image.isEmpty()) return Image();
    const double s = scale;
    const ImageRect R = outputRect(rect, canvas, s);
    if (!usable(R)) return Image();
    const ImagePoint centre{R.midX(), R.midY()};

    // 1. Cover fit about the picture's own centre onto the rect's centre.
    Image picture = image;
    const ImageRect E = image.extent();
    if (usable(E)) {
        const double k = std::max(R.width / E.width, R.height / E.height);
        picture = image.transformed(ImageTransform::translation(-E.midX(), -E.midY())
                                        .then(ImageTransform::scale(k, k))
                                        .then(ImageTransform::translation(centre.x, centre.y)));
    }
    // 2. Zoom keyframes, linear between evenly spread keys.
    if (const auto z = edit::Keyframes::value(broll.zoom, broll.from, broll.to, t, edit::Easing::linear);
        z && std::isfinite(*z) && *z != 1)
        picture = picture.transformed(scaleAbout(centre, *z));
    // 3. Cut to the rect.
    picture = picture.cropped(R);
    // 4. The card's grade over the document's.
    const edit::Grade grade = sources.documentGrade.value_or(edit::Grade{}).merged(broll.grade);
    if (!grade.isEmpty()) picture = applyGrade(grade, picture, s);

    // 5. Shape: stickers keep their outline and are not masked; the masks below still use the radius.
    const double r = s * broll.radius.value_or(0);
    std::string shape = "rect";
    if (broll.sticker.value_or(false)) {
        if (sources.subjects && sources.context)
            picture = stickerOutline(picture, s, sources.subjects, *sources.context);
    } else if (broll.layout == "circle") {
        shape = "circle";
    } else if (broll.shape) {
        shape = *broll.shape;
    } else if (broll.radius && *broll.radius > 0) {
        shape = "rounded";
    }
    if (shape != "rect") picture = blendWithMask(picture, masks.shapeMask(shape, R, canvas, r));

    // 6.–8. Under the picture: the border, the backing cards (the last of the list first, so that the first
    // ends up furthest back) and the drop shadow, each under the ones before. They do not change with the
    // time, so with an image context they are drawn once and kept; the key holds everything they depend on.
    std::string key = shape + "|";
    for (double v : {R.x, R.y, R.width, R.height, r, s, canvas.x, canvas.y, canvas.width, canvas.height,
                     broll.tilt.value_or(0)})
        addNumber(key, v);
    std::vector<std::function<Image()>> steps;
    if (broll.border && broll.border->width > 0) {
        const double bw = s * broll.border->width;
        const ImageColour colour = ciColor(view(broll.border->color), 1).value_or(ImageColour::white());
        key += "|border ";
        addNumber(key, bw);
        addColour(key, colour);
        steps.push_back([&, bw, colour] { return shaped(colour, shape, R.insetBy(-bw, -bw), r + bw, canvas, masks); });
    }
    const std::size_t count = broll.backing ? std::min(broll.backing->size(), maxBackingCards) : 0;
    for (std::size_t i = count; i-- > 0;) {
        const EditDocument::Backing& card = (*broll.backing)[i];
        const ImageColour colour = ciColor(card.color, 1).value_or(ImageColour::white());
        // An empty offset list counts as an absent one.
        double dx = 18, dy = 18;
        if (card.offset && !card.offset->empty()) {
            dx = (*card.offset)[0];
            dy = card.offset->size() >= 2 ? (*card.offset)[1] : dx;
        }
        ImageTransform place = ImageTransform::translation(s * dx, -s * dy);
        if (card.tilt) place = place.then(about(centre, ImageTransform::rotation(-*card.tilt * pi / 180)));
        key += "|backing ";
        addColour(key, colour);
        for (double v : {place.a, place.b, place.c, place.d, place.tx, place.ty}) addNumber(key, v);
        steps.push_back([&, colour, place] { return shaped(colour, shape, R, r, canvas, masks).transformed(place); });
    }
    if (broll.shadow.value_or(false)) {
        key += "|shadow";
        steps.push_back([&] {
            return shaped(ImageColour::linear(0, 0, 0, 0.45), shape, R, r, canvas, masks)
                .translated(0, -14 * s)
                .gaussianBlurred(22 * s);
        });
    }
    const auto drawUnder = [&] {
        Image under;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            under = under.composited(steps[k]());
            // The engine fuses a chain of composites into one pass that reads every mask of the chain, and a
            // pass reads at most 16 textures; a long list of backing cards is cut into passes of a few each.
            if (k + 1 < steps.size() && (k + 1) % cardsPerPass == 0) under = passOfItsOwn(under);
        }
        return under;
    };

    // 9. Tilt of the whole layer, 10. entrance, then exit.
    const ImageTransform tilt = broll.tilt && *broll.tilt != 0
                                    ? about(centre, ImageTransform::rotation(-*broll.tilt * pi / 180))
                                    : ImageTransform::identity();
    const auto moved = [&](const Image& layer, const ImageTransform& transform) {
        Layer state{layer, transform, 1};
        if (broll.enter) applyMotion(*broll.enter, true, broll, t, R, canvas, s, state);
        if (broll.exit) applyMotion(*broll.exit, false, broll, t, R, canvas, s, state);
        return state;
    };

    // The kept decoration is used only while the motions leave the layer where it is (between entrance and
    // exit, most of a card's time): it is kept as tilted, so that like the rest of the layer it is resampled
    // once. During a motion the layer is drawn as a whole, as it is moved and turned as a whole.
    const Image probe = Image::colour(ImageColour::white()).cropped(R);
    const Layer still = moved(probe, ImageTransform::identity());
    if (!steps.empty() && sources.context && still.transform.isIdentity() && still.layer.node() == probe.node()) {
        std::optional<Image> under = underCache().find(key);
        if (!under) {
            const Image drawn = drawUnder().transformed(tilt);
            const ImageRect area = drawn.extent().integral();
            if (usable(area) && area.width <= maxImageSide && area.height <= maxImageSide) {
                under = sources.context->renderImage(drawn, area);
                underCache().store(key, *under);
            } else {
                under = drawn;
            }
        }
        return withOpacity(picture.transformed(tilt).composited(*under), still.opacity);
    }

    // 11. The finished layer.
    const Layer state = moved(steps.empty() ? picture : picture.composited(drawUnder()), tilt);
    return withOpacity(state.layer.transformed(state.transform), state.opacity);
}

}  // namespace kestrune
