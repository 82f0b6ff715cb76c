/*
 * Decides whether an item's texts answer a typed query. The query is split at white space and the
 * item into runs of letters and numbers, both in lower case and held as lists of characters. Each
 * query word must then be met by some item word, as a prefix or a near miss, or else through the
 * table of related words. Pure ASCII text is handled byte by byte without ICU; other text goes
 * through lower-casing, cluster splitting and NFC. The parsed query and the break iterator are
 * kept per thread, so no locking is needed around them.
 */
#include "KestruneCore/document/ExploreSearch.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>

namespace kestrune::ExploreSearch {

namespace {

// The words a common search word also stands for. Related words holding a space are phrases, sought in
// the joined item text.
const std::map<std::string, std::vector<std::string>, std::less<>>& searchSynonyms() {
    // Keys are matched as whole lower-case words: "Chart" finds its row once lowered, "charts"
    // does not. Links run one way only: "neon" leads to "glow", but "glow" has no row of its own.
    // Entries must be in lower case, because they are compared with lowered text.
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
        {"chart", {"data", "graph", "pie", "line chart", "bar chart"}},
        {"graph", {"data", "chart"}},
        {"stats", {"data", "number", "stat"}},
        {"insta", {"social", "profile", "story"}},
        {"instagram", {"social", "profile", "story"}},
        {"tiktok", {"social", "viral"}},
        {"youtube", {"subscribe", "channel", "social"}},
        {"music", {"player", "vinyl", "audio", "now playing"}},
        {"money", {"cash", "price", "bank", "finance", "spend"}},
        {"logo", {"logos", "brand"}},
        {"text", {"type", "word", "title"}},
        {"notification", {"notifications", "banner", "alert"}},
        {"chat", {"message", "messages", "bubble"}},
        {"neon", {"glow"}},
        {"highlight", {"boxes", "karaoke"}},
        {"bold", {"heavy", "black"}},
        {"handwriting", {"handwritten", "script"}},
        {"minimal", {"plain", "simple", "minimal"}},
        {"retro", {"pixel", "8-bit", "vintage"}},
    };
    return table;
}

bool isASCII(std::string_view s) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would pass
    // as ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// A text made lower case with the full mapping (root locale, so no Turkish or Lithuanian rules).
icu::UnicodeString lowered(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    s.toLower(icu::Locale::getRoot());
    return s;
}

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string nfc(const icu::UnicodeString& s) {
    // NFC gives canonically equal spellings the same bytes, so "e" with a combining acute equals
    // the single "é" under plain string comparison. If ICU fails, the text is used as it stands
    // rather than dropped.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return toUTF8(s);
    const icu::UnicodeString normal = normalizer->normalize(s, status);
    return U_FAILURE(status) ? toUTF8(s) : toUTF8(normal);
}

// The grapheme clusters of a text, each given to `take` with its first code point. The break iterator is
// made once per thread: making one costs far more than a search.
template <typename Take>
void eachCluster(const icu::UnicodeString& text, Take&& take) {
    // The iterator is shared by all calls on the thread, so `take` must not call eachCluster
    // itself: the inner call would reset the text of the outer loop.
    thread_local std::unique_ptr<icu::BreakIterator> clusters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(it);
    }();
    if (!clusters) {  // no break data: code points stand for characters
        // moveIndex32 steps over both halves of a surrogate pair, so a character outside the basic
        // plane is not cut in two.
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            const int32_t end = text.moveIndex32(i, 1);
            take(text.char32At(i), icu::UnicodeString(text, i, end - i));
        }
        return;
    }
    clusters->setText(text);
    int32_t start = clusters->first();
    // Each boundary found ends one cluster and starts the next. An empty text gives DONE at once,
    // and `take` is not called.
    for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE; start = end, end = clusters->next())
        take(text.char32At(start), icu::UnicodeString(text, start, end - start));
}

bool isWordCharacter(UChar32 c) {
    // Every letter and number category counts, so "½" belongs to a word, while punctuation,
    // symbols and emoji end one.
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isASCIIWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isASCIIWhiteSpace(char c) {
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Words as their characters, and each word's characters joined, for the exact comparisons.
struct Word {
    Characters characters;
    std::string text;
};

// `open` belongs to the caller, who clears it at a separator; the next character then starts a new
// word. A row of separators therefore makes no empty words.
void addCharacter(std::vector<Word>& words, bool& open, std::string character) {
    if (!open) {
        words.emplace_back();
        open = true;
    }
    // The text is extended first, because the next line moves the character away.
    words.back().text += character;
    words.back().characters.push_back(std::move(character));
}

// Item words: the runs of letters and numbers of the lowered item text.
std::vector<Word> itemWords(const std::string& asciiText, const icu::UnicodeString* text) {
    // A null `text` means the ASCII string is the input; otherwise that string is ignored.
    // "now-playing" gives the two words "now" and "playing".
    std::vector<Word> words;
    bool open = false;
    if (!text) {
        for (char c : asciiText) {
            if (isASCIIWordCharacter(c)) addCharacter(words, open, std::string(1, c));
            else open = false;
        }
        return words;
    }
    eachCluster(*text, [&](UChar32 first, const icu::UnicodeString& cluster) {
        if (isWordCharacter(first)) addCharacter(words, open, nfc(cluster));
        else open = false;
    });
    return words;
}

// Query words: the lowered query split at white space.
std::vector<Word> queryWords(std::string_view query) {
    std::vector<Word> words;
    bool open = false;
    if (isASCII(query)) {
        for (char c : asciiLowered(query)) {
            if (isASCIIWhiteSpace(c)) open = false;
            else addCharacter(words, open, std::string(1, c));
        }
        return words;
    }
    eachCluster(lowered(query), [&](UChar32 first, const icu::UnicodeString& cluster) {
        if (u_isUWhiteSpace(first)) open = false;
        else addCharacter(words, open, nfc(cluster));
    });
    return words;
}

bool beginsWith(const Characters& word, const Characters& prefix) {
    // The size test has to come first, as std::equal would otherwise read past the end of a
    // shorter word.
    return prefix.size() <= word.size() && std::equal(prefix.begin(), prefix.end(), word.begin());
}

bool satisfiedBy(const Word& q, const Word& w) {
    if (beginsWith(w.characters, q.characters)) return true;
    // Short words must match as exact prefixes, since one error in three or four letters would let
    // "cat" find "car".
    if (q.characters.size() < 5 || w.characters.size() < 4) return false;
    const std::size_t n = std::min(q.characters.size(), w.characters.size());
    const Characters start(w.characters.begin(), w.characters.begin() + std::ptrdiff_t(n));
    // The first test allows an error in an unfinished word: "instu" is one letter away from
    // "insta", the start of "instagram". The second catches a dropped letter in a full word:
    // "notfication" is one step from "notification" but further from its first 11 characters. When
    // the query word is the longer, both tests see the whole item word.
    return editDistance(start, q.characters) <= 1 || editDistance(w.characters, q.characters) <= 1;
}

}  // namespace

// Case is kept here; lowering is left to the caller.
Characters characters(std::string_view text) {
    Characters out;
    if (isASCII(text)) {
        for (char c : text) out.emplace_back(1, c);
        return out;
    }
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    eachCluster(s, [&](UChar32, const icu::UnicodeString& cluster) { out.push_back(nfc(cluster)); });
    return out;
}

std::size_t editDistance(const Characters& a, const Characters& b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    // Two rows of the distance table are enough. While row i is filled, previous[j] holds the
    // distance from the first i - 1 characters of `a` to the first j of `b`. The three choices are
    // keep or replace, insert, and delete; "chat" to "chart" costs 1.
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), current[j - 1] + 1,
                                   previous[j] + 1});
        std::swap(previous, current);
    }
    // The last swap has moved the finished row into `previous`.
    return previous[b.size()];
}

bool exploreMatches(std::string_view query, const std::vector<std::string>& itemTexts) {
    // A gallery asks about every item with the same query: its words are worked out once per query (per
    // thread); the items' words are worked out on every call.
    thread_local std::string lastQuery;
    thread_local std::vector<Word> lastWords;
    // Tells a cache that has not been filled yet apart from one holding an empty query.
    thread_local bool parsed = false;
    if (!parsed || query != lastQuery) {
        lastWords = queryWords(query);
        lastQuery.assign(query);
        parsed = true;
    }
    const std::vector<Word>& queries = lastWords;
    if (queries.empty()) return true;

    std::string joined;
    for (std::size_t i = 0; i < itemTexts.size(); ++i) {
        // The space stops the last word of one text from running into the first of the next. It
        // also lets a phrase span two texts: "Bar" followed by "chart" contains "bar chart".
        if (i > 0) joined += ' ';
        joined += itemTexts[i];
    }
    std::string itemText;  // lowered, in NFC: what phrases are sought in
    std::vector<Word> words;
    if (isASCII(joined)) {
        itemText = asciiLowered(joined);
        words = itemWords(itemText, nullptr);
    } else {
        // Lowered once for both uses, so that phrases and words are taken from the same text.
        const icu::UnicodeString lower = lowered(joined);
        itemText = nfc(lower);
        words = itemWords({}, &lower);
    }
    // An item without a single letter or number answers only a query that has no words.
    if (words.empty()) return false;

    for (const Word& q : queries) {
        // The related words are consulted only when no item word meets the query word directly.
        if (std::any_of(words.begin(), words.end(), [&](const Word& w) { return satisfiedBy(q, w); })) continue;
        const auto& synonyms = searchSynonyms();
        const auto related = synonyms.find(q.text);
        if (related == synonyms.end()) return false;
        const bool found = std::any_of(related->second.begin(), related->second.end(), [&](const std::string& r) {
            // A phrase is sought as a plain substring, so "line chart" is also found inside
            // "online charts". A single related word must equal a whole item word: "insta" finds
            // "story" but not "storyboard".
            if (r.find(' ') != std::string::npos) return itemText.find(r) != std::string::npos;
            return std::any_of(words.begin(), words.end(), [&](const Word& w) { return w.text == r; });
        });
        // One unmet query word rejects the item, so "neon chart" needs an answer to both words.
        if (!found) return false;
    }
    return true;
}

}  // namespace kestrune::ExploreSearch
