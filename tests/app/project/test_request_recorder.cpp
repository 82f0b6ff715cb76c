// The recorder for the server link's recording requests: what it shows, and where the take goes.
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/project/RequestRecorder.h"
#include "Kestrune/project/VoiceRecorder.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/app/ProjectFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <vector>

namespace kestrune {
namespace {

// Drives a RequestRecorder between a real ProjectLibrary and a PhoneBridge that is never started,
// so requests come from the test and not from a server. A request set on the link makes the
// RequestRecorder show a VoiceRecorder with its lines and note; adding or cancelling there clears
// the request on the link, and an added take becomes a clip of a project in the library. The
// projects root must be set before the projects and the library are made. Answers and imports
// finish later on the event loop, so the tests wait for them.
struct RequestRecorderTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectLibrary> library;
    std::unique_ptr<PhoneBridge> link;
    std::unique_ptr<RequestRecorder> recordings;

    void SetUp() override {
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        QDir().mkpath(dir.filePath("projects"));
        setProjectsRootForTesting(dir.filePath("projects"));
        for (const char* name : {"p1", "p2"})
            ASSERT_TRUE(testing::ProjectFixture::make(name, {.clips = 0, .photo = false, .versions = 0}));
        defaults = std::make_unique<UserDefaults>(dir.filePath("kestrune.conf"));
        ProjectLibrary::Environment env;
        // The library opens p1, so a take that ends up in p2 shows that the project was switched.
        env.arguments = QStringList{"kestrune", "-project", "p1"};
        env.defaults = defaults.get();
        env.removeSecret = [](const QString&) {};
        env.eraseFolders = QStringList{};
        library = std::make_unique<ProjectLibrary>(std::move(env));
        // Starts at home, so the tests can tell a take that opens its project from a cancel that
        // leaves everything where it was.
        library->setAtHome(true);
        PhoneBridge::Options options;
        options.defaults = defaults.get();
        link = std::make_unique<PhoneBridge>(options);
        recordings = std::make_unique<RequestRecorder>(*library);
        recordings->setLink(link.get());
    }
    void TearDown() override {
        // Taken down in the reverse of the order they were made: the recordings were given the
        // link and the library, so they go first. The root is put back only once no library is
        // left.
        recordings.reset();
        link.reset();
        library.reset();
        setProjectsRootForTesting({});
    }

    PhoneBridge::RecordingRequest ask(const QString& project, QStringList lines,
                                      std::optional<QString> note) {
        // A fresh id each time keeps two requests for the same project apart, which the
        // replacement test relies on.
        PhoneBridge::RecordingRequest request{QUuid::createUuid(), project, std::move(lines),
                                              std::move(note)};
        link->setRecordingRequest(request);
        return request;
    }
    VoiceRecorder* recorder() const { return qobject_cast<VoiceRecorder*>(recordings->recorder()); }
    /// Records `seconds` of a quiet tone into the shown recorder.
    void speak(double seconds) {
        ASSERT_NE(recorder(), nullptr);
        // Samples are fed by hand, so no microphone is needed.
        recorder()->startWithoutDevice();
        std::vector<float> tone(std::size_t(seconds * VoiceRecorder::sampleRate));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.2 * std::sin(2 * M_PI * 220 * double(i) / VoiceRecorder::sampleRate));
        recorder()->feed(tone.data(), tone.size());
    }
    std::size_t voiceClips() const {
        std::size_t count = 0;
        // Adds 1 for an id with the prefix and 0 otherwise. Only the open project is counted, so a
        // take that went elsewhere does not show here.
        for (const ImportedClip& clip : library->current().clips()) count += clip.id.startsWith("voice-");
        return count;
    }
};

TEST_F(RequestRecorderTest, ShowsTheRequestsLinesAndPutsTheTakeIntoItsProject) {
    EXPECT_FALSE(recordings->pending());
    ask("p2", {"Welcome back.", "Today we fix the bike."}, "Read it slowly");
    ASSERT_TRUE(recordings->pending());
    ASSERT_NE(recorder(), nullptr);
    EXPECT_EQ(recorder()->script(), QStringList({"Welcome back.", "Today we fix the bike."}));
    EXPECT_EQ(recorder()->note(), "Read it slowly");
    EXPECT_EQ(recorder()->title(), "Read these lines");

    speak(0.8);
    ASSERT_TRUE(recorder()->canAdd());
    recorder()->add();
    // The answer spends the request, and the take goes into the request's video, which shows.
    ASSERT_EVENTUALLY(!recordings->pending());
    EXPECT_FALSE(link->recordingRequest().has_value());
    // The request is spent before the import has to be finished, so the clip needs a wait of its
    // own.
    ASSERT_EVENTUALLY(voiceClips() == 1);
    EXPECT_EQ(library->current().name(), "p2");
    EXPECT_FALSE(library->atHome());
    EXPECT_EQ(library->current().clips().front().id, "voice-1");
    EXPECT_TRUE(QFileInfo(library->current().clips().front().file).isFile());
}

TEST_F(RequestRecorderTest, CancellingImportsNothingAndAGoneProjectMeansTheOpenOne) {
    ask("p2", {"One line."}, std::nullopt);
    EXPECT_EQ(recorder()->note(), "");
    speak(0.8);
    recorder()->cancel();
    ASSERT_EVENTUALLY(!recordings->pending());
    EXPECT_FALSE(link->recordingRequest().has_value());
    // p2 was asked for but never opened, because only an added take switches projects.
    EXPECT_EQ(library->current().name(), "p1");
    EXPECT_TRUE(library->atHome());

    // A project that is not among the projects (gone, or not a project name at all) takes the open one.
    for (const char* project : {"p77", "../p2"}) {
        ask(project, {"Again."}, std::nullopt);
        speak(0.6);
        recorder()->add();
        ASSERT_EVENTUALLY(!recordings->pending());
    }
    // The loop waits for the answers only, so both imports are awaited here: one take for each of
    // the two names, both in p1.
    ASSERT_EVENTUALLY(voiceClips() == 2);
    EXPECT_EQ(library->current().name(), "p1");
}

TEST_F(RequestRecorderTest, ANewRequestReplacesTheOneShown) {
    ask("p1", {"First."}, std::nullopt);
    // A QPointer turns null when its object is deleted, which lets the test wait for the end of
    // the replaced recorder.
    QPointer<VoiceRecorder> first = recorder();
    speak(0.6);
    const PhoneBridge::RecordingRequest second = ask("p1", {"Second."}, std::nullopt);
    ASSERT_TRUE(recordings->pending());
    EXPECT_EQ(recorder()->script(), QStringList({"Second."}));
    // The first take is dropped; its answer leaves the new request standing.
    ASSERT_EVENTUALLY(first.isNull());
    // Lets calls still queued by the first recorder run, so a late answer that cleared the wrong
    // request would be seen below.
    QCoreApplication::processEvents();
    ASSERT_TRUE(link->recordingRequest().has_value());
    EXPECT_EQ(link->recordingRequest()->id, second.id);
    EXPECT_TRUE(recordings->pending());

    // The link clearing the request closes the recorder.
    link->setRecordingRequest(std::nullopt);
    EXPECT_FALSE(recordings->pending());
    EXPECT_EQ(voiceClips(), 0u);
}

}  // namespace
}  // namespace kestrune
