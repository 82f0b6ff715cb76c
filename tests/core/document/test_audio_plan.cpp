/*
 * Pins how the audio plan of an edit document is read from JSON and written back. Texts go through
 * readText into a record and mostly through writeText again, and the output is compared as exact
 * text, so defaults, key order and number format are all held fixed. Texts that must fail are
 * judged by the coding path in the DocumentError, which tells where the read stopped.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/core/RecordText.h"
#include "KestruneCore/document/AudioPlan.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

using namespace kestrune;

namespace {

using kestrune::testing::readText;
using kestrune::testing::writeText;

// Reads the text as the record and writes it straight back.
template <class R>
std::string rewritten(std::string_view text) {
    return writeText(readText<R>(text));
}

}  // namespace

TEST(AudioPlan, EmptyObjectTakesEveryDefaultAndWritesAllSixKeys) {
    auto plan = readText<edit::AudioPlan>("{}");
    EXPECT_EQ(plan.targetLufs, -14);
    EXPECT_EQ(plan.clipLevelLufs, -20);
    EXPECT_EQ(plan.fadeMs, 12);
    EXPECT_EQ(plan.limiter, 0.76);
    EXPECT_TRUE(plan.tracks.empty());
    EXPECT_TRUE(plan.sounds.empty());
    // Ties the reader's defaults to those of a plan made in code, so a default changed in only one
    // of the two places fails here.
    EXPECT_EQ(plan, edit::AudioPlan());
    // Keys come out in alphabetical order without spaces, and values equal to their defaults are
    // still written.
    EXPECT_EQ(writeText(plan),
              R"({"clipLevelLufs":-20,"fadeMs":12,"limiter":0.76,"sounds":[],"targetLufs":-14,"tracks":[]})");
}

TEST(AudioPlan, NullsReadAsDefaultsAndWholeNumbersAsDoubles) {
    // A null limiter gives 0.76, not 0, just as a missing key would. A fadeMs of 0 is a real value
    // and stays. The unknown key is dropped, so it is absent from the written text.
    auto plan = readText<edit::AudioPlan>(
        R"({"limiter":null,"targetLufs":-16,"clipLevelLufs":-23.5,"fadeMs":0,"tracks":null,"sounds":null,"extra":1})");
    EXPECT_EQ(plan.limiter, 0.76);
    EXPECT_EQ(plan.targetLufs, -16.0);
    EXPECT_EQ(plan.clipLevelLufs, -23.5);
    EXPECT_EQ(plan.fadeMs, 0);
    EXPECT_EQ(writeText(plan),
              R"({"clipLevelLufs":-23.5,"fadeMs":0,"limiter":0.76,"sounds":[],"targetLufs":-16,"tracks":[]})");
}

TEST(AudioPlan, TracksAndSoundsReadWithDefaultsAndWriteTheirKeys) {
    struct Case {
        const char* json;
        const char* written;
    };
    // Only "to" is left out when it is missing or null; the other members are written with their
    // defaults. A track's own fade defaults to 300, unlike the plan's 12.
    const Case tracks[] = {
        {R"({"clip":"music"})", R"({"clip":"music","fadeMs":300,"from":0,"gainDb":0,"srcIn":0})"},
        {R"({"clip":"m","srcIn":1.5,"from":2,"to":9.25,"gainDb":-6,"fadeMs":50,"auto":true})",
         R"({"clip":"m","fadeMs":50,"from":2,"gainDb":-6,"srcIn":1.5,"to":9.25})"},
        {R"({"clip":"m","to":null,"gainDb":null})", R"({"clip":"m","fadeMs":300,"from":0,"gainDb":0,"srcIn":0})"},
        // Out-of-range values carry through unchanged.
        {R"({"clip":"m","from":5,"to":1,"fadeMs":-10})",
         R"({"clip":"m","fadeMs":-10,"from":5,"gainDb":0,"srcIn":0,"to":1})"},
    };
    for (const auto& c : tracks) EXPECT_EQ(rewritten<edit::AudioTrack>(c.json), c.written) << c.json;

    // dur and fadeMs have no default and are written only when given. A dur of 0 counts as given,
    // so it must survive the round trip.
    const Case sounds[] = {
        {R"({"sound":"whoosh"})", R"({"at":0,"gainDb":0,"sound":"whoosh"})"},
        {R"({"sound":"pop","at":1.25,"gainDb":-3,"dur":0,"fadeMs":80})",
         R"({"at":1.25,"dur":0,"fadeMs":80,"gainDb":-3,"sound":"pop"})"},
        {R"({"sound":"pop","dur":0.5})", R"({"at":0,"dur":0.5,"gainDb":0,"sound":"pop"})"},
    };
    for (const auto& c : sounds) EXPECT_EQ(rewritten<edit::Sound>(c.json), c.written) << c.json;

    auto track = readText<edit::AudioTrack>(R"({"clip":"music"})");
    EXPECT_EQ(track.srcIn, 0);
    EXPECT_EQ(track.from, 0);
    EXPECT_FALSE(track.to);
    EXPECT_EQ(track.gainDb, 0);
    EXPECT_EQ(track.fadeMs, 300);
    auto sound = readText<edit::Sound>(R"({"sound":"whoosh"})");
    EXPECT_FALSE(sound.dur);
    EXPECT_FALSE(sound.fadeMs);
}

TEST(AudioPlan, MissingNamesAndWrongTypesFail) {
    struct Case {
        const char* json;
        const char* path;
    };
    // clip and sound are required, and a null clip counts as missing. The path joins keys with
    // dots and puts list indexes in brackets: in the third case entry 0 reads well and entry 1
    // lacks its name, giving sounds[1].sound. A wrong type at the top has no key to name, so its
    // path is empty.
    const Case cases[] = {
        {R"({"tracks":[{"from":1}]})", "tracks[0].clip"},
        {R"({"tracks":[{"clip":null}]})", "tracks[0].clip"},
        {R"({"sounds":[{"sound":"a"},{"at":1}]})", "sounds[1].sound"},
        {R"({"targetLufs":"-14"})", "targetLufs"},
        {R"({"limiter":true})", "limiter"},
        {R"({"tracks":{}})", "tracks"},
        {R"({"tracks":[{"clip":"m","gainDb":"loud"}]})", "tracks[0].gainDb"},
        {R"({"sounds":[{"sound":"a","dur":"1"}]})", "sounds[0].dur"},
        {R"({"sounds":[{"sound":7}]})", "sounds[0].sound"},
        {R"([])", ""},
    };
    for (const auto& c : cases) {
        try {
            readText<edit::AudioPlan>(c.json);
            // Reached only when nothing was thrown. It records the failure and lets the loop go on
            // to the other cases.
            ADD_FAILURE() << "read: " << c.json;
        } catch (const DocumentError& e) {
            EXPECT_EQ(e.codingPath(), c.path) << c.json;
        }
    }
}

TEST(AudioPlan, FullPlanRoundTrips) {
    // This must already be in the writer's form, with sorted keys and defaults spelled out, or the
    // text comparison fails although the read was right. One track and one sound lack their
    // optional keys, so both forms are covered.
    const char* text =
        R"({"clipLevelLufs":-18,"fadeMs":8,"limiter":0.9,)"
        R"("sounds":[{"at":0.5,"gainDb":-2,"sound":"click"},{"at":3,"dur":0.25,"fadeMs":10,"gainDb":0,"sound":"whoosh"}],)"
        R"("targetLufs":-16,)"
        R"("tracks":[{"clip":"music","fadeMs":300,"from":0,"gainDb":-12,"srcIn":4,"to":30},)"
        R"({"clip":"voice","fadeMs":20,"from":1,"gainDb":0,"srcIn":0}]})";
    auto plan = readText<edit::AudioPlan>(text);
    ASSERT_EQ(plan.tracks.size(), 2u);
    ASSERT_EQ(plan.sounds.size(), 2u);
    EXPECT_EQ(writeText(plan), text);
    EXPECT_EQ(readText<edit::AudioPlan>(writeText(plan)), plan);
}
