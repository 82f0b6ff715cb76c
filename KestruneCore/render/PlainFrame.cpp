/*
 * Composites cards over pictures on the CPU, looking up light values and codes in shared tables.
 * layCard does the blending for one card and clips it to the pixels it is given; layBand and
 * layOver call it with each layer's position shifted into a band of rows. layOver also finds which
 * rows need drawing, converts just those from 4:2:0 to RGBA and back, and draws the layers in list
 * order, so later ones lie on top.
 */
#include "KestruneCore/render/PlainFrame.h"

#include <algorithm>
#include <array>
#include <utility>

#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/render/PlainFrameTables.h"

namespace kestrune::PlainFrame {

using detail::Tables;
using detail::tables;

std::uint8_t encodeBT709(float linear) {
    return tables().code(std::clamp(linear, 0.0f, 1.0f));
}

void layCard(std::uint8_t* rgba, int width, int height, std::size_t stride, const Bitmap& card, int x, int y,
             double opacity) {
    const Tables& t = tables();
    const float fade = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
    if (fade <= 0) return;
    const int left = std::max(x, 0), right = std::min(x + card.width, width);
    const int top = std::max(y, 0), bottom = std::min(y + card.height, height);
    // Runs of one translucent card pixel (a tinted band) reuse their results: per channel, the code laid
    // over each picture code, valid while `run` matches (the run number in the high bits).
    std::array<std::array<std::uint32_t, 256>, 3> laid{};
    // `run` 0 means that no card pixel has been seen yet; the zeroed entries of `laid` carry that
    // number, so none of them counts as known.
    std::uint32_t run = 0, lastPixel = 0;
    // A card that says where its pixels lie is looked at only there: every pixel outside is clear.
    const bool spans = card.knowsRowSpans();
    for (int row = top; row < bottom; ++row) {
        int first = left, last = right;
        if (spans) {
            const auto [spanFrom, spanTo] = card.rowSpans[static_cast<std::size_t>(row - y)];
            // Spans count from the card's own left edge, hence the added `x`: at x = -10 a span of
            // 4 to 30 covers picture columns 0 to 20.
            first = std::max(first, x + spanFrom), last = std::min(last, x + spanTo);
        }
        if (first >= last) continue;
        const std::uint8_t* from = card.pixel(first - x, row - y);
        std::uint8_t* to = rgba + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(first) * 4;
        for (int column = first; column < last; ++column, from += 4, to += 4) {
            const std::uint8_t alpha = from[3];
            if (alpha == 0) continue;
            // At full alpha and fade nothing of the picture shows through, so the result depends
            // on the card's code alone.
            if (alpha == 255 && fade >= 1) {
                for (int c = 0; c < 3; ++c) to[c] = t.opaqueCard[from[c]];
                continue;
            }
            const std::uint32_t pixel = std::uint32_t(from[0]) | std::uint32_t(from[1]) << 8 |
                                        std::uint32_t(from[2]) << 16 | std::uint32_t(alpha) << 24;
            if (run == 0 || pixel != lastPixel) {
                // The number shares 32 bits with an 8-bit code, so it must stay below 2^24;
                // clearing the table keeps old entries from matching the restarted numbers.
                if (++run == 1u << 24) laid = {}, run = 1;  // the run numbers are used up: start again
                lastPixel = pixel;
            }
            const float a = static_cast<float>(alpha) / 255.0f * fade;
            for (int c = 0; c < 3; ++c) {
                std::uint32_t& known = laid[static_cast<std::size_t>(c)][to[c]];
                if (known >> 8 != run) {
                    // The weights add up to 1: alpha 128 at fade 0.5 gives a of about 0.251,
                    // leaving 0.749 of the picture's light.
                    const float over = t.sRGB[from[c]] * a + t.bt709[to[c]] * (1.0f - a);
                    known = run << 8 | t.code(std::min(over, 1.0f));
                }
                // The cast drops the run number and keeps the code in the low 8 bits.
                to[c] = static_cast<std::uint8_t>(known);
            }
        }
    }
}

void layBand(std::uint8_t* rgba, int width, int rows, std::size_t stride, int top, const std::vector<Layer>& layers) {
    for (const Layer& layer : layers) {
        const Bitmap& p = *layer.picture;
        if (!(layer.opacity > 0) || layer.y + p.height <= top || layer.y >= top + rows) continue;
        // The shifted row may be negative, which layCard clips: a layer at row 90 in a band
        // starting at 100 goes in at -10, so drawing begins with its row 10.
        layCard(rgba, width, rows, stride, p, layer.x, layer.y - top, layer.opacity);
    }
}

void layOver(YuvFrame& frame, const std::vector<Layer>& layers) {
    const int width = frame.width(), height = frame.height();
    // The rows each layer covers with a pixel that is not clear, as whole rows of 2 × 2 blocks; bands that
    // overlap or touch are joined.
    std::vector<std::pair<int, int>> rows;
    for (const Layer& layer : layers) {
        const Bitmap& p = *layer.picture;
        if (!(layer.opacity > 0)) continue;
        const int left = std::max(layer.x, 0), right = std::min(layer.x + p.width, width);
        // These starting values make an empty range, which stays empty when no covered pixel is
        // found.
        int top = height, bottom = 0;
        for (int y = std::max(layer.y, 0); y < std::min(layer.y + p.height, height) && left < right; ++y) {
            const std::uint8_t* from = p.pixel(left - layer.x, y - layer.y);
            for (int x = left; x < right; ++x, from += 4)
                if (from[3] != 0) {
                    top = std::min(top, y), bottom = y + 1;
                    break;
                }
        }
        // Two rows share one row of chroma, so the range grows to even bounds: rows 5 to 7 (end
        // excluded) become 4 to 8.
        if (top < bottom) rows.emplace_back(top - top % 2, bottom + bottom % 2);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::pair<int, int>> bands;
    // Sorting by first row lets one pass join them. Bands must not overlap, since each is drawn
    // with all layers and a translucent card would be laid twice on shared rows.
    for (const auto& r : rows)
        if (!bands.empty() && r.first <= bands.back().second) bands.back().second = std::max(bands.back().second, r.second);
        else bands.push_back(r);

    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const Yuv420Planes planes = frame.planes();
    // Kept per thread so that later calls can reuse the memory.
    thread_local std::vector<std::uint8_t> band;
    for (const auto& [top, bottom] : bands) {
        const int n = bottom - top;
        band.resize(static_cast<std::size_t>(n) * stride);
        frame.toRgba(top, bottom, band.data(), stride);
        for (const Layer& layer : layers)
            layCard(band.data(), width, n, stride, *layer.picture, layer.x, layer.y - top, layer.opacity);
        const Yuv420Planes rowsOut = planes.fromRow(top);
        rgbaToYuv420(band.data(), static_cast<int>(stride), false, width, 0, n, rowsOut);
    }
}

}  // namespace kestrune::PlainFrame
