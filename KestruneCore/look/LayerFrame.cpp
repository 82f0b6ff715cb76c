/*
 * Draws a document's picture frames over a picture at one moment in time. The frames active at
 * that time are taken in document order, each composited onto the result of the one before, while
 * the picture inside each box comes from the same unframed source. For one frame, the box is
 * placed and moved first, because the picture's placement, the mask, border, device, shadow and
 * tilt are all derived from it. The finished layer is then put on its ground and faded according
 * to whether something already lies beneath.
 */
#include "KestruneCore/look/LayerFrame.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "KestruneCore/document/Keyframes.h"
#include "KestruneCore/image/ImageTransform.h"
#include "KestruneCore/look/BRollLayer.h"
#include "KestruneCore/look/BRollMotion.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/DeviceFrame.h"

namespace kestrune {

namespace {

using std::numbers::pi;

bool finiteRect(const ImageRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           !r.isInfinite();
}

// The result points into the given string, which must outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// The list must not be empty; callers check this. A single value sets the horizontal focus and
// leaves the vertical one at 0.4.
std::pair<double, double> focusOf(const std::vector<double>& focus) {
    return {focus[0], focus.size() >= 2 ? focus[1] : 0.4};
}

/// The picture scaled to cover `rect`, centred on it and cut to it.
Image aspectFill(const Image& picture, const ImageRect& rect) {
    const ImageRect e = picture.extent();
    if (!finiteRect(e) || e.isEmpty()) return picture.cropped(rect);
    // The larger ratio covers the rectangle and the overflow is cut equally on both sides: 1000 ×
    // 1000 into 1920 × 1080 scales by 1.92 and starts 420 pixels below the rectangle.
    const double k = std::max(rect.width / e.width, rect.height / e.height);
    return picture.translated(-e.x, -e.y)
        .scaled(k, k)
        .translated(rect.minX() + (rect.width - k * e.width) / 2, rect.minY() + (rect.height - k * e.height) / 2)
        .cropped(rect);
}

/// A colour over the canvas cut by the mask of `shape` (none: the plain or rounded rectangle) over `rect`.
Image shaped(const ImageColour& colour, const std::optional<std::string_view>& shape, const ImageRect& rect,
             double radius, const ImageRect& canvas, ShapeMasks& masks) {
    return blendWithMask(Image::colour(colour).cropped(canvas), masks.shapeMask(shape, rect, canvas, radius));
}

/// The box moved or resized by one motion; false when the frame is not drawn at all (before its entrance).
bool applyMotion(const EditDocument::LayerMotion& motion, bool entering, const EditDocument::Frame& frame, double t,
                 const ImageRect& canvas, ImageRect& R, double& opacity) {
    // Progress 1 means the box at rest, for entrances and exits alike. The box and opacity are
    // changed in place, so an exit starts from what the entrance left.
    if (motion.kind == "cut") return true;
    const double p = layerMotionProgress(motion, entering, frame.from, frame.to, t, 0.35);
    if (p >= 1) return true;
    if (p < 0) return false;
    const double e = edit::eased(motion.kind == "pop" ? edit::Easing::back : edit::Easing::out, p);
    const ImageRect& C = canvas;
    if (motion.kind == "scale") {
        // Each edge is interpolated between the canvas (e = 0) and the box (e = 1).
        R = {C.x + e * (R.x - C.x), C.y + e * (R.y - C.y), C.width + e * (R.width - C.width),
             C.height + e * (R.height - C.height)};
    } else if (motion.kind == "slide") {
        const auto [x, y] = directionVector(motion.dir ? std::optional<std::string_view>(*motion.dir) : "up");
        // The travel is a full canvas width or height: at e = 0.75 on a 1920-wide canvas, 480
        // pixels remain. Entrance and exit use opposite signs.
        const double m = (1 - e) * (x != 0 ? C.width : C.height);
        const double dx = entering ? -x * m : x * m;
        const double dy = entering ? y * m : -y * m;
        R = {R.x + dx, R.y + dy, R.width, R.height};
    } else if (motion.kind == "pop") {
        // The box grows from 0.6 of its size about its own centre, while its opacity is already
        // full at p = 0.4.
        const double c = 0.6 + 0.4 * e;
        R = {R.midX() - c * R.width / 2, R.midY() - c * R.height / 2, c * R.width, c * R.height};
        opacity *= std::min(2.5 * p, 1.0);
    } else {
        opacity *= e;
    }
    return true;
}

bool fullScreenBRollShows(const EditDocument& doc, double t) {
    // B-roll counts as full screen without a box of its own and with a layout that is unset or
    // "full". The end time is exclusive.
    return std::any_of(doc.broll.begin(), doc.broll.end(), [t](const EditDocument::BRoll& b) {
        return b.from <= t && t < b.to && !b.box && (!b.layout || *b.layout == "full");
    });
}

}  // namespace

// The list is searched from its end, so the last move covering t decides alone. If that one has no
// focus the default is given, not an earlier move's focus; nothing is returned only when no move
// covers t.
std::optional<std::pair<double, double>> cameraFocus(const std::vector<EditDocument::Move>& moves, double t) {
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        if (!(move->from <= t && t < move->to)) continue;
        if (move->focus && !move->focus->empty()) return focusOf(*move->focus);
        return std::pair{0.5, 0.4};
    }
    return std::nullopt;
}

Image drawFrames(const EditDocument& doc, const Image& picture, const std::optional<Image>& base, double t,
                 const ImageRect& canvas, double scale, ShapeMasks& masks, const LayerFrameSources& sources) {
    const bool underBRoll = fullScreenBRollShows(doc, t);
    // Frames show this image rather than the growing result, so a later frame does not contain the
    // earlier ones.
    const Image inside = base ? *base : picture;
    Image result = picture;
    int drawn = 0;
    for (const EditDocument::Frame& frame : doc.frames) {
        if (!(frame.from <= t && t < frame.to)) continue;
        // Only an explicit false hides the frame under full-screen B-roll; an unset value still
        // draws it.
        if (underBRoll && frame.overBroll == false) continue;
        result = drawFrame(doc, frame, result, inside, base.has_value() || drawn > 0, t, canvas, scale, masks, sources);
        ++drawn;
    }
    return result;
}

Image drawFrame(const EditDocument& doc, const EditDocument::Frame& frame, const Image& over, const Image& base,
                bool layered, double t, const ImageRect& canvas, double scale, ShapeMasks& masks,
                const LayerFrameSources& sources) {
    if (!finiteRect(canvas) || canvas.isEmpty() || !(scale > 0) || !std::isfinite(scale)) return over;
    const double s = scale;
    const double W = canvas.width, H = canvas.height;

    // 1-2. The box and its motions.
    ImageRect R = outputRect(frame.box, canvas, s);
    double a = frame.opacity.value_or(1);
    // Before its entrance the frame leaves what lies beneath untouched.
    if (frame.enter && !applyMotion(*frame.enter, true, frame, t, canvas, R, a)) return over;
    if (frame.exit && !applyMotion(*frame.exit, false, frame, t, canvas, R, a)) return over;
    if (!finiteRect(R)) return over;

    // 3. The picture in the box: cover, zoom, kept on the focus point without uncovering the box.
    const double k = std::max(R.width / W, R.height / H);
    const double z =
        edit::Keyframes::value(frame.zoom, frame.from, frame.to, t, edit::Easing::linear).value_or(1.0);
    const double K = k * (std::isfinite(z) ? z : 1.0);
    // The frame's own focus goes first, then that of the camera move at t, then this default.
    std::pair<double, double> focus{0.5, 0.4};
    if (frame.focus && !frame.focus->empty())
        focus = focusOf(*frame.focus);
    else if (const auto moving = cameraFocus(doc.moves, t))
        focus = *moving;
    const auto [fx, fy] = focus;
    // Puts the focus point at the box's centre, taking the picture to span 0 … W and 0 … H. Focus
    // heights count from the top and image heights from the bottom, hence 1 − fy.
    double tx = R.midX() - K * fx * W, ty = R.midY() - K * (1 - fy) * H;
    // For zooms of 1 or more this keeps the box covered. With W = 1920, K = 1 and a box from 0 to
    // 960, tx must lie in −960 … 0: focus 0.5 gives −480 and stays, focus 0.1 gives 288 and
    // becomes 0.
    tx = std::min(std::max(tx, R.maxX() - K * W), R.minX());
    ty = std::min(std::max(ty, R.maxY() - K * H), R.minY());
    const ImageTransform placing = ImageTransform::scale(K, K).then(ImageTransform::translation(tx, ty));
    Image inner = base.transformed(placing);

    // 4. Radius and shape; the picture is cut for every shape, the plain rectangle too.
    const double r = s * frame.radius.value_or(frame.device == "phone" ? 70.0 : 0.0);
    std::optional<std::string_view> shape = view(frame.shape);
    // A radius rounds the plain rectangle only when no shape is named.
    if (!shape && r > 0) shape = "rounded";
    inner = blendWithMask(inner, masks.shapeMask(shape, R, canvas, r));

    // 5. Ground.
    Image ground;
    const bool pictureGround = !frame.background || *frame.background == "picture";
    // Without a ground of its own, a layered frame stands directly on what has been drawn so far.
    if (layered && pictureGround && !frame.image) {
        ground = over;
    } else {
        ground = frameGround(view(frame.background), view(frame.pattern), view(frame.patternColor), base, canvas, s, t,
                             sources.grounds);
        if (frame.image && sources.frameGrounds) {
            // A still that is found replaces the whole ground, pattern included; otherwise the
            // ground above remains.
            if (const auto still = sources.frameGrounds->find(*frame.image); still != sources.frameGrounds->end())
                ground = aspectFill(still->second, canvas);
        }
    }

    // 6. Cut-out: only the person, placed like the picture, without the shape.
    if (frame.cutout.value_or(false) && sources.personMask) {
        // The mask is applied before the placement, in the source picture's own space. When no
        // person is given, the shaped picture stays.
        if (const auto person = sources.personMask(base)) inner = blendWithMask(base, *person).transformed(placing);
    }

    // 7. Border.
    Image layer = inner;
    if (frame.border && frame.border->width > 0) {
        const double bw = s * frame.border->width;
        const ImageColour colour = ciColor(view(frame.border->color), 1).value_or(ImageColour::white());
        // The border is a filled shape beneath the picture, grown by bw on each side. Adding bw to
        // the radius keeps the corners concentric: radius 20 with a border of 4 gives 24. Behind a
        // cut-out the whole fill can show.
        layer = inner.composited(shaped(colour, shape, R.insetBy(-bw, -bw), r + bw, canvas, masks));
    }
    // 8. Device.
    if (frame.device) layer = deviceFrame(*frame.device, layer, R, r, canvas, s, masks);
    // 9. Shadow.
    if (frame.shadow.value_or(false)) {
        const Image shadow = shaped(ImageColour::linear(0, 0, 0, 0.4), shape, R, r, canvas, masks)
                                 .translated(0, -14 * s)
                                 .gaussianBlurred(20 * s);
        layer = layer.composited(shadow);
    }
    // 10. Tilt; the ground does not turn.
    if (frame.tilt && *frame.tilt != 0) {
        // Tilt is in degrees and turns about the box's centre. It comes after border, device and
        // shadow so that they turn with the picture.
        const ImageTransform turn = ImageTransform::translation(-R.midX(), -R.midY())
                                        .then(ImageTransform::rotation(-*frame.tilt * pi / 180))
                                        .then(ImageTransform::translation(R.midX(), R.midY()));
        layer = layer.transformed(turn);
    }

    // 11. The framed scene: a first frame fades in whole over the picture, later ones fade only their box.
    if (a >= 1 || !layered) {
        const Image out = layer.composited(ground).cropped(canvas);
        return a < 1 ? dissolve(over, out, a) : out;
    }
    // The ground stays at full strength here, so fading one box does not dim the frames beneath
    // it.
    return withOpacity(layer, a).composited(ground).cropped(canvas);
}

}  // namespace kestrune
