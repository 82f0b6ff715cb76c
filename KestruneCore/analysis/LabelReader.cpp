/*
 * Finds the sharpest well-spaced frames of a clip and reads the words on them. A cheap first pass
 * decodes small frames at the scanTimes and scores their sharpness, choose picks the times worth
 * reading, and a second pass decodes those at full size and hands them to recognize. There the
 * picture is turned upright before the engine sees it, and words cuts the engine's lines into
 * boxed words. Video errors end in an empty result and recognition errors in a frame without
 * words, so one bad frame does not cost the others.
 */
#include "KestruneCore/analysis/LabelReader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "KestruneCore/analysis/ParallelFrames.h"
#include "KestruneCore/analysis/PreparedTextReading.h"
#include "KestruneCore/analysis/TesseractTextEngine.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/MediaError.h"

namespace kestrune {

namespace {

std::vector<double> corner(double x, double y) { return {x, y}; }

}  // namespace

std::vector<OCRWord> LabelReader::words(const std::vector<TextEngine::Line>& lines, std::int64_t width,
                                        std::int64_t height) {
    std::vector<OCRWord> out;
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the word cuts independent of the user's language settings.
    std::unique_ptr<icu::BreakIterator> breaker(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaker) return out;

    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto& reading = lines[index].reading;
        if (!reading) continue;
        // The line's text, with the glyph that each UTF-16 unit came from.
        icu::UnicodeString text;
        std::vector<std::size_t> glyphOf;
        for (std::size_t g = 0; g < reading->glyphs.size(); ++g) {
            const icu::UnicodeString piece = icu::UnicodeString::fromUTF8(reading->glyphs[g].text);
            text.append(piece);
            // The break iterator counts in UTF-16 units, not glyphs, so a glyph is entered once
            // per unit. An "A" followed by an emoji of two units gives 0, 1, 1, and any offset of
            // the text can then be led back to its box.
            glyphOf.insert(glyphOf.end(), static_cast<std::size_t>(piece.length()), g);
        }
        // The iterator reads the string in place, so the text must stay alive and unchanged until
        // the loop below is done.
        breaker->setText(text);
        std::int32_t start = breaker->first();
        for (std::int32_t end = breaker->next(); end != icu::BreakIterator::DONE; start = end, end = breaker->next()) {
            if (breaker->getRuleStatus() == UBRK_WORD_NONE) continue;  // spaces and punctuation
            std::optional<TextEngine::Box> box;
            for (std::int32_t u = start; u < end; ++u) {
                const auto& glyphBox = reading->glyphs[glyphOf[static_cast<std::size_t>(u)]].box;
                // A glyph without a box adds nothing to the union, but its character still belongs
                // to the word's text.
                if (!glyphBox) continue;
                if (!box) {
                    box = *glyphBox;
                } else {
                    box->left = std::min(box->left, glyphBox->left);
                    box->top = std::min(box->top, glyphBox->top);
                    box->right = std::max(box->right, glyphBox->right);
                    box->bottom = std::max(box->bottom, glyphBox->bottom);
                }
            }
            if (!box) continue;
            // A box that reaches past the picture is cut at the edge; one wholly outside collapses
            // to zero width or height there instead of being dropped. The clamp needs a width and
            // height of 0 or more.
            const double left = std::clamp<double>(box->left, 0, static_cast<double>(width));
            const double right = std::clamp<double>(box->right, 0, static_cast<double>(width));
            const double top = std::clamp<double>(box->top, 0, static_cast<double>(height));
            const double bottom = std::clamp<double>(box->bottom, 0, static_cast<double>(height));
            OCRWord word;
            text.tempSubStringBetween(start, end).toUTF8String(word.w);
            word.line = static_cast<std::int64_t>(index);
            word.conf = reading->confidence;
            word.tl = corner(left, top);
            word.tr = corner(right, top);
            word.bl = corner(left, bottom);
            word.br = corner(right, bottom);
            out.push_back(std::move(word));
        }
    }
    return out;
}

LabelFrame LabelReader::recognize(TextEngine& engine, const Bitmap& image, std::int64_t rotation, double t,
                                  double sharpness) {
    LabelFrame frame;
    // 1.23456 s becomes 1235 ms and is stored as 1.235.
    frame.t = std::round(t * 1000) / 1000;
    frame.sharpness = std::round(sharpness);
    const bool swap = swapsSides(rotation);
    // The size is set before anything can return or fail, so a frame without words carries it too.
    // A 1920 × 1080 image with rotation 90 is reported as 1080 × 1920, the space in which the word
    // boxes are given.
    frame.width = swap ? image.height : image.width;
    frame.height = swap ? image.width : image.height;
    if (image.empty()) return frame;
    try {
        const Bitmap upright = turnedUpright(image, rotation);
        frame.words = words(PreparedTextReading::lines(engine, upright), frame.width, frame.height);
    } catch (const TextEngineError&) {
        frame.words.clear();  // a failed recognition reads as a frame without text
    }
    return frame;
}

LabelFrame LabelReader::read(TextEngine& engine, const Bitmap& image, std::int64_t rotation, double t,
                             double sharpness) {
    return recognize(engine, image, rotation, t, sharpness);
}

ImageOrientation LabelReader::orientation(std::int64_t rotation) { return imageOrientation(rotation); }

}  // namespace kestrune

namespace kestrune {

namespace {

// Two scan times this close count as exactly `spacing` apart (their sums carry rounding errors).
constexpr double spacingSlack = 1e-9;

}  // namespace

std::vector<double> LabelReader::scanTimes(double duration, double step) {
    std::vector<double> times;
    const double first = 0.2;
    const double end = duration - 0.1;
    // The negated comparison also turns away a duration that is not a number.
    if (!std::isfinite(end) || !(end > first)) return times;
    // Long clips get a wider step to bound the work: at 100.3 s the range is 100 s, so a step of
    // 0.1 is raised to 0.25. A step of zero or less gives way to the same quotient.
    const double every = std::max(step, (end - first) / 400);
    // A step that is not a number comes through std::max as the first argument and is stopped
    // here; otherwise the loop below could not be relied on to advance and end.
    if (!(every > 0) || !std::isfinite(every)) return times;
    for (std::size_t i = 0;; ++i) {
        // Multiplying by the index keeps rounding errors from adding up as they would with
        // repeated addition.
        const double t = first + static_cast<double>(i) * every;
        if (!(t < end)) break;
        times.push_back(t);
    }
    return times;
}

std::vector<double> LabelReader::choose(const std::vector<Scan>& scans, int count, double spacing) {
    std::vector<Scan> ranked = scans;
    // Stability matters for equal scores: the earlier scan keeps its precedence, so the choice is
    // repeatable.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Scan& a, const Scan& b) { return a.sharpness > b.sharpness; });
    std::vector<double> chosen;
    for (const Scan& scan : ranked) {
        // A count of zero or less stops before the first scan is taken.
        if (static_cast<int>(chosen.size()) >= count) break;
        // The sharpest scan wins and blocks its neighbours, so fewer than count may come out. With
        // times 0.2, 0.7 and 1.2, scores 5, 9 and 8, spacing 1 and count 2, only 0.7 is taken
        // because both others lie 0.5 s from it.
        const bool tooClose = std::any_of(chosen.begin(), chosen.end(), [&](double t) {
            return std::abs(t - scan.t) < spacing - spacingSlack;
        });
        if (!tooClose) chosen.push_back(scan.t);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

std::vector<LabelFrame> LabelReader::labels(TextEngine& engine, const std::filesystem::path& file, double duration,
                                            double step, int count, double spacing, std::int64_t rotation,
                                            std::stop_token stop) {
    // One worker means that the single engine is not used by two threads of the walk at once,
    // whatever worker index is asked for.
    return labels(1, [&](std::size_t) -> TextEngine& { return engine; }, file, duration, step, count, spacing,
                  rotation, std::move(stop));
}

std::vector<LabelFrame> LabelReader::labels(std::size_t workers,
                                            const std::function<TextEngine&(std::size_t worker)>& engines,
                                            const std::filesystem::path& file, double duration, double step,
                                            int count, double spacing, std::int64_t rotation, std::stop_token stop) {
    std::vector<LabelFrame> result;
    const std::vector<double> times = scanTimes(duration, step);
    if (times.empty() || count < 1) return result;
    try {
        // The slots exist before the workers start and each call fills the one of its index, so
        // the vector does not reallocate while they write.
        std::vector<Scan> scans(times.size());
        {
            // The inner block ends this generator's life before the full-size one is opened on the
            // same file.
            FrameGenerator scanner = Frames::generator(file, 0.1, 640, 0);
            const std::size_t scanned = ParallelFrames::forEach(
                scanner, times, workers,
                [&](std::size_t, std::size_t index, double t, Bitmap&& frame) {
                    scans[index] = {t, Frames::sharpness(frame)};
                },
                stop, 8);
            // Unfilled slots must go, since choose would otherwise see them as scans at time 0.
            // This relies on the filled indexes running from 0 without gaps.
            scans.resize(scanned);
        }
        // A stop during the scan gives an empty result, because choosing from a partly scanned
        // clip would favour its beginning.
        if (stop.stop_requested()) return result;
        const std::vector<double> chosen = choose(scans, count, spacing);
        if (chosen.empty()) return result;
        // The sharpness of a frame read: that of the first chosen scan within 0.01 s of its time.
        const auto scanSharpness = [&](double t) {
            for (double c : chosen) {
                if (std::abs(c - t) > 0.01) continue;
                // Exact comparison of doubles works here because choose copies the times out of
                // the scans unchanged.
                for (const Scan& scan : scans)
                    if (scan.t == c) return scan.sharpness;
            }
            return 0.0;
        };
        std::vector<LabelFrame> read(chosen.size());
        FrameGenerator full = Frames::generator(file, 1.0 / 60, std::nullopt, 0);
        const std::size_t readCount = ParallelFrames::forEach(
            full, chosen, workers,
            [&](std::size_t worker, std::size_t index, double t, Bitmap&& frame) {
                // Each worker asks for its own engine, while chosen and scans are only read at
                // this stage and need no lock.
                read[index] = recognize(engines(worker), frame, rotation, t, scanSharpness(t));
            },
            stop);
        read.resize(readCount);
        // The result is set only after the second pass has returned, so a MediaError in either
        // pass leaves it empty rather than half filled.
        result = std::move(read);
    } catch (const MediaError&) {
        // a file without readable video shows no text
    }
    return result;
}

std::vector<LabelFrame> LabelReader::labels(const std::filesystem::path& file, double duration, double step,
                                            int count, double spacing, std::int64_t rotation) {
    // The engine is built before the scan times are known, so a failure to load it is thrown even
    // for a clip that would have no frame to read.
    TesseractTextEngine engine;
    return labels(engine, file, duration, step, count, spacing, rotation);
}

}  // namespace kestrune
