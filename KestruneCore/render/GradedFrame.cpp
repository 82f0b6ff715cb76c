#include "KestruneCore/render/GradedFrame.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "KestruneCore/look/CameraMove.h"
#include "KestruneCore/look/CpuBlur.h"
#include "KestruneCore/look/Effects.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/render/BRollLayout.h"
#include "KestruneCore/render/CardFrame.h"
#include "KestruneCore/render/DocumentLook.h"
#include "KestruneCore/render/MovedFrame.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/RowBands.h"

namespace kestrune::GradedFrame {

namespace {

bool covers(double from, double to, double t) { return from <= t && t < to; }

// Rows worked on at a time inside a band: a few dozen rows of RGBA stay in the processor's cache between
// the conversion, the grade, the layers and the conversion back.
constexpr int rowsAtOnce = 16;

// The bytes of a band of rowsAtOnce RGBA rows `stride` bytes apart, with the room past its rows that the
// conversion from 4:2:0 may write into.
std::size_t bandBytes(std::size_t stride) { return stride * rowsAtOnce + YuvFrame::convertSpare; }

// This thread's band (see bandBytes).
std::uint8_t* threadBand(std::size_t stride) {
    thread_local std::vector<std::uint8_t> band;
    band.resize(bandBytes(stride));
    return band.data();
}

// Whether the frame at t has nothing of the look on it but its grade and finish, and, with `effects`,
// the effects over the finished frame (which the caller asks about), and, with `cards`, windowed b-roll
// cards that CardFrame draws.
bool gradedAlone(const Renderer& renderer, double t, bool effects, bool cards = false) {
    if (!dynamic_cast<const DocumentLook*>(&renderer.look())) return false;
    const EditDocument& doc = renderer.doc();
    if (renderer.freezeAt(t)) return false;
    for (const auto& span : doc.cutouts)
        if (covers(span.from, span.to, t)) return false;
    for (const auto& frame : doc.frames)
        if (covers(frame.from, frame.to, t)) return false;
    if (renderer.activeTransition(t, false) || renderer.activeTransition(t, true)) return false;
    for (const auto& card : renderer.windowedBRolls(t))
        if (!cards || !CardFrame::covers(card.broll, t)) return false;
    if (!effects)
        for (const auto& effect : doc.effects)
            if (Effects::timing(effect, t)) return false;
    if (!effects)
        if (const auto move = CameraMove::at(doc.moves, t); move && !move->isIdentity()) return false;
    for (const auto& b : doc.broll)
        if (covers(b.from, b.to, t) && BRollLayout::isFullScreen(b) && b.zoom && !b.zoom->empty()) return false;
    const auto grade = renderer.grade(t);
    return !grade || CpuGrade::covers(*grade);
}

}  // namespace

bool onlyGraded(const Renderer& renderer, double t) { return gradedAlone(renderer, t, false); }

bool drawnOnProcessor(const Renderer& renderer, double t, double scale) {
    return frameLook(renderer, t, scale).has_value() || drawnWithCards(renderer, t, scale);
}

bool drawnWithCards(const Renderer& renderer, double t, double scale) {
    if (renderer.windowedBRolls(t).empty() || !gradedAlone(renderer, t, true, true)) return false;
    // CardFrame draws the picture where it lies: a camera move over the cards keeps the engine.
    if (const auto move = CameraMove::at(renderer.doc().moves, t); move && !move->isIdentity()) return false;
    return CardFrame::Scene::of(renderer.grade(t).value_or(edit::Grade{}), renderer.doc(), t, scale).has_value();
}

std::optional<Look> frameLook(const Renderer& renderer, double t, double scale) {
    if (!gradedAlone(renderer, t, true)) return std::nullopt;
    std::optional<CpuEffects> effects = CpuEffects::at(renderer.doc(), t, scale);
    if (!effects) return std::nullopt;
    const auto move = CameraMove::at(renderer.doc().moves, t);
    const bool moved = move && !move->isIdentity();
    const auto& f = renderer.doc().format;
    const double w = scale * static_cast<double>(f.width), h = scale * static_cast<double>(f.height);
    // The effects and the move are placed on the canvas; its size must be the picture's.
    if ((!effects->empty() || moved) && (w != std::floor(w) || h != std::floor(h))) return std::nullopt;
    const auto grade = renderer.grade(t);
    std::optional<CpuGrade> cpu = CpuGrade::of(grade.value_or(edit::Grade{}));
    if (!cpu) return std::nullopt;
    if (const auto& finish = renderer.doc().grade)
        cpu = cpu->withFinish(finish->vignette.value_or(0), finish->grain.value_or(0), t, scale);
    Look look{*cpu, std::move(*effects), std::nullopt};
    if (moved && !(w > 0 && h > 0 && w <= 1 << 15 && h <= 1 << 15)) return std::nullopt;
    if (moved) look.move = CpuCamera::of(*move, static_cast<int>(w), static_cast<int>(h));
    if (moved && !MovedFrame::draws(look)) return std::nullopt;
    return look;
}

std::optional<Look> freezeLook(const Renderer& renderer, double t, double scale) {
    // A freeze shows its still graded with the document grade alone; no camera move, layer frame or
    // full-screen b-roll draws over it.
    if (!dynamic_cast<const DocumentLook*>(&renderer.look()) || !renderer.freezeAt(t)) return std::nullopt;
    const EditDocument& doc = renderer.doc();
    for (const auto& span : doc.cutouts)
        if (covers(span.from, span.to, t)) return std::nullopt;
    if (renderer.activeTransition(t, false) || renderer.activeTransition(t, true)) return std::nullopt;
    if (!renderer.windowedBRolls(t).empty()) return std::nullopt;
    std::optional<CpuEffects> effects = CpuEffects::at(doc, t, scale);
    if (!effects) return std::nullopt;
    std::optional<CpuGrade> cpu = CpuGrade::of(doc.grade.value_or(edit::Grade{}));
    if (!cpu) return std::nullopt;
    if (doc.grade) cpu = cpu->withFinish(doc.grade->vignette.value_or(0), doc.grade->grain.value_or(0), t, scale);
    return Look{*cpu, std::move(*effects)};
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
        std::uint8_t* const band = threadBand(stride);
        for (int top = rowFrom; top < rowTo; top += rowsAtOnce) {
            const int bottom = std::min(top + rowsAtOnce, rowTo);
            const int n = bottom - top;
            source.toRgbaPacked(top, bottom, band);
            grade.apply(band, stride, width, height, top, bottom);
            PlainFrame::layBand(band, width, n, stride, top, layers);
            const Yuv420Planes rows = planes.fromRow(top);
            rgbaToYuv420(band, static_cast<int>(stride), false, width, 0, n, rows);
        }
    });
}

void draw(std::uint8_t* rgba, int width, int height, std::size_t stride, const CpuGrade& grade,
          const std::vector<PlainFrame::Layer>& layers) {
    RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
        std::uint8_t* rows = rgba + static_cast<std::size_t>(rowFrom) * stride;
        grade.apply(rows, stride, width, height, rowFrom, rowTo);
        PlainFrame::layBand(rows, width, rowTo - rowFrom, stride, rowFrom, layers);
    });
}

namespace {

// A frame's linear channels (three planes) and the glow's blur, kept for the thread that draws frames.
struct GlowWork {
    std::vector<float> planes;
    std::optional<CpuBlur> blur;
    std::vector<char> halved;  // which of the blur's first level rows the bands worked out
    std::vector<int> rest;     // the others
    double sigma = 0;
    int width = 0, height = 0;
};

}  // namespace

void drawLinear(int width, int height, const CpuEffects& effects, const std::vector<PlainFrame::Layer>& layers,
                const ReadRows& read, const LightRows& light, const WriteRows& write) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const auto n = static_cast<std::size_t>(width);
    // Each row's channels, for the thread.
    const auto channels = [n] {
        thread_local std::vector<float> c;
        c.resize(6 * n);
        return c.data();
    };
    // The RGBA rows of a band: read, or opaque.
    const auto readRows = [&](int top, int bottom, std::uint8_t* band) {
        if (read) read(top, bottom, band);
        else std::fill_n(band, static_cast<std::size_t>(bottom - top) * stride, std::uint8_t{255});
    };
    const auto finishRows = [&](int top, int bottom, std::uint8_t* band) {
        PlainFrame::layBand(band, width, bottom - top, stride, top, layers);
        write(top, bottom, band);
    };
    if (!effects.glows()) {
        RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
            std::uint8_t* const band = threadBand(stride);
            float* c = channels();
            for (int top = rowFrom; top < rowTo; top += rowsAtOnce) {
                const int bottom = std::min(top + rowsAtOnce, rowTo);
                readRows(top, bottom, band);
                for (int row = top; row < bottom; ++row) {
                    std::uint8_t* p = band + static_cast<std::size_t>(row - top) * stride;
                    light(row, p, c, c + n, c + 2 * n);
                    effects.before(c, c + n, c + 2 * n, width, height, row);
                    CpuGrade::output(c, c + n, c + 2 * n, p, width);
                }
                finishRows(top, bottom, band);
            }
        });
        return;
    }
    // With a glow: the picture up to the glow in linear light first, its blur, then the rest.
    thread_local GlowWork work;
    const std::size_t plane = n * static_cast<std::size_t>(height);
    work.planes.resize(3 * plane);
    if (!work.blur || work.sigma != effects.glowSigma() || work.width != width || work.height != height) {
        work.blur = CpuBlur::of(effects.glowSigma(), width, height);
        work.sigma = effects.glowSigma(), work.width = width, work.height = height;
    }
    float* const planes = work.planes.data();
    const auto planeRow = [&](int k, int row) { return planes + k * plane + static_cast<std::size_t>(row) * n; };
    CpuBlur& blur = *work.blur;
    const CpuBlur::Planes picture{planeRow(0, 0), planeRow(1, 0), planeRow(2, 0)};
    const int first = blur.firstLevelFrom();
    // The blur's first level is worked out a band at a time while the band's rows are still in the cache,
    // each of its rows as soon as the rows it reads are there; the rows that read two bands or the
    // picture's edges (held beyond it) after every band is done.
    // (The bands' threads have their own thread_local work: theirs is named through references.)
    std::vector<char>& halved = work.halved;
    halved.assign(static_cast<std::size_t>(blur.firstLevelRows()), 0);
    RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
        std::uint8_t* const band = threadBand(stride);
        int halvedFrom = blur.firstLevelRowsWithin(rowFrom, rowTo).second;
        for (int top = rowFrom; top < rowTo; top += rowsAtOnce) {
            const int bottom = std::min(top + rowsAtOnce, rowTo);
            readRows(top, bottom, band);
            for (int row = top; row < bottom; ++row) {
                const std::uint8_t* p = band + static_cast<std::size_t>(row - top) * stride;
                float *r = planeRow(0, row), *g = planeRow(1, row), *b = planeRow(2, row);
                light(row, p, r, g, b);
                effects.before(r, g, b, width, height, row);
            }
            const int from = blur.firstLevelRowsWithin(rowFrom, bottom).first;
            if (from < halvedFrom) {
                blur.halve(picture, from, halvedFrom);
                std::fill(halved.begin() + (from - first), halved.begin() + (halvedFrom - first), 1);
                halvedFrom = from;
            }
        }
    });
    std::vector<int>& rest = work.rest;
    rest.clear();
    for (int j = 0; j < blur.firstLevelRows(); ++j)
        if (!halved[static_cast<std::size_t>(j)]) rest.push_back(first + j);
    // In runs of rows one after another: those beyond the picture's edges repeat the first of them.
    RowBands::run(static_cast<int>(rest.size()), 4, [&](int from, int to) {
        for (int i = from; i < to;) {
            int end = i + 1;
            while (end < to && rest[static_cast<std::size_t>(end)] == rest[static_cast<std::size_t>(end - 1)] + 1) ++end;
            blur.halve(picture, rest[static_cast<std::size_t>(i)], rest[static_cast<std::size_t>(end - 1)] + 1);
            i = end;
        }
    });
    blur.finish();
    RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
        std::uint8_t* const band = threadBand(stride);
        float* c = channels();
        for (int top = rowFrom; top < rowTo; top += rowsAtOnce) {
            const int bottom = std::min(top + rowsAtOnce, rowTo);
            // The picture is opaque: only its alpha byte is kept from the RGBA rows.
            std::fill_n(band, bandBytes(stride), std::uint8_t{255});
            for (int row = top; row < bottom; ++row) {
                std::uint8_t* p = band + static_cast<std::size_t>(row - top) * stride;
                float *r = planeRow(0, row), *g = planeRow(1, row), *b = planeRow(2, row);
                blur.row(row, c, c + n, c + 2 * n);
                effects.after(r, g, b, c, width, height, row);
                CpuGrade::output(r, g, b, p, width);
            }
            finishRows(top, bottom, band);
        }
    });
}

namespace {

void drawLook(int width, int height, const Look& look, const std::vector<PlainFrame::Layer>& layers,
              const ReadRows& read, const WriteRows& write) {
    drawLinear(
        width, height, look.effects, layers, read,
        [&](int row, const std::uint8_t* pixels, float* r, float* g, float* b) {
            look.grade.applyLinear(pixels, width, height, row, r, g, b);
        },
        write);
}

}  // namespace

void draw(int width, int height, const Look& look, const std::vector<PlainFrame::Layer>& layers,
          const ReadRows& read, const WriteRows& write) {
    drawLook(width, height, look, layers, read, write);
}

void draw(const YuvFrame& source, YuvFrame& target, const Look& look, const std::vector<PlainFrame::Layer>& layers) {
    if (look.move) return MovedFrame::draw(source, target, look, layers);
    if (look.effects.empty()) return draw(source, target, look.grade, layers);
    const int width = source.width(), height = source.height();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const Yuv420Planes planes = target.planes();
    drawLook(
        width, height, look, layers,
        [&](int top, int bottom, std::uint8_t* rgba) { source.toRgbaPacked(top, bottom, rgba); },
        [&](int top, int bottom, std::uint8_t* rgba) {
            const Yuv420Planes rows = planes.fromRow(top);
            rgbaToYuv420(rgba, static_cast<int>(stride), false, width, 0, bottom - top, rows);
        });
}

void draw(std::uint8_t* rgba, int width, int height, std::size_t stride, const Look& look,
          const std::vector<PlainFrame::Layer>& layers) {
    if (look.move) return MovedFrame::draw(rgba, width, height, stride, look, layers);
    if (look.effects.empty()) return draw(rgba, width, height, stride, look.grade, layers);
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    drawLook(
        width, height, look, layers,
        [&](int top, int bottom, std::uint8_t* band) { RowBands::readRows(rgba, stride, row, top, bottom, band); },
        [&](int top, int bottom, std::uint8_t* band) { RowBands::writeRows(band, row, top, bottom, rgba, stride); });
}

}  // namespace kestrune::GradedFrame
