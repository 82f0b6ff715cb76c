/*
 * Exercises Grade through its JSON form: a text is parsed, read into a Grade, compared or merged,
 * and written out again through a JSONWriter. The knobs are optional values, so a knob that is
 * absent and one set to a neutral value such as 0 are different states, and the equality and merge
 * cases lean on that difference. The two helpers do the conversions, and one constant text with
 * every knob set feeds the round trip, equality and merge cases. No state passes between the
 * tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/Grade.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

using namespace kestrune;
using kestrune::edit::Grade;

namespace {

// The grade is read at an empty path, so the coding path of a failure starts at the knob itself,
// as in "duotone[1]".
Grade readGrade(std::string_view text) {
    return Grade::read(JSONReader::parse(text), JSONPath());
}

std::string writeGrade(const Grade& g) {
    JSONWriter w;
    g.write(w);
    return w.take();
}

const char* kAllKnobs =
    R"({"exposure":0.5,"contrast":1.1,"saturation":0.9,"temperature":-0.2,"tint":0.1,"fade":0.05,)"
    R"("tintColor":"#ffcc00","tintAmount":0.3,"duotone":["#102030","#f0e0d0"],"vignette":0.4,"grain":0.2,)"
    R"("bloom":0.6,"sharpen":0.7,"blur":2,"halation":0.3,"chroma":0.1})";

}  // namespace

TEST(Grade, ReadsAllSixteenKnobsAndWritesThemSorted) {
    Grade g = readGrade(kAllKnobs);
    EXPECT_EQ(g.exposure, 0.5);
    EXPECT_EQ(g.temperature, -0.2);
    EXPECT_EQ(g.tintColor, "#ffcc00");
    EXPECT_EQ(g.duotone, (std::vector<std::string>{"#102030", "#f0e0d0"}));
    EXPECT_EQ(g.chroma, 0.1);
    // The input lists the knobs in another order, so this exact text pins the sorted key order,
    // which JSONWriter demands by refusing a key that does not come after the previous one.
    EXPECT_EQ(writeGrade(g),
              R"({"bloom":0.6,"blur":2,"chroma":0.1,"contrast":1.1,"duotone":["#102030","#f0e0d0"],)"
              R"("exposure":0.5,"fade":0.05,"grain":0.2,"halation":0.3,"saturation":0.9,"sharpen":0.7,)"
              R"("temperature":-0.2,"tint":0.1,"tintAmount":0.3,"tintColor":"#ffcc00","vignette":0.4})");
    // Doubles are compared exactly here, so the written spelling of each number has to read back
    // as the very same value.
    EXPECT_EQ(readGrade(writeGrade(g)), g);
}

TEST(Grade, EmptyObjectNullsAndUnknownKeysGiveTheEmptyGrade) {
    for (const char* text : {"{}", R"({"exposure":null,"duotone":null,"auto":true,"lut":"warm"})"}) {
        SCOPED_TRACE(text);
        Grade g = readGrade(text);
        // A null knob counts as absent and the unknown keys "auto" and "lut" leave no trace, so
        // the grade equals a default one and writes no members.
        EXPECT_EQ(g, Grade{});
        EXPECT_TRUE(g.isEmpty());
        EXPECT_EQ(writeGrade(g), "{}");
    }
    // A three-colour duotone is not applied, but it is not an error either.
    EXPECT_EQ(readGrade(R"({"duotone":["#000","#fff","red"]})").duotone->size(), 3u);
}

TEST(Grade, WrongTypesFailTheRead) {
    struct Case {
        const char* text;
        const char* path;
    };
    // Each path names the innermost bad value: the number in the second duotone place gives
    // "duotone[1]", while a root that is not an object gives the empty path.
    const Case cases[] = {
        {R"({"exposure":"1"})", "exposure"},
        {R"({"vignette":true})", "vignette"},
        {R"({"tintColor":16711680})", "tintColor"},
        {R"({"duotone":"#000,#fff"})", "duotone"},
        {R"({"duotone":["#000",1]})", "duotone[1]"},
        {R"([])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            readGrade(c.text);
            // ADD_FAILURE does not leave the test, so the remaining cases still run after a text
            // that wrongly reads.
            ADD_FAILURE() << "read without error";
        } catch (const DocumentError& e) {
            EXPECT_EQ(e.codingPath(), c.path);
        }
    }
}

TEST(Grade, EqualityComparesEveryKnobAndSetNeutralDiffersFromAbsent) {
    EXPECT_EQ(readGrade(kAllKnobs), readGrade(kAllKnobs));
    // An exposure of 0 is set, so it differs from a grade without one; the next line shows that 0
    // and -0.0 count as the same number.
    EXPECT_NE(readGrade(R"({"exposure":0})"), Grade{});
    EXPECT_EQ(readGrade(R"({"exposure":0})"), readGrade(R"({"exposure":-0.0})"));

    // Changing any single knob of a full grade makes it differ.
    const Grade full = readGrade(kAllKnobs);
    // The entries follow the order of the knobs in kAllKnobs, so "knob 9" in a failure message
    // means duotone. A knob added to Grade needs an entry here, or a comparison that forgets it
    // goes unnoticed.
    const std::function<void(Grade&)> changes[] = {
        [](Grade& g) { g.exposure = 0.6; },     [](Grade& g) { g.contrast.reset(); },
        [](Grade& g) { g.saturation = 1; },     [](Grade& g) { g.temperature = 0; },
        [](Grade& g) { g.tint = 0; },           [](Grade& g) { g.fade = 0; },
        [](Grade& g) { g.tintColor = "#fc0"; }, [](Grade& g) { g.tintAmount.reset(); },
        [](Grade& g) { g.duotone->pop_back(); }, [](Grade& g) { g.vignette = 0; },
        [](Grade& g) { g.grain = 0; },          [](Grade& g) { g.bloom = 0; },
        [](Grade& g) { g.sharpen = 0; },        [](Grade& g) { g.blur = 0; },
        [](Grade& g) { g.halation = 0; },       [](Grade& g) { g.chroma = 0; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy each round keeps the changes apart, so each comparison depends on one knob
        // alone.
        Grade g = full;
        changes[i](g);
        EXPECT_NE(g, full) << "knob " << i + 1;
        EXPECT_FALSE(g == full) << "knob " << i + 1;
    }

    // NaN is unequal to itself, so the comparison must look at the values even when both sides are
    // the same object.
    Grade nan;
    nan.bloom = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(nan, nan);
}

TEST(Grade, ColourTextsCompareUnderCanonicalEquivalence) {
    // The same accented letter is spelled once as one code point and once as a base letter plus a
    // combining mark. The bytes differ, so a plain byte comparison would fail here.
    Grade composed, decomposed;
    composed.tintColor = "caf\u00e9";
    decomposed.tintColor = "cafe\u0301";
    EXPECT_EQ(composed, decomposed);

    composed.duotone = std::vector<std::string>{"#000", "\u00c5"};
    decomposed.duotone = std::vector<std::string>{"#000", "A\u030a"};
    EXPECT_EQ(composed, decomposed);

    Grade ab = readGrade(R"({"duotone":["#000","#fff"]})");
    Grade ba = readGrade(R"({"duotone":["#fff","#000"]})");
    EXPECT_NE(ab, ba);
    // Text equality, not colour equality.
    EXPECT_NE(readGrade(R"({"tintColor":"#fff"})"), readGrade(R"({"tintColor":"#FFF"})"));
}

TEST(Grade, MergedLaysTheArgumentsKnobsOverTheBase) {
    Grade base = readGrade(R"({"exposure":1,"contrast":1.2,"tintColor":"#f00","duotone":["#000","#fff"]})");
    Grade over = readGrade(R"({"exposure":0.5,"saturation":0,"tintAmount":0.4,"duotone":["#111"]})");

    Grade m = base.merged(over);
    // Exposure 1 gives way to 0.5, contrast and tintColor show through, and saturation 0 wins
    // because it is set. The duotone is replaced as a whole: the result is one colour, not "#111"
    // followed by the base's "#fff".
    EXPECT_EQ(m, readGrade(R"({"exposure":0.5,"contrast":1.2,"saturation":0,"tintColor":"#f00",)"
                           R"("tintAmount":0.4,"duotone":["#111"]})"));
    EXPECT_EQ(base.merged(std::optional<Grade>(over)), m);

    // No grade at all and a grade with no knobs set both leave the base as it is.
    EXPECT_EQ(base.merged(std::nullopt), base);
    EXPECT_EQ(base.merged(Grade{}), base);
    EXPECT_EQ(Grade{}.merged(over), over);

    // Every knob the argument sets wins; the base is left as it was.
    Grade all = readGrade(kAllKnobs);
    EXPECT_EQ(base.merged(all), all);
    EXPECT_EQ(base.exposure, 1);
}
