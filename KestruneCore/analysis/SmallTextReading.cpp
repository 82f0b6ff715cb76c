/*
 * Reads a picture once and, when its characters come out small, a second time from an enlarged
 * copy. The median glyph height of the first reading decides whether the second is tried, and the
 * worth of both decides which is returned. Boxes of the second reading are mapped back before it
 * leaves.
 */
#include "KestruneCore/analysis/SmallTextReading.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kestrune {

namespace {

/// Calls `word()` for each word of `line` (a run of glyphs between boxless spaces).
template <typename F>
void forEachWord(const TextEngine::Line& line, F&& word) {
    if (!line.reading) return;
    bool inWord = false;
    for (const auto& g : line.reading->glyphs) {
        // A boxless glyph with other text still belongs to a word.
        const bool space = !g.box && (g.text.empty() || g.text == " ");
        if (!space && !inWord) word();
        inWord = !space;
    }
}

// Left and top round down, right and bottom up: with f = 2, a span of 5 to 9 becomes 2 to 5.
TextEngine::Box scaledDown(const TextEngine::Box& b, int f) {
    // The cover of the scaled box in pixels of the picture given.
    return {b.left / f, b.top / f, (b.right + f - 1) / f, (b.bottom + f - 1) / f};
}

}  // namespace

std::optional<double> SmallTextReading::medianHeight(const std::vector<TextEngine::Line>& lines) {
    std::vector<int> heights;
    for (const auto& line : lines)
        if (line.reading)
            for (const auto& g : line.reading->glyphs)
                if (g.box) heights.push_back(g.box->bottom - g.box->top);
    if (heights.empty()) return std::nullopt;
    // Only the middle element needs its sorted place; for an even count it is the upper one, so
    // 10, 12, 14, 20 gives 14.
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights[heights.size() / 2];
}

double SmallTextReading::worth(const std::vector<TextEngine::Line>& lines) {
    double sum = 0;
    for (const auto& line : lines) {
        int words = 0;
        forEachWord(line, [&] { ++words; });
        if (line.reading) sum += line.reading->confidence * words;
    }
    return sum;
}

std::vector<TextEngine::Line> SmallTextReading::lines(TextEngine& engine, const Bitmap& upright) {
    std::vector<TextEngine::Line> first = engine.lines(upright);
    const auto height = medianHeight(first);
    // A side of 2048 still passes, 2049 does not. The size check keeps the resize from reading
    // past the pixel buffer.
    if (!height || *height >= smallCharacterHeight || upright.width * factor > maxScaledSide ||
        upright.height * factor > maxScaledSide ||
        upright.rgba.size() < static_cast<std::size_t>(upright.width) * upright.height * 4)
        return first;
    Bitmap bigger(upright.width * factor, upright.height * factor);
    try {
        const cv::Mat source(upright.height, upright.width, CV_8UC4,
                             const_cast<std::uint8_t*>(upright.rgba.data()));
        // Wraps the buffer of `bigger`; size and type already match, so resize writes straight
        // into it.
        cv::Mat scaled(bigger.height, bigger.width, CV_8UC4, bigger.rgba.data());
        cv::resize(source, scaled, scaled.size(), 0, 0, cv::INTER_CUBIC);
    } catch (const cv::Exception&) {
        // A failed resize costs only the second reading; errors from the engine lie outside this
        // try and reach the caller.
        return first;
    }
    std::vector<TextEngine::Line> second = engine.lines(bigger);
    if (!(worth(second) > worth(first))) return first;
    for (auto& line : second)
        if (line.reading)
            for (auto& g : line.reading->glyphs)
                if (g.box) g.box = scaledDown(*g.box, factor);
    return second;
}

}  // namespace kestrune
