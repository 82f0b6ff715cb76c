/*
 * Owns a Cairo image surface together with its drawing context and gives access to the pixels.
 * Surface and context are made as a pair, or not at all, and move together, so each is released
 * once. Cairo may hold drawing back, so pixels are read after a flush; alphaPlane() does that
 * flush itself, while argb() leaves it to the caller.
 */
#include "KestruneCore/image/GraphicsCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace kestrune::Graphics {

std::optional<Canvas> Canvas::make(double width, double height) {
    const int w = static_cast<int>(std::floor(width));
    const int h = static_cast<int>(std::ceil(height));
    if (w <= 0 || h <= 0) return std::nullopt;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // On failure Cairo returns a surface in an error state instead of null, and destroying it
        // is allowed.
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* context = cairo_create(surface);
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(context);
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    return Canvas(surface, context);
}

Canvas::Canvas(cairo_surface_t* surface, cairo_t* context)
    : surface_(surface),
      context_(context),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)),
      stride_(cairo_image_surface_get_stride(surface)),
      data_(cairo_image_surface_get_data(surface)) {}

Canvas::Canvas(Canvas&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      width_(other.width_),
      height_(other.height_),
      stride_(other.stride_),
      data_(std::exchange(other.data_, nullptr)) {}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
    // Swapping hands this canvas's old surface and context to other, whose destructor releases
    // them.
    std::swap(surface_, other.surface_);
    std::swap(context_, other.context_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(stride_, other.stride_);
    std::swap(data_, other.data_);
    return *this;
}

Canvas::~Canvas() {
    if (context_) cairo_destroy(context_);
    if (surface_) cairo_surface_destroy(surface_);
}

void Canvas::flush() {
    cairo_surface_flush(surface_);
}

std::vector<float> Canvas::alphaPlane() {
    flush();
    // The width is widened first so that the product is not computed in int.
    std::vector<float> plane(static_cast<std::size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            plane[static_cast<std::size_t>(y) * width_ + x] = static_cast<float>(argb(x, y) >> 24) / 255.0f;
    return plane;
}

}  // namespace kestrune::Graphics
