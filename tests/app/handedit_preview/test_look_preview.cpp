// The look preview over a project with real clips: its messages to the page, the render through the program's
// renderer into the project's look folder, the quiet time, the reuse of a movie, and the look changes that
// saving cannot keep.
#include "Kestrune/handedit/HandEdit.h"
#include "Kestrune/handedit/HandEditLookPreview.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/document/EditDocument.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/app/ProjectFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace kestrune::testing {
namespace {

using json = nlohmann::json;

// Gives each test its own temporary project and a preview over it. Members are destroyed in
// reverse order, so the folder outlives the objects that use files in it.
struct LookPreviewTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<HandEditLookPreview> preview;
    // Messages to the page in the order they were sent, already parsed. Tests clear it before an
    // action so that front() is the first message that action caused.
    std::vector<json> sent;

    void SetUp() override {
        // The root has to be set before the project is made and opened, because both find it by
        // the name p1 alone.
        setProjectsRootForTesting(dir.filePath("projects"));
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
        ProjectFixture::Content content;
        content.photo = false;
        content.versions = 0;
        // A failure here ends SetUp early with no preview made, yet TearDown still runs; that is
        // why it tests the pointer first.
        ASSERT_TRUE(ProjectFixture::make("p1", content));
        store = std::make_unique<ProjectStore>(QStringLiteral("p1"));
        preview = std::make_unique<HandEditLookPreview>(*store);
        // Connected before a test can act on the preview, so the counts of messages start from the
        // very first one.
        QObject::connect(preview.get(), &HandEditLookPreview::script, [this](const QString& script) {
            const QString prefix = QStringLiteral("window.quirionVideoEmbed && window.quirionVideoEmbed.receive(");
            ASSERT_TRUE(script.startsWith(prefix) && script.endsWith(')')) << script.toStdString();
            // Cuts the JSON argument out of the call: everything after the prefix, less the one
            // closing bracket.
            sent.push_back(json::parse(script.mid(prefix.size(), script.size() - prefix.size() - 1).toStdString()));
        });
    }
    void TearDown() override {
        // A render may still be writing into the temporary folder when a test ends, so it gets up
        // to 60 seconds to finish.
        if (preview) EXPECT_TRUE(waitUntil([&] { return !preview->isRendering(); }, std::chrono::seconds(60)));
        // The preview was built on a reference to the store, so it has to go first.
        preview.reset();
        store.reset();
        // The root is shared by the whole process and would otherwise still name this test's
        // folder in the next one.
        setProjectsRootForTesting({});
    }
    // Lists the finished movies by their look- prefix and checks on the way that the media folder
    // lies inside the project.
    QStringList movies() const {
        EXPECT_EQ(preview->mediaFolder(), QDir(store->dir()).filePath("renders/look/media"));
        return QDir(preview->mediaFolder()).entryList({"look-*"}, QDir::Files);
    }
    // A small cut in seconds: clip-1 from 0 to out, then half a second of clip-2, so cut(1) runs
    // 1.5 s. The 180 by 320 frame keeps real renders short and gives the aspect 0.5625.
    static json cut(double out) {
        return {{"format", {{"width", 180}, {"height", 320}, {"fps", 25}}},
                {"pieces", {{{"clip", "clip-1"}, {"in", 0}, {"out", out}}, {{"clip", "clip-2"}, {"in", 0.5}, {"out", 1}}}},
                {"grade", {{"saturation", 0.2}}}};
    }
};

TEST_F(LookPreviewTest, OffUntilSwitchedOn) {
    preview->sendState();
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the whole object also proves that no text, media or progress key is sent while
    // off.
    EXPECT_EQ(sent[0], json({{"type", "lookPreview"}, {"v", 1}, {"aspect", 0.5625}, {"state", "off"}}));
    // Documents while off are only kept.
    preview->update(HandEdit::buildEditorDocument(cut(1), HandEditProject::of(*store)));
    // The update has been taken in without a message, as the count is still the one from
    // sendState.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(preview->isOn());
}

TEST_F(LookPreviewTest, AnEmptyCutHasNothingToPreview) {
    preview->setOriginal(json::object());
    preview->toggle();
    // Both messages are there without any waiting, so the failure is found inside toggle and no
    // render is started.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["state"], "rendering");
    // A rendering message without progress announces the work; one with progress 0 comes from a
    // render that really began. Other tests rely on this difference.
    EXPECT_FALSE(sent[0].contains("progress"));
    EXPECT_EQ(sent[1]["state"], "failed");
    EXPECT_EQ(sent[1]["text"], "There's nothing in the cut to preview.");
    EXPECT_FALSE(sent[1].contains("media"));
    EXPECT_TRUE(movies().isEmpty());
}

TEST_F(LookPreviewTest, RendersTheCutAsThePageShowsIt) {
    preview->setQuietTime(50);
    preview->setOriginal(cut(1));
    preview->toggle();
    // This is a real render, hence the long limit. The preview's own text is printed on failure
    // because it holds the reason.
    ASSERT_TRUE(waitUntil([&] { return preview->stateName() == "ready"; }, std::chrono::seconds(90)))
        << preview->text().toStdString();
    EXPECT_EQ(movies().size(), 1);
    const json ready = sent.back();
    EXPECT_EQ(ready["state"], "ready");
    EXPECT_EQ(ready["text"], "Look preview");
    EXPECT_DOUBLE_EQ(ready["aspect"].get<double>(), 180.0 / 320);
    // The address is made of the project's name as host and the movie's file name, so a new name
    // also gives the page a new address.
    EXPECT_EQ(ready["media"], "kestrune-look://p1/media/" + movies()[0].toStdString());
    bool sawStart = false;
    // The key is looked for before it is read, since reading a missing key of a const JSON object
    // is undefined.
    for (const json& m : sent) sawStart |= m["state"] == "rendering" && m.contains("progress") && m["progress"] == 0;
    EXPECT_TRUE(sawStart);
    const QString first = movies()[0];

    // The page trims the first slide: a new movie replaces the old one; meanwhile the page keeps the old one.
    json document = HandEdit::buildEditorDocument(cut(1), HandEditProject::of(*store));
    // Moves the end of the first piece from 1 s to 1.5 s. The layer's trim and the slide's
    // duration are set together so that the two agree.
    document["slides"][0]["layers"][0]["videoTrimEndMs"] = 1500;
    document["slides"][0]["durationMs"] = 1500;
    sent.clear();
    preview->update(document);
    // Waits on the messages and not on stateName, which can still say ready from the first movie
    // until the quiet time has passed.
    ASSERT_TRUE(waitUntil([&] { return !sent.empty() && sent.back()["state"] == "ready"; }, std::chrono::seconds(90)));
    EXPECT_FALSE(sent.front().contains("progress"));
    EXPECT_EQ(sent.front()["media"], "kestrune-look://p1/media/" + first.toStdString());
    ASSERT_EQ(movies().size(), 1);
    // The file name holds a key of the edit's content, so a different cut must get a different
    // name.
    EXPECT_NE(movies()[0], first);

    // Off and on again with the same document: the movie on disk at once, no render.
    preview->toggle();
    EXPECT_EQ(sent.back()["state"], "off");
    EXPECT_FALSE(sent.back().contains("media"));
    sent.clear();
    preview->toggle();
    // Again no waiting: the announcement and the ready state both arrive within toggle, which
    // leaves no time for a render.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["state"], "ready");
    EXPECT_FALSE(preview->isRendering());
}

TEST_F(LookPreviewTest, ADocumentDuringARenderGivesOneMoreRenderOfTheNewest) {
    preview->setQuietTime(50);
    preview->setOriginal(cut(1));
    preview->toggle();
    ASSERT_TRUE(waitUntil([&] { return preview->stateName() == "ready"; }, std::chrono::seconds(90)));
    const HandEditProject project = HandEditProject::of(*store);
    // Builds a fresh document each time with the first piece ending at endMs, so the three updates
    // differ in nothing else.
    const auto trimmed = [&](int endMs) {
        json document = HandEdit::buildEditorDocument(cut(1), project);
        document["slides"][0]["layers"][0]["videoTrimEndMs"] = endMs;
        document["slides"][0]["durationMs"] = endMs;
        return document;
    };
    sent.clear();
    preview->update(trimmed(1200));
    // The next two documents must arrive while the 1200 one is rendering; sent earlier, they would
    // merely replace it during the quiet time.
    ASSERT_TRUE(waitUntil([&] { return preview->isRendering(); }, std::chrono::seconds(30)));
    preview->update(trimmed(1400));
    preview->update(trimmed(1600));
    // Both conditions are needed, as a ready message can come from the 1200 movie while the render
    // of the newest document is still to follow.
    ASSERT_TRUE(waitUntil([&] { return !preview->isRendering() && !sent.empty() && sent.back()["state"] == "ready"; },
                          std::chrono::seconds(90)));
    // Settle: the quiet time of the last document ends in a render of a movie that is already there.
    ASSERT_TRUE(waitUntil([&] { return !preview->isRendering(); }, std::chrono::seconds(90)));
    int renders = 0;
    // Counts announcements only, not progress. The documents ending at 1200 and 1600 give one
    // each; a render for 1400 would make it 3.
    for (const json& m : sent) renders += m["state"] == "rendering" && !m.contains("progress");
    EXPECT_EQ(renders, 2);
    // The movie is the newest document's.
    const json merged = HandEdit::mergeEditorDocument(trimmed(1600), cut(1), project).edit;
    // Takes the expected key along the path of a saved document: merged into the original edit,
    // then decoded by the store.
    const std::string key =
        HandEditLookPreview::previewKey(store->decodeEdit(QByteArray::fromStdString(merged.dump())));
    // Comparing the full list also shows that the movies of the earlier documents are gone.
    EXPECT_EQ(movies(), QStringList{QString::fromStdString("look-" + key + ".mp4")});
}

TEST(LookPreviewKeys, FNV1aInBase36) {
    // Fixed results pin the hash down. Movies are found again by this key, so another hash would
    // leave existing files unmatched.
    EXPECT_EQ(HandEditLookPreview::previewKey(std::string_view("abc")), "3ij4032qvzk23");
    EXPECT_EQ(HandEditLookPreview::previewKey(std::string_view("")), "33niihzj4ux45");
    const EditDocument a = EditDocument::parse(R"({"pieces":[{"clip":"c","in":0,"out":1}]})");
    const EditDocument b = EditDocument::parse(R"({"pieces":[{"out":1,"in":0,"clip":"c"}]})");
    const EditDocument c = EditDocument::parse(R"({"pieces":[{"clip":"c","in":0,"out":2}]})");
    // a and b differ only in the order of their keys, which must not cause a new render; c ends at
    // 2 instead of 1 and must.
    EXPECT_EQ(HandEditLookPreview::previewKey(a), HandEditLookPreview::previewKey(b));
    EXPECT_NE(HandEditLookPreview::previewKey(a), HandEditLookPreview::previewKey(c));
}

TEST(LookPreviewKeys, LookChangesThatCannotBeKept) {
    const std::vector<std::string> unkept = {"colour, crop or zoom changes to the footage (the video style sets those)"};
    const struct {
        json layer;
        bool kept;
    } cases[] = {
        {{{"brightness", 100.4}, {"kestruneLook", {{"brightness", 100}}}}, true},
        {{{"brightness", 101}, {"kestruneLook", {{"brightness", 100}}}}, false},
        {{{"kestruneLook", {{"brightness", 100}}}}, true},
        {{{"contrast", true}, {"kestruneLook", json::object()}}, true},
        {{{"warmth", 3}, {"kestruneLook", json::object()}}, false},
        {{{"filterId", "none"}, {"kestruneLook", json::object()}}, true},
        {{{"filterId", "sepia"}, {"kestruneLook", json::object()}}, false},
        {{{"filterIntensity", 100}, {"flipX", false}, {"colorEdits", json::array()}, {"kestruneLook", json::object()}}, true},
        {{{"sourceTransform", {{"x", 1.2}, {"y", 0}}}, {"kestruneLook", {{"sourceTransform", {{"x", 1}, {"y", 0}}}}}}, true},
        {{{"sourceTransform", {{"x", 9}, {"y", 0}}}, {"kestruneLook", {{"sourceTransform", {{"x", 1}, {"y", 0}}}}}}, false},
        {{{"sourceTransform", {{"x", 1}}}, {"kestruneLook", {{"sourceTransform", {{"x", 1}, {"y", 0}}}}}}, false},
        {{{"sourceRotation", 0.4}, {"kestruneLook", {{"sourceRotation", 0}}}}, true},
        {{{"warmth", 30}}, true},  // no look written: nothing to compare
    };
    for (const auto& c : cases) {
        const json document = {{"slides", {{{"layers", {c.layer}}}}}};
        EXPECT_EQ(HandEditLookPreview::unkeptLookChanges(document), c.kept ? std::vector<std::string>{} : unkept)
            << c.layer;
    }
    // Documents with no slides, even one that is not an object, give an empty list and do not
    // throw.
    EXPECT_TRUE(HandEditLookPreview::unkeptLookChanges(json::object()).empty());
    EXPECT_TRUE(HandEditLookPreview::unkeptLookChanges(json::array()).empty());
}

}  // namespace
}  // namespace kestrune::testing
