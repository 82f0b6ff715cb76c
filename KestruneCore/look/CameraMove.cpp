/*
 * Moves the whole picture as a camera would. CameraMove::at picks the move active at a time and
 * evaluates its keyframes to plain numbers, transform turns these into one map of image space, and
 * applyCameraMove draws the picture through that map. At a zoom of 1 or more gaps are filled from
 * the picture's own edges; below 1 a ground is drawn behind it.
 */
#include "KestruneCore/look/CameraMove.h"

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "KestruneCore/document/Keyframes.h"

namespace kestrune {

namespace {


bool usableRect(const ImageRect& r) {
    return !r.isEmpty() && !r.isInfinite() && std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Zooms closer to 0 than this leave no visible picture.
constexpr double smallestZoom = 1e-6;

}  // namespace

std::optional<CameraMove> CameraMove::at(const std::vector<EditDocument::Move>& moves, double t) {
    const EditDocument::Move* active = nullptr;
    for (const EditDocument::Move& move : moves)
        if (move.from <= t && t < move.to) active = &move;  // the last one listed wins; NaN times match none
    if (!active) return std::nullopt;

    const edit::Easing easing = edit::easingNamed(active->ease);
    auto value = [&](const std::optional<std::vector<double>>& keys, double fallback) {
        // Absent keys, or keys that yield no value, fall back to the number that moves nothing: 1
        // for the zoom, 0 for the rest.
        return edit::Keyframes::value(keys, active->from, active->to, t, easing).value_or(fallback);
    };
    CameraMove m;
    m.zoom = value(active->zoom, 1);
    m.x = value(active->x, 0);
    m.y = value(active->y, 0);
    m.rot = value(active->rot, 0);
    // An explicitly empty focus list counts as absent.
    if (active->focus && !active->focus->empty()) {
        m.focusX = (*active->focus)[0];
        // A focus of one number sets only the horizontal position; the height stays at the
        // default.
        m.focusY = active->focus->size() >= 2 ? (*active->focus)[1] : 0.4;
    }
    return m;
}

ImageTransform CameraMove::transform(const ImageRect& canvas, bool keepCovered) const {
    const double W = canvas.width, H = canvas.height;
    const double fx = canvas.minX() + focusX * W;
    const double cy = canvas.maxY() - focusY * H;  // the focus point in image space (y up)
    // The focus point goes to the origin first, so that rotation and zoom leave it in place, and
    // the pan comes last, so that it is not zoomed. The rotation and the vertical pan are negated
    // because y points up here, while the document turns clockwise and pans downwards.
    ImageTransform T = ImageTransform::translation(-fx, -cy)
                           .then(ImageTransform::rotation(-rot * std::numbers::pi / 180))
                           .then(ImageTransform::scale(zoom, zoom))
                           .then(ImageTransform::translation(fx + x * W, cy - y * H));
    if (keepCovered) {
        // On a canvas from 0 to 1000, zoom 2 about the middle with x = 0.8 puts the picture at 300
        // to 2300, so dx = −300 brings it back to 0 to 2000. Testing one side and then the other
        // is enough only because at zoom 1 or more the picture is at least as wide and high as the
        // canvas.
        const ImageRect moved = T.apply(canvas);
        double dx = 0, dy = 0;
        if (moved.minX() > canvas.minX())
            dx = canvas.minX() - moved.minX();
        else if (moved.maxX() < canvas.maxX())
            dx = canvas.maxX() - moved.maxX();
        if (moved.minY() > canvas.minY())
            dy = canvas.minY() - moved.minY();
        else if (moved.maxY() < canvas.maxY())
            dy = canvas.maxY() - moved.maxY();
        T = T.then(ImageTransform::translation(dx, dy));
    }
    return T;
}

std::optional<CameraMove> cameraMove(const EditDocument& doc, double t) { return CameraMove::at(doc.moves, t); }

Image applyCameraMove(const EditDocument& doc, const Image& picture, double t, const ImageRect& canvas,
                      const GroundSources& sources) {
    const std::optional<CameraMove> m = cameraMove(doc, t);
    if (!m || m->isIdentity() || !usableRect(canvas)) return picture;
    // A value that is not a number also fails isIdentity(), so it gets this far and must be
    // stopped before it enters the transform.
    for (double v : {m->zoom, m->x, m->y, m->rot, m->focusX, m->focusY})
        if (!std::isfinite(v)) return picture;

    if (m->zoom >= 1) {
        // Only unrotated moves are limited: transform checks an upright rect, which says nothing
        // of the empty corners a turned picture leaves.
        const ImageTransform T = m->transform(canvas, m->rot == 0);
        return picture.clampedToExtent().transformed(T).cropped(canvas);
    }

    // Zoomed out: the moved picture over the document's ground.
    const double formatWidth = static_cast<double>(doc.format.width);
    // Output pixels per document unit: a 540 pixel canvas for a format 1080 wide gives 0.5.
    const double s = formatWidth > 0 ? canvas.width / formatWidth : 1;
    const std::string_view background = doc.background ? std::string_view(*doc.background) : "black";
    const Image ground = frameGround(background, std::nullopt, std::nullopt, picture, canvas, s, 0, sources);
    if (std::abs(m->zoom) < smallestZoom) return ground.cropped(canvas);
    const Image moved = picture.transformed(m->transform(canvas, false));
    return moved.composited(ground).cropped(canvas);
}

}  // namespace kestrune
