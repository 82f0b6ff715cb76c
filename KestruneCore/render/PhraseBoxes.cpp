/*
 * Finds where a phrase stands among recognised words and gives a rectangle for each of its best
 * matches. Phrase and words pass through the same normalisation, which decodes UTF-8, raises case
 * and drops spaces and punctuation, so both sides compare byte for byte. The search then collects
 * runs of neighbouring words that follow the phrase from its first piece, keeps the longest ones
 * and merges the corners of their words into boxes.
 */
#include "KestruneCore/render/PhraseBoxes.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <limits>
#include <string>

namespace kestrune::PhraseBoxes {

namespace {

/// Decodes one UTF-8 code point at `i` (advancing it); U+FFFD for a malformed sequence.
char32_t next(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    // A byte from 0x80 to 0xbf cannot start a sequence and gives -1.
    int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : -1;
    if (extra < 0) return 0xfffd;
    // The mask strips the length bits from the lead byte: 0xC3 leaves 3, and a following 0xA9
    // makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = c & (0x3f >> extra);
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks the sequence is not consumed, so the next call starts decoding at
        // it.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return 0xfffd;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3f);
    }
    return cp;
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

char32_t upper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if ((c >= 0xe0 && c <= 0xfe && c != 0xf7)) return c - 32;
    if (c >= 0x100 && c <= 0x17f && c != 0x138 && c != 0x149 && c != 0x17f) {
        // Latin Extended-A pairs: upper case at the even code point, except the runs that pair the other way.
        const bool oddPaired = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
        // U+013A is even and becomes U+0139; outside these runs U+0101 becomes U+0100.
        if (oddPaired) return (c % 2 == 0) ? c - 1 : c;
        return (c % 2 == 1) ? c - 1 : c;
    }
    return c;
}

bool keep(char32_t c) {
    if (c == '%') return true;
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c == 0xd7 || c == 0xf7) return false;
    if (c >= 0xc0 && c <= 0x24f) return true;  // Latin letters
    if (c >= 0x370 && c <= 0x3ff) return true;  // Greek
    if (c >= 0x400 && c <= 0x4ff) return true;  // Cyrillic
    return std::iswalnum(static_cast<wint_t>(c)) != 0;
}

std::size_t length(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        next(s, i);
        ++n;
    }
    return n;
}

// A word may run on past a piece of four or more code points, so WORLDS matches WORLD; shorter
// pieces must be equal.
bool matches(const std::string& word, const std::string& piece) {
    if (word == piece) return true;
    return length(piece) >= 4 && word.size() >= piece.size() && word.compare(0, piece.size(), piece) == 0;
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
    // The bounds are still infinite when no corner had two coordinates.
    if (x0 > x1) return {0, 0, 0, 0};
    return {x0, y0, x1, y1};
}

}  // namespace

std::string normalised(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = upper(next(text, i));
        if (keep(c)) append(out, c);
    }
    return out;
}

std::vector<std::vector<double>> find(std::string_view phrase, const std::vector<OCRWord>& words) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= phrase.size()) {
        std::size_t end = phrase.find(' ', start);
        if (end == std::string_view::npos) end = phrase.size();
        // Doubled spaces and lone punctuation normalise to nothing and are dropped, so no piece is
        // empty.
        std::string piece = normalised(phrase.substr(start, end - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        start = end + 1;
    }
    if (pieces.empty()) return {};
    std::vector<std::string> normal;
    normal.reserve(words.size());
    // Words that normalise to nothing keep their place, because run indices are used on both
    // lists.
    for (const auto& w : words) normal.push_back(normalised(w.w));

    struct Run {
        std::size_t from, count;
    };
    std::vector<Run> runs;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < normal.size();) {
        std::size_t n = 0;
        while (n < pieces.size() && i + n < normal.size() && matches(normal[i + n], pieces[n])) ++n;
        if (n == 0) {
            ++i;
            continue;
        }
        runs.push_back({i, n});
        longest = std::max(longest, n);
        // Continuing after the matched words keeps runs from overlapping.
        i += n;
    }
    // A single long piece that starts no word may still lie inside one, as FIRE does in CAMPFIRE.
    if (runs.empty() && pieces.size() == 1 && length(pieces[0]) >= 4) {
        for (std::size_t i = 0; i < normal.size(); ++i)
            if (normal[i].find(pieces[0]) != std::string::npos) runs.push_back({i, 1});
        longest = runs.empty() ? 0 : 1;
    }
    // At least 60 % of the pieces must match in a row: 3 of 5, but both of 2, since 1 is below
    // 1.2.
    if (runs.empty() || static_cast<double>(longest) < 0.6 * static_cast<double>(pieces.size())) return {};
    std::vector<std::vector<double>> boxes;
    for (const Run& run : runs)
        if (run.count == longest) boxes.push_back(boxOf(words, run.from, run.count));
    return boxes;
}

}  // namespace kestrune::PhraseBoxes
