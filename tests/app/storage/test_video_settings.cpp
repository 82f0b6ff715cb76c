/*
 * Pins down how the video settings record becomes prompt text, a plan dictionary, a pixel size and
 * stored JSON. Small helpers do the conversions, and the tests compare whole strings, so a changed
 * word, separator or key order fails. Prompt cases start from a default record and change a few
 * fields, which leaves the default clause as the baseline. Storage is checked in both directions:
 * the exact text written, the record read back, and the input that is replaced by defaults,
 * dropped or refused.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <nlohmann/json.hpp>

#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/VideoSettings.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

using kestrune::DocumentError;
using kestrune::JSONWriter;
using kestrune::ProjectStore;
using kestrune::VideoSettings;

namespace {

// take() is called once, after write() has put the whole record into the writer, and its text is
// compared character by character.
std::string written(const VideoSettings& s) {
    JSONWriter w;
    s.write(w);
    return w.take();
}

// Parsing and reading are separate steps: text such as [] is valid JSON and gets through the
// parser, but is no settings record. The tests expect a DocumentError whichever step refuses.
VideoSettings readText(const std::string& text) {
    return VideoSettings::read(kestrune::JSONReader::parse(text));
}

// The result of fromJSON is dereferenced without a check, so the text has to be a plan it accepts.
// The callers here pass JSON objects.
VideoSettings::BeatPlan plan(const char* json) {
    return *VideoSettings::BeatPlan::fromJSON(nlohmann::json::parse(json));
}

// The desktop form is the default because it is the one that can mention inserted media; pass
// false to get the text without that part.
std::string clause(const VideoSettings& s, bool desktop = true) {
    return s.promptText(desktop).toStdString();
}

// Expected both for an untouched record and for changes that must leave no trace in the prompt,
// such as a blank note or an unknown kind without a length.
const std::string kDefaultClause =
    "[Project settings: format 9:16 (1080×1920, set format.width/height to exactly this); titles and text "
    "on; "
    "auto trim on: cut filler words and silences.]";

}  // namespace

TEST(VideoSettings, DefaultRecordGivesTheDefaultClause) {
    EXPECT_EQ(clause(VideoSettings()), kDefaultClause);
}

// The parts stand in a fixed order: format, titles, plan, video, beat plan, trim, then no footage,
// find images, inserted media, video style, word captions and notes. They are joined by "; " and
// closed with ".]", and a part with nothing to say leaves no empty separator behind.
TEST(VideoSettings, ClausesComeInTheirOrderWithTheirExactTexts) {
    struct Case {
        const char* what;
        // Gets a fresh default record, so a case names just the fields it is about and no change
        // leaks into the next case.
        std::function<void(VideoSettings&)> change;
        std::string expected;
    };
    const std::string fmt = "format 9:16 (1080×1920, set format.width/height to exactly this)";
    const std::string trim = "auto trim on: cut filler words and silences";
    const Case cases[] = {
        {"custom size",
         [](VideoSettings& s) {
             // The ratio "custom" switches the wording as well as the numbers: "custom size
             // 720×540" instead of "format 9:16 (1080×1920". An unlisted ratio such as 3:2 keeps
             // its own name in the text but gets the 1080×1920 size.
             s.ratio = "custom";
             s.customWidth = 720;
             s.customHeight = 540;
         },
         "[Project settings: custom size 720×540 (set format.width/height to exactly this); titles and text "
         "on; " +
             trim + ".]"},
        {"unlisted ratio", [](VideoSettings& s) { s.ratio = "3:2"; },
         "[Project settings: format 3:2 (1080×1920, set format.width/height to exactly this); titles and "
         "text on; " +
             trim + ".]"},
        {"16:9", [](VideoSettings& s) { s.ratio = "16:9"; },
         "[Project settings: format 16:9 (1920×1080, set format.width/height to exactly this); titles and "
         "text on; " +
             trim + ".]"},
        {"captions off, trim off",
         [](VideoSettings& s) {
             // Switching these two off replaces their sentences and doesn't drop them, so the
             // prompt states the choice either way.
             s.captions = false;
             s.autoTrim = false;
         },
         "[Project settings: " + fmt +
             "; no titles; keep on-screen text to a minimum; auto trim off: keep the takes as they are.]"},
        {"blank prompt", [](VideoSettings& s) { s.prompt = "  \n "; }, kDefaultClause},
        {"prompt kept untrimmed", [](VideoSettings& s) { s.prompt = "  a trip"; },
         "[Project settings: " + fmt + "; titles and text on; the plan:   a trip; " + trim + ".]"},
        {"kind and length",
         [](VideoSettings& s) {
             // The stored kind "story" is shown by its label, "Personal story". A kind with no
             // label, such as "poem", adds nothing, and without a length or finish the whole "the
             // video" part goes.
             s.kind = "story";
             s.targetSeconds = 30;
         },
         "[Project settings: " + fmt + "; titles and text on; the video: Personal story, about 30 s; " +
             trim + ".]"},
        {"unknown kind alone", [](VideoSettings& s) { s.kind = "poem"; }, kDefaultClause},
        {"all three answers",
         [](VideoSettings& s) {
             // Kind, length and finish share one part, in this order and parted by commas. 150
             // seconds has a label of its own, "about 2–3 min".
             s.kind = "teaching";
             s.targetSeconds = 150;
             s.finish = "handsoff";
         },
         "[Project settings: " + fmt +
             "; titles and text on; the video: Teaching, about 2–3 min, Hands-off; " + trim + ".]"},
        {"draft beat plan", [](VideoSettings& s) { s.beatPlan = plan(R"({"rows":[],"status":"draft"})"); },
         "[Project settings: " + fmt +
             "; titles and text on; beat plan: waiting for the user's Approve, don't build yet; " + trim +
             ".]"},
        {"approved beat plan",
         [](VideoSettings& s) { s.beatPlan = plan(R"({"rows":[],"status":"approved"})"); },
         "[Project settings: " + fmt +
             "; titles and text on; beat plan: approved, build only the rows that are on (get_beat_plan); " +
             trim + ".]"},
        {"everything after trim",
         [](VideoSettings& s) {
             s.noMedia = true;
             s.findImages = true;
             // The ids appear in the order given, "a, 0042", which sorting would turn round.
             s.insertedMedia = {"a", "0042"};
             s.videoStyle = "punchy";
             s.wordCaptions = true;
             s.captionStyle = "clean";
             s.notes = "keep it short";
         },
         "[Project settings: " + fmt + "; titles and text on; " + trim +
             "; no footage: the user started without media; make the video from pictures (import_asset), a "
             "voice-over (request_recording), titles and graphics, or ask what they'd like to add"
             "; find images: pull in product photos and pictures from the web (import_asset, keep credits)"
             "; inserted media a, 0042: the user picked these from this project's Media tab to use in the "
             "video"
             "; video style punchy: its look (punch-ins, transitions, grade, effects, B-roll layout, "
             "captions) is "
             "added automatically on every save; cut and place B-roll the way its notes say (get_project → "
             "videoStyle)"
             "; word captions on (style clean): added automatically to every edit, don't make caption text "
             "blocks; keep other graphics clear of them or move them with captions.top"
             "; the user's notes: keep it short.]"},
        {"blank notes", [](VideoSettings& s) { s.notes = "\t\n"; }, kDefaultClause},
    };
    for (const Case& c : cases) {
        VideoSettings s;
        c.change(s);
        // The case name is printed on failure, since the long clauses are hard to tell apart.
        EXPECT_EQ(clause(s), c.expected) << c.what;
    }
}

// Below 120 seconds the label counts seconds; from 120 on it gives minutes with one decimal, so
// 200 / 60 = 3.33 becomes "3.3 min". 150 is the exception: it reads "2–3 min", not "2.5 min".
TEST(VideoSettings, LengthLabelsFollowTheirRule) {
    const std::pair<qint64, const char*> cases[] = {
        {15, "about 15 s"},     {60, "about 60 s"},     {45, "about 45 s"},     {119, "about 119 s"},
        {120, "about 2.0 min"}, {200, "about 3.3 min"}, {150, "about 2–3 min"},
    };
    for (auto [seconds, label] : cases) {
        VideoSettings s;
        s.targetSeconds = seconds;
        // The closing semicolon belongs to the search: it proves the label ends the part, so a
        // longer text that merely begins with the label doesn't match.
        EXPECT_NE(clause(s).find(std::string("the video: ") + label + ";"), std::string::npos) << seconds;
    }
}

TEST(VideoSettings, InsertedMediaOnlyOnTheDesktopApp) {
    VideoSettings s;
    s.insertedMedia = {"a"};
    EXPECT_NE(clause(s, true).find("inserted media a:"), std::string::npos);
    EXPECT_EQ(clause(s, false), kDefaultClause);

    VideoSettings empty;
    // On the desktop an empty list is still written, as an empty array. Off the desktop the key
    // itself is missing, so a reader has to tell "nothing inserted" from "not offered".
    EXPECT_EQ(empty.planDictionary(true).value("inserted"), QJsonArray());
    EXPECT_FALSE(empty.planDictionary(false).contains("inserted"));
}

TEST(VideoSettings, PlanDictionaryCarriesThePlanWithMillisecondDates) {
    VideoSettings s;
    s.prompt = "a/b";
    s.voiceoverOnly = true;
    s.insertedMedia = {"x"};
    s.kind = "story";
    s.targetSeconds = 60;
    s.finish = "rough";
    // 1,700,000,000 seconds is 22:13:20 UTC on 14 November 2023, and the last 120 milliseconds
    // must show up as ".120Z". The stored settings use a form without the fraction.
    s.planUpdated = QDateTime::fromMSecsSinceEpoch(1'700'000'000'120, Qt::UTC);
    QJsonObject plan = s.planDictionary();
    QJsonObject expected{{"prompt", "a/b"},
                         {"autoTrim", true},
                         {"voiceoverOnly", true},
                         {"findImages", false},
                         {"inserted", QJsonArray{"x"}},
                         {"kind", "story"},
                         {"length", 60},
                         {"finish", "rough"},
                         {"updated", "2023-11-14T22:13:20.120Z"}};
    EXPECT_EQ(plan, expected);
    // The length has to be a JSON number; a string "60" would be a different value to whoever
    // reads the dictionary.
    EXPECT_TRUE(plan.value("length").isDouble());

    // Kind, length, finish and updated are left out when they are unset, while the prompt stays as
    // an empty string and the switches stay with their default values.
    VideoSettings bare;
    EXPECT_EQ(
        bare.planDictionary(false),
        (QJsonObject{{"prompt", ""}, {"autoTrim", true}, {"voiceoverOnly", false}, {"findImages", false}}));
}

// A listed ratio gives a fixed size, and an unlisted one such as 2:1 falls back to 1080×1920.
TEST(VideoSettings, PixelSizeByShape) {
    const std::tuple<const char*, int, int> cases[] = {
        {"9:16", 1080, 1920}, {"4:5", 1080, 1350}, {"1:1", 1080, 1080},
        {"16:9", 1920, 1080}, {"2:1", 1080, 1920},
    };
    for (auto [ratio, w, h] : cases) {
        VideoSettings s;
        s.ratio = ratio;
        EXPECT_EQ(s.pixelSize(), QSize(w, h)) << ratio;
    }
    VideoSettings custom;
    custom.ratio = "custom";
    // Custom sizes come back exactly as stored, with no clamping at either end: 9000 stays 9000
    // and 10 stays 10.
    custom.customWidth = 9000;
    custom.customHeight = 10;
    EXPECT_EQ(custom.pixelSize(), QSize(9000, 10));
}

// The raw strings are what the settings store, so each one has to map to its value and back. The
// lookup is case-sensitive, and an unknown string gives nullopt, not a default.
TEST(VideoSettings, QualityRawValues) {
    using Q = VideoSettings::Quality;
    for (auto [q, raw] :
         {std::pair{Q::draft, "draft"}, {Q::standard, "standard"}, {Q::q1440, "1440"}, {Q::q4k, "4k"}}) {
        EXPECT_EQ(VideoSettings::rawValue(q), raw);
        EXPECT_EQ(VideoSettings::qualityFromRaw(raw), q);
    }
    EXPECT_EQ(VideoSettings::qualityFromRaw("8k"), std::nullopt);
    EXPECT_EQ(VideoSettings::qualityFromRaw("Draft"), std::nullopt);
}

// The unset fields style, videoStyle, planUpdated, kind, targetSeconds, finish and beatPlan are
// not written at all, while empty strings and empty lists are. The sorted keys make the text the
// same for equal records.
TEST(VideoSettings, WritesFourteenKeysByDefaultSorted) {
    EXPECT_EQ(
        written(VideoSettings()),
        R"({"autoTrim":true,"captionStyle":"hype","captions":true,"customHeight":1920,"customWidth":1080,)"
        R"("findImages":false,"insertedMedia":[],"noMedia":false,"notes":"","prompt":"","quality":"standard",)"
        R"("ratio":"9:16","voiceoverOnly":false,"wordCaptions":false})");
}

// A new stored field has to be set here to a value other than its default; otherwise losing it on
// the way would go unseen, as the reader would fill in the default.
TEST(VideoSettings, EveryFieldSurvivesWritingAndReading) {
    VideoSettings s;
    s.ratio = "custom";
    s.customWidth = 720;
    s.customHeight = 540;
    s.quality = "8k";  // unknown qualities are kept as they are
    s.captions = false;
    s.notes = "n";
    s.style = "s";
    s.videoStyle = "v";
    s.wordCaptions = true;
    s.captionStyle = "clean";
    s.prompt = "p";
    s.autoTrim = false;
    s.voiceoverOnly = true;
    s.findImages = true;
    s.noMedia = true;
    // Not in alphabetical order, so a sort in the writer or the reader would break the comparison.
    s.insertedMedia = {"b", "a"};
    // A whole number of seconds, because the stored form has no fraction and a finer time would
    // not come back equal.
    s.planUpdated = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    s.kind = "story";
    s.targetSeconds = 30;
    s.finish = "polished";
    // The keys go in as status, rows, updated and come out sorted, and the slash in "x/y" is
    // written escaped, as the expected text below shows.
    s.beatPlan = plan(R"({"status":"approved","rows":[{"id":"r1","off":false}],"updated":"x/y"})");
    const std::string text = written(s);
    EXPECT_NE(text.find(R"("planUpdated":"2023-11-14T22:13:20Z")"), std::string::npos);
    EXPECT_NE(
        text.find(R"("beatPlan":{"rows":[{"id":"r1","off":false}],"status":"approved","updated":"x\/y"})"),
        std::string::npos);
    VideoSettings back = readText(text);
    EXPECT_TRUE(back == s);
    EXPECT_EQ(back.beatPlan->status(), "approved");
}

TEST(VideoSettings, ReadingIsLenientPerKeyButStrictOnTypes) {
    // A missing key and an explicit null both mean the default, so older or sparser records still
    // read.
    EXPECT_TRUE(readText("{}") == VideoSettings());
    EXPECT_TRUE(readText(R"({"captions":null,"ratio":null,"insertedMedia":null,"kind":null})") ==
                VideoSettings());
    // 720.0 is accepted as the integer 720 because nothing is lost; 2.5 in the list below is
    // refused.
    EXPECT_EQ(readText(R"({"customWidth":720.0})").customWidth, 720);

    for (const char* bad : {R"({"captions":"yes"})", R"({"captions":1})", R"({"customWidth":2.5})",
                            R"({"insertedMedia":["a",1]})", R"({"planUpdated":"2023-11-14T22:13:20.120Z"})",
                            R"({"planUpdated":"yesterday"})", R"({"targetSeconds":"30"})", R"([])"}) {
        // One value of the wrong type refuses the whole record. No conversion is tried: 1 is not a
        // bool, "30" is not a number, one number spoils a list of ids, and a date with a fraction
        // of a second is refused too.
        EXPECT_THROW(readText(bad), DocumentError) << bad;
    }
    for (const char* dropped : {R"({"beatPlan":3,"notes":"kept"})", R"({"beatPlan":"plan","notes":"kept"})",
                                R"({"beatPlan":[1],"notes":"kept"})"}) {
        // The beat plan is the exception to the strict rule: when it isn't an object it is dropped
        // alone, and the notes beside it are still read.
        VideoSettings s = readText(dropped);
        EXPECT_FALSE(s.beatPlan.has_value()) << dropped;
        EXPECT_EQ(s.notes, "kept");
    }
}

TEST(VideoSettings, EqualityCoversEveryFieldTheBeatPlanIncluded) {
    VideoSettings a, b;
    EXPECT_TRUE(a == b);
    b.beatPlan = plan(R"({"status":"draft"})");
    EXPECT_FALSE(a == b);
    a.beatPlan = plan(R"({"status":"draft"})");
    EXPECT_TRUE(a == b);
    // Same status but an added row: the comparison has to look at the plan's whole content, not
    // only at its status.
    a.beatPlan = plan(R"({"status":"draft","rows":[{"id":"1"}]})");
    EXPECT_FALSE(a == b);

    VideoSettings c;
    c.style = "x";
    EXPECT_FALSE(c == VideoSettings());
    VideoSettings d;
    d.insertedMedia = {"a"};
    EXPECT_FALSE(d == VideoSettings());
}
