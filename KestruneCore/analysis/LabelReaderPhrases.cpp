// Finding a phrase among the words read on a picture.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "KestruneCore/analysis/LabelReader.h"

namespace kestrune {

namespace {

/// One piece or word in its matching form, one code point per element.
using Folded = std::u32string;

bool isMark(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

/// Whether a code point of the decomposed, folded text takes part in matching.
bool kept(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (c == U'%') return true;
    const std::uint32_t mask = U_GET_GC_MASK(cp);
    if (mask & (U_GC_L_MASK | U_GC_ND_MASK)) return true;
    // Accents and other diacritics are left out (upper-case Greek drops its tonos, recognition often drops
    // accents); marks that a letter needs, such as the vowel signs of Indic scripts, stay.
    if (mask & U_GC_MN_MASK) return !u_hasBinaryProperty(cp, UCHAR_DIACRITIC);
    return (mask & U_GC_MC_MASK) != 0;
}

Folded fold(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* caseless = icu::Normalizer2::getNFKCCasefoldInstance(status);
    const icu::Normalizer2* decomposing = icu::Normalizer2::getNFDInstance(status);
    Folded out;
    if (U_FAILURE(status)) return out;
    const icu::UnicodeString folded = caseless->normalize(text, status);
    const icu::UnicodeString decomposed = decomposing->normalize(folded, status);
    if (U_FAILURE(status)) return out;
    for (std::int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const auto c = static_cast<char32_t>(decomposed.char32At(i));
        if (kept(c)) out.push_back(c);
    }
    return out;
}

Folded fold(std::string_view text) {
    return fold(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))));
}

/// The number of characters as a reader counts them: marks belong to the letter before them.
std::size_t characters(const Folded& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char32_t c) { return !isMark(c); }));
}

/// Whether `s` can be cut before position `i` without splitting a letter from its marks.
bool boundary(const Folded& s, std::size_t i) {
    return i >= s.size() || !isMark(s[i]);
}

bool matches(const Folded& word, const Folded& piece) {
    if (word == piece) return true;
    return characters(piece) >= 4 && word.size() > piece.size() &&
           word.compare(0, piece.size(), piece) == 0 && boundary(word, piece.size());
}

bool contains(const Folded& word, const Folded& piece) {
    for (std::size_t at = word.find(piece); at != Folded::npos; at = word.find(piece, at + 1))
        if (boundary(word, at) && boundary(word, at + piece.size())) return true;
    return false;
}

/// The phrase cut into pieces at word boundaries: each word starts a piece, white space and punctuation
/// end one, and a percent sign right after a piece stays with it ("50%").
std::vector<Folded> pieces(std::string_view phrase) {
    std::vector<Folded> out;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(phrase.data(), static_cast<std::int32_t>(phrase.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaker(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaker) return out;
    breaker->setText(text);
    Folded current;
    const auto finish = [&] {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
    };
    std::int32_t start = breaker->first();
    for (std::int32_t end = breaker->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaker->next()) {
        const bool word = breaker->getRuleStatus() != UBRK_WORD_NONE;
        const Folded segment = fold(text.tempSubStringBetween(start, end));
        if (word) {
            finish();
            current = segment;
        } else if (!segment.empty() && !current.empty()) {
            current += segment;  // "%" right after a word
        } else {
            finish();
            current = segment;
        }
    }
    finish();
    return out;
}

std::vector<double> boxOf(const std::vector<OCRWord>& words, std::size_t from, std::size_t count) {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    for (std::size_t k = from; k < from + count; ++k)
        for (const auto* corner : {&words[k].tl, &words[k].tr, &words[k].bl, &words[k].br})
            if (corner->size() >= 2) {
                x0 = std::min(x0, (*corner)[0]), x1 = std::max(x1, (*corner)[0]);
                y0 = std::min(y0, (*corner)[1]), y1 = std::max(y1, (*corner)[1]);
            }
    if (x0 > x1) return {0, 0, 0, 0};
    return {x0, y0, x1, y1};
}

}  // namespace

std::string LabelReader::matchingForm(std::string_view text) {
    const Folded folded = fold(text);
    icu::UnicodeString u;
    for (const char32_t c : folded) u.append(static_cast<UChar32>(c));
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::vector<std::vector<double>> LabelReader::findPhrase(std::string_view phrase,
                                                         const std::vector<OCRWord>& words) {
    const std::vector<Folded> parts = pieces(phrase);
    if (parts.empty()) return {};
    std::vector<Folded> normal;
    normal.reserve(words.size());
    for (const auto& w : words) normal.push_back(fold(w.w));

    struct Run {
        std::size_t from, count;
    };
    std::vector<Run> runs;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < normal.size();) {
        std::size_t n = 0;
        while (n < parts.size() && i + n < normal.size() && matches(normal[i + n], parts[n])) ++n;
        if (n == 0) {
            ++i;
            continue;
        }
        runs.push_back({i, n});
        longest = std::max(longest, n);
        i += n;
    }
    if (runs.empty() && parts.size() == 1 && characters(parts[0]) >= 4) {
        for (std::size_t i = 0; i < normal.size(); ++i)
            if (contains(normal[i], parts[0])) runs.push_back({i, 1});
        longest = runs.empty() ? 0 : 1;
    }
    if (runs.empty() || static_cast<double>(longest) < 0.6 * static_cast<double>(parts.size())) return {};
    std::vector<std::vector<double>> boxes;
    for (const Run& run : runs)
        if (run.count == longest) boxes.push_back(boxOf(words, run.from, run.count));
    return boxes;
}

std::vector<std::vector<double>> LabelReader::findPhrase(std::string_view phrase, const LabelFrame& frame) {
    return findPhrase(phrase, frame.words);
}

std::optional<std::vector<double>> LabelReader::findFirstPhrase(std::string_view phrase,
                                                                const LabelFrame& frame) {
    auto boxes = findPhrase(phrase, frame.words);
    if (boxes.empty()) return std::nullopt;
    return std::move(boxes.front());
}

}  // namespace kestrune
