#include "KestruneCore/analysis/LabelReader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kestrune {

namespace {

std::vector<double> corner(double x, double y) { return {x, y}; }

}  // namespace

std::vector<OCRWord> LabelReader::words(const std::vector<TextEngine::Line>& lines, std::int64_t width,
                                        std::int64_t height) {
    std::vector<OCRWord> out;
    UErrorCode status = U_ZERO_ERROR;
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
            glyphOf.insert(glyphOf.end(), static_cast<std::size_t>(piece.length()), g);
        }
        breaker->setText(text);
        std::int32_t start = breaker->first();
        for (std::int32_t end = breaker->next(); end != icu::BreakIterator::DONE; start = end, end = breaker->next()) {
            if (breaker->getRuleStatus() == UBRK_WORD_NONE) continue;  // spaces and punctuation
            std::optional<TextEngine::Box> box;
            for (std::int32_t u = start; u < end; ++u) {
                const auto& glyphBox = reading->glyphs[glyphOf[static_cast<std::size_t>(u)]].box;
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
    frame.t = std::round(t * 1000) / 1000;
    frame.sharpness = std::round(sharpness);
    const bool swap = swapsSides(rotation);
    frame.width = swap ? image.height : image.width;
    frame.height = swap ? image.width : image.height;
    if (image.empty()) return frame;
    try {
        const Bitmap upright = turnedUpright(image, rotation);
        frame.words = words(engine.lines(upright), frame.width, frame.height);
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
