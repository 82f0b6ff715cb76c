/*
 * Checks that a project analysis is read strictly and written back in one fixed spelling. The
 * tests start from kFull: edited() changes single values in it, ProjectAnalysis::parse reads the
 * result, and text() is compared with the spelling that written() gives. Optional values may be
 * absent or null, while a bad required value fails the whole read with a DocumentError that names
 * its path. Further tests cover numbers that cannot be written, single-precision values and the
 * joined text of a transcript.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/ISODate.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/ProjectAnalysis.h"

using kestrune::ClipAnalysis;
using kestrune::DocumentError;
using kestrune::JSONWriter;
using kestrune::MediaKind;
using kestrune::ProjectAnalysis;
using nlohmann::json;
using namespace std::chrono;

namespace {

// A whole analysis as the program writes it: compact, keys sorted, "/" escaped. A video with every
// optional part (a face sample without a face, a word without confidence, a chunk without text), a
// picture and an audio file with only the required keys, and empty lists and maps.
const std::string kFull =
    R"({"clips":[{"duration":12.5,"envelope":{"db":[-180,-42.5,-20.25,0.1],"hop":0.01},)"
    R"("faces":{"frameHeight":1920,"frameWidth":1080,"samples":[{"t":0},{"h":320.4,"t":0.5,"w":300,"x":10.5,"y":20}],"step":0.5},)"
    R"("id":"0042","labels":[{"height":1920,"sharpness":120.5,"t":1,"width":1080,"words":[{"bl":[1,4],"br":[3,4],"conf":0.8,"line":0,"tl":[1,2],"tr":[3,2],"w":"SALE"}]}],)"
    R"("media":{"audioChannels":2,"codec":"hvc1","fps":29.97,"hdr":true,"height":1920,"rotationDegrees":90,"width":1080},)"
    R"("moments":[{"a":0,"b":4,"best":2,"faces":1,"labels":["beach","sea"],"sharpness":80.25,"text":["SALE"]}],)"
    R"("orientation":{"faceRollsDegrees":[1.5,-2.3,88.1],"suggestedExtraRotation":0,"taggedDegrees":90},)"
    R"("pauses":{"chunks":[{"a":0.2,"b":1.4,"text":"hello there"},{"a":2,"b":2.3}],"dips":[{"db":-40,"t":0.8}],"floorDb":-60.5,"minPause":0.18,"thresholdDb":-50},)"
    R"("proxy":"proxies\/0042.mp4","source":"IMG_0042.MOV",)"
    R"("thumbnails":[{"file":"thumbs\/0042_03.13.jpg","t":3.13},{"file":"thumbs\/0042_09.38.jpg","t":9.38}],)"
    R"("timings":{"audio":0.2,"probe":0.01,"transcript_error":-1},)"
    R"("transcript":{"engine":"SpeechTranscriber","locale":"en_US","words":[{"a":0.25,"b":0.6,"conf":0.9,"w":"hello"},{"a":0.7,"b":1.1,"w":"there"}]}},)"
    R"({"duration":0,"id":"x","kind":"photo","labels":[],)"
    R"("media":{"audioChannels":0,"codec":"jpg","fps":0,"hdr":false,"height":80,"rotationDegrees":0,"width":100},)"
    R"("source":"x.jpg","thumbnails":[{"file":"thumbs\/x_00.00.jpg","t":0}],"timings":{}},)"
    R"({"duration":30.25,"id":"song","kind":"audio","labels":[],)"
    R"("media":{"audioChannels":2,"codec":"none","fps":0,"hdr":false,"height":0,"rotationDegrees":0,"width":0},)"
    R"("moments":[],"source":"song.m4a","thumbnails":[],"timings":{}}],)"
    R"("createdAt":"2026-12-15T04:05:43Z","version":1})";

// One change to a JSON text: the member or element at `pointer` set to `value`, or removed without one.
struct Edit {
    // A JSON pointer from the root, with array indexes as plain numbers:
    // "/clips/0/pauses/dips/0/db" is what an error calls clips[0].pauses.dips[0].db.
    const char* pointer;
    // Two different cases: std::nullopt removes the key, while nullptr becomes a JSON null that
    // stays in the text. The reader's rules for missing and null values are tested separately
    // through this.
    std::optional<json> value;
};

json edited(const std::vector<Edit>& edits) {
    // Parsed anew on each call, so no edit carries over into another case.
    json doc = json::parse(kFull);
    for (const Edit& e : edits) {
        json::json_pointer p(e.pointer);
        // Assigning through the pointer also creates a member that is not there yet, which is how
        // "/extra" gets in. Edits apply in the order given. A removal goes through the parent,
        // since a value cannot erase itself.
        if (e.value) doc[p] = *e.value;
        else doc[p.parent_pointer()].erase(p.back());
    }
    return doc;
}

// The program's spelling of an untyped value: keys sorted, "/" escaped, numbers as the writer spells them.
std::string written(const json& doc) {
    // Uses the program's own writer and not dump(), whose output leaves "/" unescaped and would
    // not match text().
    JSONWriter w;
    w.value(doc);
    return w.take();
}

}  // namespace

TEST(ProjectAnalysis, EmptyAnalysisIsVersionOneWithoutClipsMadeNow) {
    // The clock is read before and after the call, so the creation time can be checked without
    // knowing it exactly.
    auto before = system_clock::now();
    ProjectAnalysis empty = ProjectAnalysis::empty();
    EXPECT_EQ(empty.version, 1);
    EXPECT_TRUE(empty.clips.empty());
    EXPECT_GE(empty.createdAt, before);
    EXPECT_LE(empty.createdAt, system_clock::now());

    std::string text = empty.text();
    // An empty analysis still writes its clips key, with an empty list.
    EXPECT_EQ(text, R"({"clips":[],"createdAt":")" + kestrune::ISODate::format(empty.createdAt) + R"(","version":1})");
    ProjectAnalysis back = ProjectAnalysis::parse(text);
    EXPECT_EQ(back.version, 1);
    EXPECT_TRUE(back.clips.empty());
    // The written date has whole seconds only, so a time of 43.7 seconds reads back as 43.
    // Comparing with the unrounded createdAt would fail nearly every run.
    EXPECT_EQ(back.createdAt, floor<seconds>(empty.createdAt));
}

// Checks the round trip first and single fields after it, as a value misread and miswritten in the
// same way would still give equal text.
TEST(ProjectAnalysis, FullDocumentReadsEveryRecordAndWritesBackByteForByte) {
    // If this fails, the fixture is at fault and not the reader: a key out of order or a number
    // spelled otherwise would make the comparison below fail for the wrong reason.
    ASSERT_EQ(written(json::parse(kFull)), kFull);  // the fixture itself is in the program's spelling

    ProjectAnalysis a = ProjectAnalysis::parse(kFull);
    EXPECT_EQ(a.text(), kFull);
    // Compares the records themselves, next to the text compared above.
    EXPECT_EQ(ProjectAnalysis::parse(a.text()), a);

    EXPECT_EQ(a.version, 1);
    EXPECT_EQ(a.createdAt, sys_days{2026y / 12 / 15} + 4h + 5min + 43s);
    // Fatal, because the clips are indexed below.
    ASSERT_EQ(a.clips.size(), 3u);
    const ClipAnalysis& video = a.clips[0];
    EXPECT_EQ(video.id, "0042");
    // A clip without the key stays without a kind; the reader does not fill in video.
    EXPECT_FALSE(video.kind.has_value());
    // The JSON holds "\/", which is only an escape: the value in memory has a plain slash.
    EXPECT_EQ(video.proxy, "proxies/0042.mp4");
    EXPECT_EQ(video.media.rotationDegrees, 90);
    EXPECT_TRUE(video.media.hdr);
    // These parts are optional and are dereferenced below, so the test must end here if one is
    // absent.
    ASSERT_TRUE(video.orientation && video.envelope && video.pauses && video.transcript && video.faces &&
                video.moments);
    // Levels are held as float, so the last one is compared with 0.1f; the double 0.1 is a
    // different number.
    EXPECT_EQ(video.envelope->db, (std::vector<float>{-180.0f, -42.5f, -20.25f, 0.1f}));
    EXPECT_EQ(video.pauses->floorDb, -60.5f);
    EXPECT_EQ(video.pauses->chunks[0].text, "hello there");
    EXPECT_FALSE(video.pauses->chunks[1].text.has_value());
    EXPECT_EQ(video.transcript->words[0].conf, 0.9f);
    EXPECT_FALSE(video.transcript->words[1].conf.has_value());
    const auto& noFace = video.faces->samples[0];
    // A sample that holds only its time means no face was found then. All four box values must be
    // absent, not zero.
    EXPECT_FALSE(noFace.x || noFace.y || noFace.w || noFace.h);
    // Box values are doubles, unlike the levels and confidences, hence no f suffix.
    EXPECT_EQ(video.faces->samples[1].h, 320.4);
    EXPECT_EQ(video.labels[0].words[0].tr, (std::vector<double>{3, 2}));
    EXPECT_EQ(video.moments->at(0).labels, (std::vector<std::string>{"beach", "sea"}));
    EXPECT_EQ(video.timings, (std::map<std::string, double>{{"audio", 0.2}, {"probe", 0.01}, {"transcript_error", -1}}));
    EXPECT_EQ(a.clips[1].kind, MediaKind::photo);
    // The key is required even when the map is empty, as it is for this picture.
    EXPECT_TRUE(a.clips[1].timings.empty());
    EXPECT_EQ(a.clips[2].kind, MediaKind::audio);
    // This clip has an empty moments list, which is not the same as no list: an absent value would
    // not equal the empty vector. Text written from it must keep the key.
    EXPECT_EQ(a.clips[2].moments, std::vector<kestrune::Moment>{});
}

// Variants the reader takes although the program would not write them this way, or which it must
// carry through unchanged.
TEST(ProjectAnalysis, AcceptedVariantsReadAndWriteBackInTheProgramsForm) {
    struct Case {
        const char* name;
        std::vector<Edit> input;
        std::vector<Edit> output;  // applied to the full document to give the expected text
    };
    // An empty output list means the text must come back as kFull itself, so the dropped keys and
    // the nulls leave no trace. The date 05:05:43+01:00 is the same moment as 04:05:43Z and is
    // written as that. A version of 2.0 and a width of 1e3 count as whole and are written as 2 and
    // 1000.
    const Case cases[] = {
        {"undeclared keys are dropped",
         {{"/extra", 1}, {"/clips/0/media/colorSpace", "p3"}, {"/clips/0/faces/samples/0/note", "x"},
          {"/clips/0/labels/0/words/0/quad", json::array()}},
         {}},
        {"null optionals read as absent and are not written",
         {{"/clips/1/orientation", nullptr}, {"/clips/1/proxy", nullptr}, {"/clips/1/envelope", nullptr},
          {"/clips/1/pauses", nullptr}, {"/clips/1/transcript", nullptr}, {"/clips/1/faces", nullptr},
          {"/clips/1/moments", nullptr}, {"/clips/0/kind", nullptr},
          {"/clips/0/transcript/words/1/conf", nullptr}, {"/clips/0/pauses/chunks/1/text", nullptr},
          {"/clips/0/faces/samples/0/x", nullptr}, {"/clips/0/faces/samples/0/h", nullptr}},
         {}},
        {"kind video is kept", {{"/clips/0/kind", "video"}}, {{"/clips/0/kind", "video"}}},
        {"a version other than 1 is written back", {{"/version", 7}}, {{"/version", 7}}},
        {"a whole number with a fraction is an integer", {{"/version", 2.0}, {"/clips/0/media/width", 1e3}},
         {{"/version", 2}, {"/clips/0/media/width", 1000}}},
        {"a date in another zone is written in UTC", {{"/createdAt", "2026-12-15T05:05:43+01:00"}}, {}},
        {"a face sample with its time alone",
         {{"/clips/0/faces/samples/1", json{{"t", 0.75}}}},
         {{"/clips/0/faces/samples/1", json{{"t", 0.75}}}}},
        {"box corners are not limited to two numbers",
         {{"/clips/0/labels/0/words/0/tl", json::array({1, 2, 3})}, {"/clips/0/labels/0/words/0/br", json::array()}},
         {{"/clips/0/labels/0/words/0/tl", json::array({1, 2, 3})}, {"/clips/0/labels/0/words/0/br", json::array()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectAnalysis a;
        // The input goes through dump(), which spells 2.0 with its fraction, so the reader really
        // meets that form. A throw here ends the test, leaving the later rows unrun.
        ASSERT_NO_THROW(a = ProjectAnalysis::parse(edited(c.input).dump()));
        EXPECT_EQ(a.text(), written(edited(c.output)));
    }
    // The table above shows only that the word is written back; this shows that it is read as the
    // enum value.
    EXPECT_EQ(ProjectAnalysis::parse(edited({{"/clips/0/kind", "video"}}).dump()).clips[0].kind, MediaKind::video);
}

// Unlike the optional parts above, a required value may be neither missing nor null. One bad value
// anywhere must fail the read and must not yield a partly filled analysis.
TEST(ProjectAnalysis, AnyMissingOrMistypedValueFailsTheWholeRead) {
    struct Case {
        Edit edit;
        // Member names joined by dots, with list indexes in brackets and no leading dot.
        const char* where;  // the coding path the error names
    };
    // Types are not converted: "12.5" is no number, 0 is no boolean, and "Photo" with a capital is
    // no kind. Dates need a zone and may not have a fraction of a second. The level 1e39 is a
    // valid double but lies above the largest float, about 3.4e38, so it is refused and does not
    // become infinity. Map entries are named by key, as in clips[0].timings.audio.
    const Case cases[] = {
        // top level
        {{"/version", 1.5}, "version"},
        {{"/version", "1"}, "version"},
        {{"/version", nullptr}, "version"},
        {{"/createdAt", std::nullopt}, "createdAt"},
        {{"/createdAt", "2026-12-15T04:05:43.250Z"}, "createdAt"},
        {{"/createdAt", "2026-12-15T04:05:43"}, "createdAt"},
        {{"/createdAt", 1765771543}, "createdAt"},
        {{"/clips", nullptr}, "clips"},
        {{"/clips", json::object()}, "clips"},
        {{"/clips/1", "x"}, "clips[1]"},
        // clip
        {{"/clips/0/id", std::nullopt}, "clips[0].id"},
        {{"/clips/0/source", 42}, "clips[0].source"},
        {{"/clips/0/duration", "12.5"}, "clips[0].duration"},
        {{"/clips/1/kind", "Photo"}, "clips[1].kind"},
        {{"/clips/1/kind", "movie"}, "clips[1].kind"},
        {{"/clips/1/kind", 1}, "clips[1].kind"},
        {{"/clips/0/proxy", 5}, "clips[0].proxy"},
        {{"/clips/0/orientation", "none"}, "clips[0].orientation"},
        {{"/clips/0/moments", json::object()}, "clips[0].moments"},
        {{"/clips/1/thumbnails", std::nullopt}, "clips[1].thumbnails"},
        {{"/clips/0/labels", nullptr}, "clips[0].labels"},
        {{"/clips/0/timings", std::nullopt}, "clips[0].timings"},
        {{"/clips/0/timings", nullptr}, "clips[0].timings"},
        {{"/clips/0/timings", json::array()}, "clips[0].timings"},
        {{"/clips/0/timings/audio", "0.2"}, "clips[0].timings.audio"},
        {{"/clips/0/timings/audio", nullptr}, "clips[0].timings.audio"},
        // media, orientation, thumbnails
        {{"/clips/2/media", std::nullopt}, "clips[2].media"},
        {{"/clips/2/media/width", 1.5}, "clips[2].media.width"},
        {{"/clips/2/media/hdr", 0}, "clips[2].media.hdr"},
        {{"/clips/2/media/codec", nullptr}, "clips[2].media.codec"},
        {{"/clips/0/orientation/faceRollsDegrees/1", "x"}, "clips[0].orientation.faceRollsDegrees[1]"},
        {{"/clips/0/orientation/suggestedExtraRotation", std::nullopt}, "clips[0].orientation.suggestedExtraRotation"},
        {{"/clips/1/thumbnails/0/file", std::nullopt}, "clips[1].thumbnails[0].file"},
        // envelope and pauses
        {{"/clips/0/envelope/hop", std::nullopt}, "clips[0].envelope.hop"},
        {{"/clips/0/envelope/db/2", nullptr}, "clips[0].envelope.db[2]"},
        {{"/clips/0/envelope/db/2", 1e39}, "clips[0].envelope.db[2]"},
        {{"/clips/0/pauses/minPause", "0.18"}, "clips[0].pauses.minPause"},
        {{"/clips/0/pauses/chunks/0/text", 5}, "clips[0].pauses.chunks[0].text"},
        {{"/clips/0/pauses/dips/0/db", std::nullopt}, "clips[0].pauses.dips[0].db"},
        // transcript
        {{"/clips/0/transcript/locale", std::nullopt}, "clips[0].transcript.locale"},
        {{"/clips/0/transcript/words/0/conf", "high"}, "clips[0].transcript.words[0].conf"},
        {{"/clips/0/transcript/words/1/w", nullptr}, "clips[0].transcript.words[1].w"},
        // faces
        {{"/clips/0/faces/frameWidth", 1080.5}, "clips[0].faces.frameWidth"},
        {{"/clips/0/faces/samples/1/x", "10"}, "clips[0].faces.samples[1].x"},
        {{"/clips/0/faces/samples/0/t", std::nullopt}, "clips[0].faces.samples[0].t"},
        // labels
        {{"/clips/0/labels/0/words/0/tl", "1,2"}, "clips[0].labels[0].words[0].tl"},
        {{"/clips/0/labels/0/words/0/line", 0.5}, "clips[0].labels[0].words[0].line"},
        {{"/clips/0/labels/0/words/0/conf", std::nullopt}, "clips[0].labels[0].words[0].conf"},
        {{"/clips/0/labels/0/sharpness", true}, "clips[0].labels[0].sharpness"},
        // moments
        {{"/clips/0/moments/0/faces", std::nullopt}, "clips[0].moments[0].faces"},
        {{"/clips/0/moments/0/labels/0", 1}, "clips[0].moments[0].labels[0]"},
        {{"/clips/0/moments/0/text", nullptr}, "clips[0].moments[0].text"},
    };
    for (const auto& c : cases) {
        // Each row breaks one value of an otherwise good document, so the path in the error can
        // only come from that value.
        std::string text = edited({c.edit}).dump();
        try {
            ProjectAnalysis::parse(text);
            // Reached only when the read did not throw. It does not end the test, so the remaining
            // rows still run.
            ADD_FAILURE() << c.edit.pointer << " read without error";
        } catch (const DocumentError& e) {
            // Only a DocumentError is caught; another exception type leaves the loop and fails the
            // test.
            EXPECT_EQ(e.codingPath(), c.where) << c.edit.pointer << ": " << e.what();
        }
    }
    // Broken text and valid JSON of the wrong shape end in the same error type, so a caller has
    // one to catch. No path is checked here.
    for (const char* text : {"[]", "null", "\"analysis\"", "{}", "{\"clips\":[],", ""})
        EXPECT_THROW(ProjectAnalysis::parse(text), DocumentError) << text;
}

// JSON has no spelling for NaN or infinity, so text() must throw before it hands out text that
// could not be read back.
TEST(ProjectAnalysis, NumberThatIsNotFiniteRefusesToWrite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each function spoils one number in a different record, covering double and float fields, an
    // optional value, a list element and a map entry. They rely on clip 0 of kFull having all its
    // optional parts, which they dereference unchecked.
    const std::function<void(ClipAnalysis&)> breaks[] = {
        [&](ClipAnalysis& c) { c.duration = nan; },
        [&](ClipAnalysis& c) { c.media.fps = -inf; },
        [&](ClipAnalysis& c) { c.envelope->db[1] = static_cast<float>(nan); },
        [&](ClipAnalysis& c) { c.pauses->floorDb = static_cast<float>(-inf); },
        [&](ClipAnalysis& c) { c.transcript->words[0].a = inf; },
        [&](ClipAnalysis& c) { c.transcript->words[1].conf = static_cast<float>(nan); },
        [&](ClipAnalysis& c) { c.faces->samples[1].x = nan; },
        [&](ClipAnalysis& c) { c.labels[0].words[0].bl[0] = inf; },
        [&](ClipAnalysis& c) { c.moments->at(0).sharpness = nan; },
        [&](ClipAnalysis& c) { c.timings["probe"] = nan; },
    };
    for (std::size_t i = 0; i < std::size(breaks); ++i) {
        // A fresh copy for each case, as a number spoiled earlier would make the later ones throw
        // whatever they test.
        ProjectAnalysis a = ProjectAnalysis::parse(kFull);
        breaks[i](a.clips[0]);
        EXPECT_THROW((void)a.text(), DocumentError) << "case " << i;
    }
}

TEST(ProjectAnalysis, ThirtyTwoBitNumbersKeepSinglePrecision) {
    // These numbers have more digits than a float can hold, except 0.3, which shows that a short
    // number stays short.
    std::string text = edited({{"/clips/0/envelope/db/1", -42.123456789},
                               {"/clips/0/pauses/dips/0/db", 0.3},
                               {"/clips/0/transcript/words/0/conf", 0.87654321}})
                           .dump();
    ProjectAnalysis a = ProjectAnalysis::parse(text);
    const ClipAnalysis& c = a.clips[0];
    // The f suffix rounds the literal to the nearest float, as the reader must do, so exact
    // equality holds.
    EXPECT_EQ(c.envelope->db[1], -42.123456789f);
    EXPECT_EQ(c.pauses->dips[0].db, 0.3f);
    EXPECT_EQ(c.transcript->words[0].conf, 0.87654321f);

    // Written in their shortest single-precision spelling, which reads back to the same values.
    std::string out = a.text();
    // Widening the float to double before writing would give a long tail of digits here. The
    // shortest form that reads back as the same float is -42.123455.
    EXPECT_NE(out.find(R"("db":[-180,-42.123455,-20.25,0.1])"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("dips":[{"db":0.3,"t":0.8}])"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("conf":0.8765432,)"), std::string::npos) << out;
    EXPECT_EQ(ProjectAnalysis::parse(out), a);
    // Digits are lost only on the first read, so writing again changes nothing.
    EXPECT_EQ(ProjectAnalysis::parse(out).text(), out);
}

TEST(Transcript, TextJoinsTheWordsWithSingleSpaces) {
    // The braces fill engine, locale and words in that order.
    kestrune::Transcript t{"SpeechTranscriber", "en_US", {}};
    // No words give empty text, not a lone space.
    EXPECT_EQ(t.text(), "");
    // A word is its text, start, end and an optional confidence, which plays no part in the joined
    // text.
    t.words.push_back({"hello", 0.1, 0.4, std::nullopt});
    EXPECT_EQ(t.text(), "hello");
    // The space goes between words only, so the text has none at its end.
    t.words.push_back({"there", 0.5, 0.9, 0.8f});
    EXPECT_EQ(t.text(), "hello there");
}
