/*
 * Decides whether the frame at t can be drawn here as a graded picture under a cut transition, and
 * draws such frames in bands of rows. `at` gives none on the first thing it cannot handle and
 * otherwise gathers the transition, grade, finish and effects into a `Look`. That look goes to one
 * of the two `draw` functions, which share `drawFrame` and send the finished rows either to YUV
 * planes or to RGBA memory. The picture before the cut comes from the renderer's caches, so it
 * must be kept there before `at` is asked.
 */
#include "KestruneCore/render/TransitionFrame.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/look/CameraMove.h"
#include "KestruneCore/look/TransitionTiming.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/render/BRollLayout.h"
#include "KestruneCore/render/DocumentLook.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/RowBands.h"

namespace kestrune {

// The picture is found by render scale, then by the transition's index in the document. A miss at
// either level gives none, and `TransitionFrame::at` then gives none too.
std::optional<Image> Renderer::outgoingPicture(std::size_t transition, double scale) const {
    const ScaleCaches* cache = findCaches(scale);
    if (!cache) return std::nullopt;
    const auto it = cache->outgoing.find(transition);
    if (it == cache->outgoing.end()) return std::nullopt;
    return it->second;
}

namespace TransitionFrame {

namespace {

bool covers(double from, double to, double t) { return from <= t && t < to; }

// Rows worked on at a time inside a band of the incoming picture.
constexpr int rowsAtOnce = 16;

/// The frame drawn band by band, `write(top, bottom, rgba)` taking the finished rows (rows width·4 bytes
/// apart) with `layers` on them.
void drawFrame(const std::uint8_t* source, int width, int height, const Look& look,
               const std::vector<PlainFrame::Layer>& layers, const GradedFrame::WriteRows& write) {
    const auto n = static_cast<std::size_t>(width);
    const std::size_t stride = n * 4;
    const auto sourceRow = [&](int row) { return source + static_cast<std::size_t>(row) * stride; };
    CpuTransition::Planes incoming;
    if (look.transition.readsAround()) {
        // The whole incoming picture first: the transition reads it away from each row.
        thread_local std::vector<float> planes;
        const std::size_t plane = n * static_cast<std::size_t>(height);
        planes.resize(3 * plane);
        // `planes` is thread_local, so a worker that named it inside the lambda below would get
        // its own vector. The plain pointer hands every band the calling thread's buffer, which is
        // sized beforehand and must not be resized while bands run.
        float* const all = planes.data();
        RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
            thread_local std::vector<float> channels;
            channels.resize(3 * n);
            float *r = channels.data(), *g = r + n, *b = g + n;
            for (int row = rowFrom; row < rowTo; ++row) {
                // The three colour planes lie one after another and `at` is the row's place within
                // one of them. At 1920 × 1080, row 2 starts at 3,840 in red and at 2,073,600 +
                // 3,840 = 2,077,440 in green. Rows do not overlap, so bands can write side by
                // side.
                const std::size_t at = static_cast<std::size_t>(row) * n;
                look.grade.applyLinear(sourceRow(row), width, height, row, r, g, b);
                CpuTransition::encode(r, all + at, width);
                CpuTransition::encode(g, all + plane + at, width);
                CpuTransition::encode(b, all + 2 * plane + at, width);
            }
        });
        incoming = {all, all + plane, all + 2 * plane};
    }
    // The engine's order: the grade, the transition, then the finish over the frame, all unclamped; the
    // effects over the finished frame follow.
    GradedFrame::drawLinear(
        width, height, look.effects, layers, {},
        [&](int row, const std::uint8_t*, float* r, float* g, float* b) {
            // A transition that reads around gets the picture through `incoming`, graded and
            // encoded above, so the row is not graded again. For the others `incoming` is left as
            // constructed and the row graded here is the input.
            if (!look.transition.readsAround()) look.grade.applyLinear(sourceRow(row), width, height, row, r, g, b);
            look.transition.row(row, r, g, b, incoming);
            look.finish.finish(r, g, b, width, height, row);
        },
        write);
}

}  // namespace

std::optional<Look> at(const Renderer& renderer, double t, double scale) {
    if (!dynamic_cast<const DocumentLook*>(&renderer.look()) || renderer.freezeAt(t)) return std::nullopt;
    const EditDocument& doc = renderer.doc();
    for (const auto& span : doc.cutouts)
        if (covers(span.from, span.to, t)) return std::nullopt;
    for (const auto& frame : doc.frames)
        if (covers(frame.from, frame.to, t)) return std::nullopt;
    if (renderer.activeTransition(t, true) || !renderer.windowedBRolls(t).empty()) return std::nullopt;
    // A move that comes to identity at t leaves the picture as it is, so it does not rule the
    // frame out.
    if (const auto move = CameraMove::at(doc.moves, t); move && !move->isIdentity()) return std::nullopt;
    for (const auto& b : doc.broll)
        if (covers(b.from, b.to, t) && BRollLayout::isFullScreen(b) && b.zoom && !b.zoom->empty()) return std::nullopt;
    const std::optional<std::size_t> index = renderer.activeTransition(t, false);
    if (!index || *index >= doc.transitions.size()) return std::nullopt;
    const auto active = TransitionTiming::at(doc.transitions[*index], t);
    if (!active || !CpuTransition::draws(active->transition.kind)) return std::nullopt;
    const Renderer::Canvas cv = renderer.canvas(scale);
    if (cv.pixelWidth != cv.width || cv.pixelHeight != cv.height) return std::nullopt;
    const std::optional<Image> outgoing = renderer.outgoingPicture(*index, scale);
    if (!outgoing) return std::nullopt;
    std::optional<CpuEffects> effects = CpuEffects::at(doc, t, scale);
    if (!effects) return std::nullopt;
    // A frame without a grade uses an empty one rather than being turned away; a grade for which
    // `CpuGrade::of` gives none does rule the frame out.
    const std::optional<CpuGrade> grade = CpuGrade::of(renderer.grade(t).value_or(edit::Grade{}));
    if (!grade) return std::nullopt;
    std::optional<CpuGrade> finish = CpuGrade::of(edit::Grade{});
    // Vignette and grain come from the document's own grade, not from the one merged for t, so a
    // piece's or b-roll's values do not enter the finish. Starting from an empty grade keeps the
    // colour knobs out of it, and an absent knob counts as 0.
    if (doc.grade) finish = finish->withFinish(doc.grade->vignette.value_or(0), doc.grade->grain.value_or(0), t, scale);
    std::optional<CpuTransition> transition =
        CpuTransition::of(active->transition, active->progress, *outgoing, cv.pixelWidth, cv.pixelHeight);
    if (!transition) return std::nullopt;
    return Look{std::move(*transition), *grade, *finish, std::move(*effects)};
}

void draw(const std::uint8_t* source, YuvFrame& target, const Look& look,
          const std::vector<PlainFrame::Layer>& layers) {
    const int width = target.width();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const Yuv420Planes planes = target.planes();
    // `rgba` holds only the band's rows, counted from 0, so the target planes are advanced to
    // `top`: a band from 32 to 48 converts 16 rows and writes them from target row 32.
    drawFrame(source, width, target.height(), look, layers, [&](int top, int bottom, std::uint8_t* rgba) {
        const Yuv420Planes rows = planes.fromRow(top);
        rgbaToYuv420(rgba, static_cast<int>(stride), false, width, 0, bottom - top, rows);
    });
}

void draw(const std::uint8_t* source, std::uint8_t* rgba, int width, int height, const Look& look) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    drawFrame(source, width, height, look, {}, [&](int top, int bottom, std::uint8_t* band) {
        RowBands::writeRows(band, row, top, bottom, rgba, row);
    });
}

}  // namespace TransitionFrame

}  // namespace kestrune
