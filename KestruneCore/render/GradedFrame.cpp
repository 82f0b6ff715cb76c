#include "KestruneCore/render/GradedFrame.h"

#include <algorithm>

#include "KestruneCore/look/CameraMove.h"
#include "KestruneCore/look/Effects.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/render/BRollLayout.h"
#include "KestruneCore/render/DocumentLook.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/RowBands.h"

namespace kestrune::GradedFrame {

namespace {

bool covers(double from, double to, double t) { return from <= t && t < to; }

// Rows worked on at a time inside a band: a few dozen rows of RGBA stay in the processor's cache between
// the conversion, the grade, the layers and the conversion back.
constexpr int rowsAtOnce = 16;

void layLayers(std::uint8_t* rgba, int width, int rows, std::size_t stride, int top,
               const std::vector<PlainFrame::Layer>& layers) {
    for (const PlainFrame::Layer& layer : layers) {
        const Bitmap& p = *layer.picture;
        if (!(layer.opacity > 0) || layer.y + p.height <= top || layer.y >= top + rows) continue;
        PlainFrame::layCard(rgba, width, rows, stride, p, layer.x, layer.y - top, layer.opacity);
    }
}

}  // namespace

bool onlyGraded(const Renderer& renderer, double t) {
    if (!dynamic_cast<const DocumentLook*>(&renderer.look())) return false;
    const EditDocument& doc = renderer.doc();
    if (renderer.freezeAt(t)) return false;
    for (const auto& span : doc.cutouts)
        if (covers(span.from, span.to, t)) return false;
    for (const auto& frame : doc.frames)
        if (covers(frame.from, frame.to, t)) return false;
    if (renderer.activeTransition(t, false) || renderer.activeTransition(t, true)) return false;
    if (!renderer.windowedBRolls(t).empty()) return false;
    for (const auto& effect : doc.effects)
        if (Effects::timing(effect, t)) return false;
    if (const auto move = CameraMove::at(doc.moves, t); move && !move->isIdentity()) return false;
    for (const auto& b : doc.broll)
        if (covers(b.from, b.to, t) && BRollLayout::isFullScreen(b) && b.zoom && !b.zoom->empty()) return false;
    const auto grade = renderer.grade(t);
    return !grade || CpuGrade::covers(*grade);
}

std::optional<CpuGrade> frameGrade(const Renderer& renderer, double t, double scale) {
    if (!onlyGraded(renderer, t)) return std::nullopt;
    const auto grade = renderer.grade(t);
    std::optional<CpuGrade> cpu = CpuGrade::of(grade.value_or(edit::Grade{}));
    if (!cpu) return std::nullopt;
    const auto& finish = renderer.doc().grade;
    if (!finish) return cpu;
    return cpu->withFinish(finish->vignette.value_or(0), finish->grain.value_or(0), t, scale);
}

void draw(const YuvFrame& source, YuvFrame& target, const CpuGrade& grade, const std::vector<PlainFrame::Layer>& layers) {
    const int width = source.width(), height = source.height();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const Yuv420Planes planes = target.planes();
    RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
        thread_local std::vector<std::uint8_t> band;
        band.resize(stride * rowsAtOnce);
        for (int top = rowFrom; top < rowTo; top += rowsAtOnce) {
            const int bottom = std::min(top + rowsAtOnce, rowTo);
            const int n = bottom - top;
            source.toRgba(top, bottom, band.data(), stride);
            grade.apply(band.data(), stride, width, height, top, bottom);
            layLayers(band.data(), width, n, stride, top, layers);
            const Yuv420Planes rows{planes.y + static_cast<std::ptrdiff_t>(top) * planes.yStride,
                                    planes.u + static_cast<std::ptrdiff_t>(top / 2) * planes.uStride,
                                    planes.v + static_cast<std::ptrdiff_t>(top / 2) * planes.vStride,
                                    planes.yStride, planes.uStride, planes.vStride};
            rgbaToYuv420(band.data(), static_cast<int>(stride), false, width, 0, n, rows);
        }
    });
}

void draw(std::uint8_t* rgba, int width, int height, std::size_t stride, const CpuGrade& grade,
          const std::vector<PlainFrame::Layer>& layers) {
    RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
        std::uint8_t* rows = rgba + static_cast<std::size_t>(rowFrom) * stride;
        grade.apply(rows, stride, width, height, rowFrom, rowTo);
        layLayers(rows, width, rowTo - rowFrom, stride, rowFrom, layers);
    });
}

}  // namespace kestrune::GradedFrame
