/*
 * Builds a phone or window mock-up by stacking flat colours, each cut by a shape mask, with the
 * picture placed in the stack. Sizes are fixed design lengths times the render scale. An unknown
 * device, or a box or canvas that is empty or not finite, gives the picture back before a mask is
 * requested.
 */
#include "KestruneCore/look/DeviceFrame.h"

#include <cmath>

#include "KestruneCore/look/ColourHelpers.h"

namespace kestrune {

namespace {

// A solid colour (sRGB components) over the canvas, cut by the mask of `shape` over `rect`.
Image part(double r, double g, double b, std::string_view shape, const ImageRect& rect, double radius,
           const ImageRect& canvas, ShapeMasks& masks) {
    const Image colour = Image::colour(ImageColour::encoded(r, g, b)).cropped(canvas);
    return blendWithMask(colour, masks.shapeMask(shape, rect, canvas, radius));
}

bool finiteRect(const ImageRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           !r.isInfinite();
}

}  // namespace

Image deviceFrame(std::string_view device, const Image& image, const ImageRect& box, double radius,
                  const ImageRect& canvas, double scale, ShapeMasks& masks) {
    if (device != "phone" && device != "window") return image;
    if (!finiteRect(box) || box.isEmpty() || !finiteRect(canvas) || canvas.isEmpty()) return image;
    // An unusable scale falls back to 1, so the parts keep a positive size.
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
    const double r = std::isfinite(radius) ? radius : 0;
    const ImageRect& b = box;
    const double bw = b.width;

    if (device == "phone") {
        // A negative inset grows the rectangle: at s = 2 a box 400 wide gets a bezel 464 wide.
        const ImageRect bezel = b.insetBy(-16 * s, -16 * s);
        const Image body = part(0.07, 0.07, 0.08, "rounded", bezel, r + 16 * s, canvas, masks);
        const Image rim = part(0.35, 0.35, 0.38, "rounded", bezel.insetBy(-2 * s, -2 * s), r + 18 * s, canvas, masks);
        // The radius passed for the pill is half its height, which makes its ends fully round.
        const ImageRect pill{b.midX() - 0.15 * bw, b.maxY() - 30 * s, 0.3 * bw, 20 * s};
        const Image island = part(0.04, 0.04, 0.05, "rounded", pill, 10 * s, canvas, masks);
        // From the top down: pill, picture, body, rim. The rim shows only where it sticks out past
        // the body.
        return island.composited(image).composited(body.composited(rim));
    }

    // "window"
    const ImageRect bar{b.minX(), b.maxY(), bw, 46 * s};
    // The union makes one border enclose both the picture's box and the bar above it.
    const ImageRect window = b.unionWith(bar).insetBy(-2 * s, -2 * s);
    Image chrome = part(0.93, 0.93, 0.94, "rounded", bar, 8 * s, canvas, masks)
                       .composited(part(0.79, 0.79, 0.81, "rounded", window, 10 * s, canvas, masks));
    const double d = 18 * s;
    const double colours[3][3] = {{1.0, 0.37, 0.34}, {1.0, 0.74, 0.18}, {0.16, 0.78, 0.25}};
    for (int i = 0; i < 3; ++i) {
        // At s = 1 the dots start 18, 46 and 74 pixels from the bar's left edge.
        const ImageRect dot{bar.minX() + d + i * (d + 10 * s), bar.midY() - d / 2, d, d};
        chrome = part(colours[i][0], colours[i][1], colours[i][2], "circle", dot, 0, canvas, masks).composited(chrome);
    }
    return image.composited(chrome);
}

}  // namespace kestrune
