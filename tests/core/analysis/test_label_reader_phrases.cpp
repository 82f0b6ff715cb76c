// Finding a phrase among recognised words: the tolerance to recognition noise, and words compared the same
// in every script (case folding, accents, word boundaries).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KestruneCore/analysis/LabelReader.h"

using kestrune::LabelFrame;
using kestrune::OCRWord;
namespace LabelReader = kestrune::LabelReader;

namespace {

/// A word whose box is (x, y)..(x + w, y + h).
OCRWord word(const std::string& text, double x, double y, double w = 40, double h = 20) {
    return {.w = text, .tl = {x, y}, .tr = {x + w, y}, .bl = {x, y + h}, .br = {x + w, y + h}};
}

/// Words in one row, 50 pixels apart, each 40 × 20.
std::vector<OCRWord> row(const std::vector<std::string>& texts) {
    std::vector<OCRWord> out;
    for (std::size_t i = 0; i < texts.size(); ++i)
        out.push_back(word(texts[i], 50.0 * static_cast<double>(i), 0));
    return out;
}

/// The box of the words i to j (inclusive) of a row().
std::vector<double> span(int i, int j) {
    return {50.0 * i, 0, 50.0 * j + 40, 20};
}

using Boxes = std::vector<std::vector<double>>;

}  // namespace

TEST(LabelReaderPhrases, MatchesRunsOfWordsAsRecognitionReadsThem) {
    const std::vector<OCRWord> words = {word("Big", 0, 0),   word("Sales!", 50, 0), word("today", 100, 0),
                                        word("ONLY", 0, 40), word("big", 50, 40),   word("SALE", 100, 40),
                                        word("50%", 0, 80),  word("off", 50, 80)};
    struct Case {
        const char* phrase;
        Boxes want;
    };
    const Case cases[] = {
        {"big sale", {{0, 0, 90, 20}, {50, 40, 140, 60}}},  // "Sales!" begins with SALE (4 letters or more)
        {"  BIG   sales ", {{0, 0, 90, 20}}},               // only the first run matches "SALES" in full
        {"on", {}},                                         // ON is too short to match the beginning of ONLY
        {"50% off!", {{0, 80, 90, 100}}},
        {"big sale today", {{0, 0, 140, 20}}},  // the longest run wins
        {"ODA", {}},
        {"ales", {{50, 0, 90, 20}}},             // one piece of 4: the words containing it
        {"huge sale", {}},                       // the first piece never matches
        {"big sale now extra", {}},              // runs of 2 of 4 pieces: below 0.6
        {"sale today now", {{50, 0, 140, 20}}},  // 2 of 3 pieces
        {"...", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(LabelReader::findPhrase(c.phrase, words), c.want) << c.phrase;
}

TEST(LabelReaderPhrases, WordsDifferingInCaseOrAccentsMatchInEveryScript) {
    struct Case {
        const char* phrase;
        std::vector<std::string> words;
        Boxes want;
    };
    const Case cases[] = {
        // Greek: upper case drops the tonos, and the final sigma folds like the others.
        {"οδός", {"ΟΔΟΣ"}, {span(0, 0)}},
        {"ΟΔΟΣ", {"Οδός"}, {span(0, 0)}},
        {"Καλή Όρεξη", {"ΚΑΛΗ", "ΟΡΕΞΗ"}, {span(0, 1)}},
        // Cyrillic.
        {"Красная площадь", {"КРАСНАЯ", "ПЛОЩАДЬ"}, {span(0, 1)}},
        {"Ёлка", {"ёлка"}, {span(0, 0)}},
        {"москва", {"Вход", "МОСКВА!"}, {span(1, 1)}},
        // German: ß folds to ss, both in the phrase and in the word.
        {"Straße", {"STRASSE"}, {span(0, 0)}},
        {"STRASSE", {"Straße"}, {span(0, 0)}},
        {"Fußgänger zone", {"FUSSGANGER", "ZONE"}, {span(0, 1)}},
        // Latin accents, ligatures and full-width letters as recognition reads them.
        {"café crème", {"CAFE", "CREME"}, {span(0, 1)}},
        {"Café", {"Cafe\xcc\x81"}, {span(0, 0)}},  // a decomposed é
        {"office",
         {"o\xef\xac\x83"
          "ce"},
         {span(0, 0)}},                                                                // "ﬃ"
        {"sale", {"\xef\xbc\xb3\xef\xbc\xa1\xef\xbc\xac\xef\xbc\xa5"}, {span(0, 0)}},  // full-width SALE
        // Turkish dotted capital I.
        {"istanbul", {"İSTANBUL"}, {span(0, 0)}},
        // Different words stay different.
        {"οδός", {"ΟΔΗΓΟΣ"}, {}},
        {"Красная", {"Красивая"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelReader::findPhrase(c.phrase, row(c.words)), c.want) << c.phrase;
}

TEST(LabelReaderPhrases, PiecesAndWordsMeetAtWordBoundaries) {
    struct Case {
        const char* phrase;
        std::vector<std::string> words;
        Boxes want;
    };
    const Case cases[] = {
        // A short piece never matches inside or at the start of a longer word.
        {"on", {"Only", "lemon", "ONE"}, {}},
        {"οδ", {"ΟΔΟΣ"}, {}},
        {"cat", {"concatenate", "CATS"}, {}},
        // Several pieces match whole words in a row, never the pieces glued into one word.
        {"big sale", {"BIGSALE"}, {}},
        {"big sale", {"big", "red", "sale"}, {}},
        {"new york city", {"NEW", "YORK", "CITY"}, {span(0, 2)}},
        // The phrase is cut where the reader cuts lines into words: hyphens, slashes and dashes too.
        {"Café-Crème", {"Café", "Crème"}, {span(0, 1)}},
        {"24/7", {"24", "7"}, {span(0, 1)}},
        {"Ost\xe2\x80\x94West", {"OST", "WEST"}, {span(0, 1)}},
        {"Rue\xc2\xa0"
         "du\xe3\x80\x80"
         "Bac",
         {"RUE", "DU", "BAC"},
         {span(0, 2)}},  // no-break and wide spaces
        {"50%off", {"50%", "OFF"}, {span(0, 1)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelReader::findPhrase(c.phrase, row(c.words)), c.want) << c.phrase;
}

TEST(LabelReaderPhrases, AFrameGivesEveryBoxOrTheFirst) {
    LabelFrame frame;
    frame.words = {word("SALE", 0, 0), word("today", 50, 0), word("sale", 0, 100, 80, 40)};
    EXPECT_EQ(LabelReader::findPhrase("Sale", frame), (Boxes{{0, 0, 40, 20}, {0, 100, 80, 140}}));
    EXPECT_EQ(LabelReader::findFirstPhrase("Sale", frame), (std::vector<double>{0, 0, 40, 20}));
    EXPECT_EQ(LabelReader::findFirstPhrase("tomorrow", frame), std::nullopt);
}

TEST(LabelReaderPhrases, TheMatchingFormFoldsCaseAndLeavesOutAccentsAndPunctuation) {
    EXPECT_EQ(LabelReader::matchingForm("Café-Crème 100%"), "cafecreme100%");
    EXPECT_EQ(LabelReader::matchingForm("ΟΔΌΣ"), LabelReader::matchingForm("οδός"));
    EXPECT_EQ(LabelReader::matchingForm("ẞ"), "ss");
    // The vowel signs of Devanagari are part of its letters and stay.
    EXPECT_NE(LabelReader::matchingForm("किताब"), LabelReader::matchingForm("कताब"));
}
