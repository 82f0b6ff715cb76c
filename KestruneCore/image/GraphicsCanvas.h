#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kestrune::Graphics {

// A Cairo drawing surface of the rasters (inside the image library only): 32-bit premultiplied ARGB in native
// words, sRGB values, origin top-left with y growing downward, fully transparent when made.
class Canvas {
public:
    /// A canvas of ⌊width⌋ × ⌈height⌉ pixels, or nothing when Cairo cannot make it. The caller has bounded
    /// the size (checkRasterSize).
    static std::optional<Canvas> make(double width, double height);

    Canvas(Canvas&& other) noexcept;
    Canvas& operator=(Canvas&& other) noexcept;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas();

    int width() const { return width_; }
    int height() const { return height_; }
    cairo_t* context() const { return context_; }

    /// The premultiplied pixel at (x, y) as a native ARGB word, after drawing has been flushed.
    std::uint32_t argb(int x, int y) const {
        std::uint32_t word;
        std::memcpy(&word,
                    data_ + static_cast<std::ptrdiff_t>(y) * stride_ + static_cast<std::ptrdiff_t>(x) * 4, 4);
        return word;
    }
    /// Flushes drawing so that argb() reads it.
    void flush();

    /// The alpha of every pixel as floats 0 … 1, row-major.
    std::vector<float> alphaPlane();

private:
    Canvas(cairo_surface_t* surface, cairo_t* context);

    cairo_surface_t* surface_ = nullptr;
    cairo_t* context_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    const unsigned char* data_ = nullptr;
};

/// Writes one premultiplied pixel (components 0 … 1) into a bitmap as straight alpha.
inline void storeStraight(std::uint8_t* pixel, double r, double g, double b, double a) {
    const auto byte = [](double v) {
        return static_cast<std::uint8_t>(v <= 0 ? 0 : v >= 1 ? 255 : static_cast<int>(v * 255 + 0.5));
    };
    if (!(a > 0)) {
        pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
        return;
    }
    a = a > 1 ? 1 : a;
    pixel[0] = byte(r / a);
    pixel[1] = byte(g / a);
    pixel[2] = byte(b / a);
    pixel[3] = byte(a);
}

}  // namespace kestrune::Graphics
