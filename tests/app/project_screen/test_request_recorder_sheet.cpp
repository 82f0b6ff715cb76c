// The recorder that the user's AI opens through the server link, in the real app offscreen: the lines
// and note of the request, recording (or the no-microphone text), and the take landing in the video.
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/project/RequestRecorder.h"
#include "Kestrune/project/VoiceRecorder.h"
#include "Kestrune/storage/ProjectStore.h"
#include "tests/app/shell/AppFixture.h"
#include "tests/support/app/ProjectFixture.h"

#include <cmath>
#include <vector>

namespace kestrune {
namespace {

struct RequestRecorderSheet : AppFixture {
    std::unique_ptr<PhoneBridge> link;

    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(testing::ProjectFixture::make("p300", {.clips = 1, .photo = false, .versions = 0}));
        signedInBefore();
        start({"-project", "p300"});
        app->goHome();
        // The server link of a running app, not connected: only its recording request is used here.
        PhoneBridge::Options options;
        options.defaults = defaults.get();
        link = std::make_unique<PhoneBridge>(options);
        app->recordings().setLink(link.get());
    }
    void TearDown() override {
        if (window) window->hide();
        engine.reset();
        app.reset();
        link.reset();
        AppFixture::TearDown();
    }
    QString text(const QString& name) {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    QObject* sheet() { return findObject("requestRecorderSheet"); }
    /// 0.8 s of a tone, as a microphone would give it.
    static void feedTone(VoiceRecorder& recorder) {
        std::vector<float> tone(std::size_t(0.8 * VoiceRecorder::sampleRate));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.3 * std::sin(2 * M_PI * 220 * double(i) / VoiceRecorder::sampleRate));
        recorder.feed(tone.data(), tone.size());
    }
    void ask(QStringList lines, std::optional<QString> note) {
        link->setRecordingRequest(PhoneBridge::RecordingRequest{QUuid::createUuid(), "p300", lines, note});
        ASSERT_EVENTUALLY(sheet() != nullptr && sheet()->property("opened").toBool());
    }
};

TEST_F(RequestRecorderSheet, ShowsTheLinesAndRecordsThemIntoTheVideo) {
    ask({"Welcome back to the shop.", "Today we fix the bike."}, "Read it like you're talking to a friend");
    EXPECT_EQ(text("recorderLine.0"), "Welcome back to the shop.");
    EXPECT_EQ(text("recorderLine.1"), "Today we fix the bike.");
    EXPECT_TRUE(find("recorderNote")->isVisible());
    EXPECT_EQ(text("recorderNote"), "Read it like you're talking to a friend");
    EXPECT_TRUE(find("recorderScript")->isVisible());
    EXPECT_FALSE(find("recorderAdd")->isEnabled());

    // The record button: this computer's microphone, or the no-microphone text where it has none.
    click("recordButton");
    auto* recorder = qobject_cast<VoiceRecorder*>(sheet()->property("recorder").value<QObject*>());
    ASSERT_NE(recorder, nullptr);
    ASSERT_EVENTUALLY(recorder->state() != "idle");
    if (recorder->state() == "denied") {
        EXPECT_TRUE(find("recorderDenied")->isVisible());
        EXPECT_FALSE(find("recordButton")->isVisible());
        EXPECT_FALSE(find("recorderAdd")->isEnabled());
        click("recorderCancel");
        ASSERT_EVENTUALLY(sheet() == nullptr || !sheet()->property("visible").toBool());
        EXPECT_FALSE(link->recordingRequest().has_value());
        EXPECT_TRUE(app->library().atHome());

        // The take of a source the test feeds, as a microphone would.
        ask({"Today we fix the bike."}, std::nullopt);
        EXPECT_FALSE(find("recorderNote")->isVisible());
        recorder = qobject_cast<VoiceRecorder*>(sheet()->property("recorder").value<QObject*>());
        ASSERT_NE(recorder, nullptr);
        recorder->startWithoutDevice();
    }
    feedTone(*recorder);
    ASSERT_EVENTUALLY(find("recorderAdd")->isEnabled());
    click("recorderAdd");

    // The sheet closes, the request is spent (just after, in a queued call), and the video's screen shows
    // with the new clip.
    ASSERT_EVENTUALLY(sheet() == nullptr || !sheet()->property("visible").toBool());
    ASSERT_EVENTUALLY(!link->recordingRequest().has_value());
    ASSERT_EVENTUALLY(!app->library().atHome());
    ASSERT_EVENTUALLY(app->library().current().clips().size() == 2);
    EXPECT_EQ(app->library().current().clips().back().id, "voice-1");
}

TEST_F(RequestRecorderSheet, EscapeDropsTheRequest) {
    ask({"One line."}, std::nullopt);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(!link->recordingRequest().has_value());
    ASSERT_EVENTUALLY(sheet() == nullptr || !sheet()->property("visible").toBool());
    EXPECT_EQ(app->library().current().clips().size(), 1u);
}

// A take is not thrown away by Escape or a click beside the sheet: only Cancel discards it, and Add still
// brings it into the video.
TEST_F(RequestRecorderSheet, EscapeAndAClickOutsideKeepATake) {
    ask({"One line."}, std::nullopt);
    auto* recorder = qobject_cast<VoiceRecorder*>(sheet()->property("recorder").value<QObject*>());
    ASSERT_NE(recorder, nullptr);
    recorder->startWithoutDevice();
    feedTone(*recorder);
    ASSERT_EVENTUALLY(find("recorderAdd")->isEnabled());

    QTest::keyClick(window, Qt::Key_Escape);
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::qWait(200);
    EXPECT_TRUE(sheet()->property("visible").toBool());
    EXPECT_TRUE(link->recordingRequest().has_value());
    EXPECT_TRUE(find("recorderAdd")->isEnabled());

    click("recorderAdd");
    ASSERT_EVENTUALLY(app->library().current().clips().size() == 2);
}

}  // namespace
}  // namespace kestrune
