// The developer screen ("-dev") on the real window: the connection settings with the relay test against
// the stand-in relay, and clearing all data. And the rules behind the clip rows, their details, the edit
// row's title and the link's status, by tables.
#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/developer/DeveloperProjectModel.h"
#include "Kestrune/developer/EditPlayerModel.h"
#include "Kestrune/export/RenderSummary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/developer/RelaySettingsModel.h"
#include "Kestrune/link/PhoneBridge.h"
#include "tests/app/shell/AppFixture.h"
#include "server/RelayRoutes.h"

using namespace kestrune;

namespace {

// The fully filled record the table test reads. Its values sit where formatting shows: 12.345 s
// must print as 12.3, and the timings are given speech first although the details must list faces
// first. Changing a number here means changing the expected texts below.
ClipAnalysis record() {
    ClipAnalysis a;
    a.id = "c1";
    a.duration = 12.345;
    a.pauses = PauseMap{};
    a.pauses->thresholdDb = -38;
    // The second chunk has no text on purpose: its row must show a dash instead of an empty cell.
    a.pauses->chunks = {{0.5, 2.25, "hello there"}, {3, 4.5, std::nullopt}};
    a.envelope = Envelope{0.5, {-60, -20, -18, -50}};
    a.transcript = Transcript{};
    a.transcript->words.resize(7);
    a.faces = FaceTrack{};
    a.faces->frameWidth = 1080;
    a.faces->frameHeight = 1920;
    // Four default samples, of which only the second gets a width below. That width is the only
    // difference between them, so "1 of 4 samples have a face" shows that a sample without one
    // isn't counted.
    a.faces->samples.resize(4);
    a.faces->samples[1].w = 0.3;
    a.orientation = OrientationCheck{90, {88.6, 91.2}, 90};
    LabelFrame frame;
    frame.t = 1.5;
    // Sharpness is cut, not rounded: 42.9 must read 42. The face rolls above are rounded instead,
    // 88.6 to 89 and 91.2 to 91.
    frame.sharpness = 42.9;
    frame.words = {OCRWord{"SALE"}, OCRWord{"today"}};
    a.labels = {frame};
    a.timings = {{"speech", 1.234}, {"faces", 0.5}};
    return a;
}

TEST(DeveloperProjectModelTest, RowsAndDetailsSayWhatTheRecordHolds) {
    const ClipAnalysis full = record();
    EXPECT_EQ(DeveloperProjectModel::summary(full), "12.3 s \u00b7 2 chunks \u00b7 7 words");
    EXPECT_EQ(DeveloperProjectModel::rotationNote(full), "Rotation tag looks wrong; turned 90\u00b0");
    // Only the duration is set, so the optional parts stay absent. The summary must count them as
    // zero, and the rotation note must be empty without an orientation check.
    ClipAnalysis bare;
    bare.duration = 3;
    EXPECT_EQ(DeveloperProjectModel::summary(bare), "3.0 s \u00b7 0 chunks \u00b7 0 words");  // no map, no transcript
    EXPECT_EQ(DeveloperProjectModel::rotationNote(bare), "");

    const QVariantMap d = DeveloperProjectModel::details(full);
    const QVariantList chunks = d["chunks"].toList();
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].toMap()["range"], "0.50\u20132.25");
    EXPECT_EQ(chunks[1].toMap()["text"], "\u2014");
    EXPECT_EQ(d["faces"], "1 of 4 samples have a face (1080\u00d71920)");
    EXPECT_EQ(d["orientation"], "Tagged 90\u00b0, face roll 89\u00b0 91\u00b0");
    EXPECT_EQ(d["labels"].toList()[0].toMap()["heading"], "t 1.50 s \u00b7 sharpness 42");
    EXPECT_EQ(d["labels"].toList()[0].toMap()["words"], "SALE today");
    const QVariantList timings = d["timings"].toList();
    ASSERT_EQ(timings.size(), 2);
    EXPECT_EQ(timings[0].toMap()["key"], "faces");  // by key
    EXPECT_EQ(timings[1].toMap()["value"], "1.23 s");
    EXPECT_FALSE(DeveloperProjectModel::details(bare)["hasPauseMap"].toBool());
    EXPECT_TRUE(DeveloperProjectModel::details(bare)["chunks"].toList().isEmpty());

    // The two done cases differ only in the record. Being done isn't enough: without a record the
    // row stays disabled and has no summary.
    struct Case {
        ClipStatus status;
        bool withRecord;
        const char* state;
        bool enabled;
        bool summarised;
    } cases[] = {
        {ClipStatus::queued(), false, "queued", false, false},
        {ClipStatus::analyzing("speech", 0.4), false, "analyzing", false, false},
        {ClipStatus::failed("no audio"), false, "failed", false, false},
        {ClipStatus::done(), false, "done", false, false},
        {ClipStatus::done(), true, "done", true, true},
    };
    for (const Case& c : cases) {
        ImportedClip clip;
        clip.id = "c1";
        clip.status = c.status;
        // The full record has no thumbnails, so the project folder passed here needn't exist.
        const QVariantMap row = DeveloperProjectModel::row(clip, c.withRecord ? std::optional(full) : std::nullopt, "/none");
        EXPECT_EQ(row["state"], c.state);
        EXPECT_EQ(row["enabled"].toBool(), c.enabled) << c.state;
        EXPECT_EQ(!row["summary"].toString().isEmpty(), c.summarised) << c.state;
    }
    // A thumbnail path that leaves the project folder is not shown.
    QTemporaryDir dir;
    // Both pictures really exist, one inside the project folder p and one beside it. The second is
    // therefore refused for where it lies, not because it is missing.
    QDir().mkpath(dir.filePath("p/thumbs"));
    QFile(dir.filePath("p/thumbs/c1.jpg")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("outside.jpg")).open(QIODevice::WriteOnly);
    ImportedClip clip;
    clip.id = "c1";
    // Taken from p, "../outside.jpg" leads to the existing file one level up.
    for (const auto& [file, shown] : {std::pair{"thumbs/c1.jpg", true}, {"../outside.jpg", false}}) {
        ClipAnalysis a = bare;
        a.thumbnails = {Thumbnail{0, file}};
        EXPECT_EQ(!DeveloperProjectModel::row(clip, a, dir.filePath("p"))["thumb"].toString().isEmpty(), shown) << file;
    }
}

TEST(EditPlayerModelTest, TheRowNamesTheEditByItsLengthAndPieces) {
    QTemporaryDir dir;
    // The projects root is shared by the whole process, so it is set before the store is made and
    // put back at the end. The checks between are EXPECTs, which don't return early and skip that
    // reset.
    setProjectsRootForTesting(dir.path());
    const ProjectStore store(QStringLiteral("p1"));
    // The length is the sum of the pieces, not the span of the clips: 4.5 + 4 + 3.84 = 12.34,
    // shown as 12.3. Two pieces come from clip a, so the count is of pieces, not of clips.
    const QByteArray three = R"({"pieces":[{"clip":"a","in":0,"out":4.5},{"clip":"a","in":5,"out":9},
        {"clip":"b","in":1,"out":4.84}]})";
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "Edit"},                              // no edit.json
        {"{not json", "Edit"},                          // one that does not decode
        {R"({"pieces":"none"})", "Edit"},               // nor one of the wrong shape
        {R"({"pieces":[]})", "0.0 s · 0 pieces"},  // no pieces and no length
        {three.constData(), "12.3 s · 3 pieces"},
    };
    // A null pointer stands for no edit at all, which is a different input from bytes that fail to
    // decode, though both fall back to the plain title.
    for (const auto& [bytes, title] : cases) {
        const QByteArray data(bytes ? bytes : "");
        EXPECT_EQ(EditPlayerModel::titleFor(store, bytes ? &data : nullptr), QString::fromUtf8(title)) << (bytes ? bytes : "none");
    }
    // Each figure is rounded to one decimal: 12.34 to 12.3, -14.05 to -14.1 and 3.96 to 4.0.
    EXPECT_EQ(EditPlayerModel::figuresFor(RenderSummary{12.34, -14.05, 3.96, {}}),
              "12.3 s · -14.1 LUFS · rendered in 4.0 s");
    setProjectsRootForTesting({});
}

TEST(RelaySettingsModelTest, StatusTexts) {
    struct Case {
        PhoneBridge::Phase phase;
        const char* message;
        int calls;
        const char* text;
    } cases[] = {
        {PhoneBridge::Phase::off, "", 0, "off"},
        {PhoneBridge::Phase::connecting, "", 0, "connecting\u2026"},
        {PhoneBridge::Phase::online, "", 3, "online \u00b7 3 calls answered"},
        {PhoneBridge::Phase::failed, "not signed in", 0, "retrying (not signed in)"},
    };
    // The phase is passed as a plain int. The failed phase reads as retrying, with its message in
    // brackets.
    for (const Case& c : cases)
        EXPECT_EQ(RelaySettingsModel::statusFor(int(c.phase), c.message, c.calls), QString::fromUtf8(c.text));
    // 1.305 ends as 1.30 because the nearest double lies just below it. A time of zero is still
    // printed.
    EXPECT_EQ(RelaySettingsModel::finishedStatus(0, 1.305), "OK \u00b7 first text 0.00 s \u00b7 done 1.30 s");
}

// The relay is built on the fixture's own HTTP server, and its address is stored before a test
// calls start(), so the app never needs an outside relay.
struct DeveloperScreens : AppFixture {
    RelayRoutes relay{http};
    void SetUp() override {
        AppFixture::SetUp();
        defaults->setValue("relayURL", http.baseUrl());
    }
    // The item must already exist, as the result of find() is used unchecked. Wait for its sheet
    // first.
    QString text(const QString& name) const { return find(name)->property("text").toString(); }
    /// Whether the sheet (a popup, not an item) of that name shows.
    bool shown(const QString& name) const {
        // A popup is visible while it still animates, but opened only once its enter transition
        // has ended. Asking for both keeps clicks off a moving sheet; when closing, this turns
        // false as soon as the exit begins.
        QObject* sheet = findObject(name);
        return sheet && sheet->property("visible").toBool() && sheet->property("opened").toBool();
    }
};

TEST_F(DeveloperScreens, TheRelayTestStreamsFromTheRelayAndTimesIt) {
    signedInBefore();
    const QString video = makeProject("Lisbon");
    start({"-project", video, "-dev"});
    ASSERT_EVENTUALLY(shown("developerSheet"));
    click("developerRelay");
    ASSERT_EVENTUALLY(shown("relaySettings"));
    EXPECT_EQ(text("relayURLField"), http.baseUrl());
    EXPECT_EQ(text("linkStatus"), "off");

    // Queued before the click, so the answer is ready when the request arrives. It comes in two
    // pieces, which the reply field must join without a gap or a loss.
    relay.queue(RelayRoutes::Reply::streamed(
        RelayRoutes::Stream().text("Cut on the breath, ", 3).text("not mid-word.", 2).stop()));
    click("testRelayButton");
    // Only the start is compared, since the measured times differ from run to run.
    ASSERT_EVENTUALLY(text("relayStatus").startsWith("OK \u00b7 first text "));
    EXPECT_EQ(text("relayReply"), "Cut on the breath, not mid-word.");
    ASSERT_TRUE(relay.waitForRequests(1));
    // These are searches in the raw bytes, so the second also depends on the JSON having no space
    // after the colon.
    const QByteArray body = relay.requests().first().body;
    EXPECT_TRUE(body.contains("claude-haiku-5-5")) << body.toStdString();
    EXPECT_TRUE(body.contains("\"max_tokens\":400")) << body.toStdString();

    // An emptied relay address fails at once, and is stored as typed.
    replace("relayURLField", "");
    click("testRelayButton");
    ASSERT_EVENTUALLY(text("relayStatus") == "Failed: bad relay URL");
    EXPECT_FALSE(find("relayReply")->isVisible());
    EXPECT_EQ(defaults->string("relayURL"), "");
    // Unlike the address, the token is read back from the keychain, and only after Done has closed
    // the sheet.
    replace("relayTokenField", "secret-relay");
    click("relayDone");
    ASSERT_EVENTUALLY(!shown("relaySettings"));
    EXPECT_EQ(RelayClient::keychainRead("relayToken"), QString("secret-relay"));
}

TEST_F(DeveloperScreens, ClearingProjectsAndCachesLeavesANewEmptyVideo) {
    signedInBefore();
    const QString video = makeProject("Lisbon");
    start({"-project", video, "-dev"});
    ASSERT_EVENTUALLY(shown("developerSheet"));
    click("developerClearAll");
    ASSERT_EVENTUALLY(shown("clearAllDialog"));
    // The first click only opens the dialog; this one confirms the clearing. Its effects are then
    // waited for, as the project list and the developer screen need not change within the click.
    click("clearProjectsAndCaches");
    ASSERT_EVENTUALLY(!ProjectLibrary::projectNames().contains(video));
    ASSERT_EVENTUALLY(!app->root().showDev());
    EXPECT_EQ(defaults->string("relayURL"), http.baseUrl());  // the connection settings stay
}

}  // namespace
