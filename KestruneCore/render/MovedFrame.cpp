#include "KestruneCore/render/MovedFrame.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/render/RowBands.h"

namespace kestrune::MovedFrame {

namespace {

// Frame rows worked on at a time inside a band: the picture rows they read and their linear values stay
// in the processor's cache from the reading to the conversion back.
constexpr int rowsAtOnce = 16;

// `read(first, last, rgba)` gives the picture's rows [first, last) as RGBA, rows width · 4 bytes apart;
// `write(top, bottom, rgba)` takes the finished frame rows so.
using ReadRows = std::function<void(int first, int last, std::uint8_t* rgba)>;
using WriteRows = std::function<void(int top, int bottom, std::uint8_t* rgba)>;

void drawMoved(int pictureWidth, int pictureHeight, const GradedFrame::Look& look, const std::vector<PlainFrame::Layer>& layers, const ReadRows& read,
               const WriteRows& write) {
    const CpuCamera& camera = *look.move;
    const int width = camera.width(), height = camera.height();
    if (width != pictureWidth || height != pictureHeight)
        throw std::invalid_argument("a camera move drawn over a picture of another size");
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const auto n = static_cast<std::size_t>(width);
    RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
        thread_local std::vector<std::uint8_t> picture, band;
        thread_local std::vector<float> linear;
        band.resize(stride * rowsAtOnce);
        linear.resize(3 * n * rowsAtOnce);
        for (int top = rowFrom; top < rowTo; top += rowsAtOnce) {
            const int bottom = std::min(top + rowsAtOnce, rowTo);
            const CpuCamera::Rows source = camera.sourceRows(top, bottom);
            picture.resize(stride * static_cast<std::size_t>(source.last - source.first));
            read(source.first, source.last, picture.data());
            const std::size_t plane = n * rowsAtOnce;
            float *r = linear.data(), *g = r + plane, *b = g + plane;
            camera.sample(picture.data(), stride, source, top, bottom, r, g, b);
            // The picture is opaque: only the alpha byte is kept from the RGBA rows.
            std::fill(band.begin(), band.end(), std::uint8_t{255});
            for (int row = top; row < bottom; ++row) {
                const std::size_t k = static_cast<std::size_t>(row - top);
                float *rr = r + k * n, *gr = g + k * n, *br = b + k * n;
                look.grade.colour(rr, gr, br, width);
                look.grade.finish(rr, gr, br, width, height, row);
                look.effects.before(rr, gr, br, width, height, row);
                CpuGrade::output(rr, gr, br, band.data() + k * stride, width);
            }
            PlainFrame::layBand(band.data(), width, bottom - top, stride, top, layers);
            write(top, bottom, band.data());
        }
    });
}

}  // namespace

bool draws(const GradedFrame::Look& look) { return look.move && !look.effects.glows(); }

void draw(const YuvFrame& source, YuvFrame& target, const GradedFrame::Look& look,
          const std::vector<PlainFrame::Layer>& layers) {
    const int width = source.width();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const Yuv420Planes planes = target.planes();
    drawMoved(
        width, source.height(), look, layers, [&](int first, int last, std::uint8_t* rgba) { source.toRgba(first, last, rgba, stride); },
        [&](int top, int bottom, std::uint8_t* rgba) {
            const Yuv420Planes rows = planes.fromRow(top);
            rgbaToYuv420(rgba, static_cast<int>(stride), false, width, 0, bottom - top, rows);
        });
}

void draw(std::uint8_t* rgba, int width, int height, std::size_t stride, const GradedFrame::Look& look,
          const std::vector<PlainFrame::Layer>& layers) {
    // The frame is drawn where the picture lies, and its rows read rows of other bands: read from a copy.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> picture(row * static_cast<std::size_t>(height));
    RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
        RowBands::readRows(rgba, stride, row, rowFrom, rowTo, picture.data() + static_cast<std::size_t>(rowFrom) * row);
    });
    drawMoved(
        width, height, look, layers,
        [&](int first, int last, std::uint8_t* out) {
            std::copy_n(picture.data() + static_cast<std::size_t>(first) * row,
                        row * static_cast<std::size_t>(last - first), out);
        },
        [&](int top, int bottom, std::uint8_t* band) { RowBands::writeRows(band, row, top, bottom, rgba, stride); });
}

}  // namespace kestrune::MovedFrame
