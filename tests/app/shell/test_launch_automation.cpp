// The launch arguments' steps on recorded actions: which steps run, in what order, which files of the
// folder are attached, and how long "-send" waits for a chat that cannot send.
#include "Kestrune/shell/LaunchAutomation.h"

#include <gtest/gtest.h>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

struct LaunchAutomationTest : ::testing::Test {
    QTemporaryDir dir;
    QStringList log;
    int canSendChecks = 0;
    int sendableFromCheck = 1;  // the chat can send from this check on (1 = at once)
    QObject owner;

    QString folder(const QStringList& names, const QString& under = "clips") {
        const QString path = dir.filePath(under);
        QDir().mkpath(path);
        for (const QString& name : names) {
            if (name.endsWith('/')) {
                QDir().mkpath(path + '/' + name);
                continue;
            }
            QFile file(path + '/' + name);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        return path;
    }

    LaunchAutomation::Actions actions() {
        LaunchAutomation::Actions a;
        a.showDeveloper = [this] { log << "dev"; };
        a.showVideo = [this] { log << "video"; };
        a.newVideo = [this] { log << "new"; };
        a.attach = [this](const QStringList& paths) {
            QStringList names;
            for (const QString& p : paths) names << QFileInfo(p).fileName();
            log << "attach " + names.join(',');
        };
        a.setDraft = [this](const QString& text) { log << "draft " + text; };
        a.canSend = [this] { return ++canSendChecks >= sendableFromCheck; };
        a.send = [this](std::optional<QString> text) { log << "send " + text.value_or("(draft)"); };
        return a;
    }

    void run(QStringList arguments, LaunchAutomation::Timing timing = fast()) {
        QCoro::waitFor(LaunchAutomation::run(LaunchArgs(QStringList{"kestrune"} + arguments), actions(),
                                             timing, &owner));
    }
    static LaunchAutomation::Timing fast() {
        LaunchAutomation::Timing timing;
        timing.sendCheckPause = 1ms;
        timing.demoPromptDelay = 1ms;
        return timing;
    }
};

TEST_F(LaunchAutomationTest, StepsRunInTheirOrder) {
    const QString clips = folder({"b.mov", "a.mov"});
    struct Case {
        QStringList arguments;
        QStringList log;
    } cases[] = {
        {{}, {}},
        {{"-dev"}, {"dev"}},
        {{"-project", "p1"}, {"video"}},
        {{"-newVideo"}, {"new", "video"}},
        // The new video is the open one when the files are attached.
        {{"-attachDir", clips, "-newVideo", "-dev"}, {"dev", "video", "new", "video", "attach a.mov,b.mov"}},
        {{"-attachDir", clips, "-draft", "Make it fun", "-send"},
         {"video", "attach a.mov,b.mov", "draft Make it fun", "send (draft)"}},
        // "-draft" and "-send" belong to "-attachDir".
        {{"-draft", "Make it fun", "-send"}, {}},
        {{"-send", "-draft", "Hi", "-attachDir"}, {"video"}},
        {{"-attachDir", clips, "-draft"}, {"video", "attach a.mov,b.mov"}},
        {{"-demoPrompt", "Make a reel", "-attachDir", clips, "-draft", "x"},
         {"video", "attach a.mov,b.mov", "draft x", "send Make a reel"}},
        {{"-demoPrompt"}, {"video"}},
        // The first occurrence counts.
        {{"-demoPrompt", "one", "-demoPrompt", "two"}, {"video", "send one"}},
    };
    for (const auto& c : cases) {
        log.clear();
        run(c.arguments);
        EXPECT_EQ(log, c.log) << c.arguments.join(' ').toStdString();
    }
}

TEST_F(LaunchAutomationTest, TheFolderGivesItsFirstFourVisibleFilesInNameOrder) {
    const QString clips =
        folder({"f.mov", "b.jpg", ".hidden.mov", "e.m4a", "a.mov", "C.mov", "d.mov", "0-folder/"});
    EXPECT_EQ(LaunchAutomation::folderFiles(clips),
              (QStringList{clips + "/C.mov", clips + "/a.mov", clips + "/b.jpg", clips + "/d.mov"}));
    EXPECT_EQ(LaunchAutomation::folderFiles(QUrl::fromLocalFile(clips).toString()).size(), 4);
    EXPECT_EQ(LaunchAutomation::folderFiles(folder({}, "empty")).size(), 0);
    EXPECT_TRUE(LaunchAutomation::folderFiles(dir.filePath("missing")).isEmpty());
    EXPECT_TRUE(LaunchAutomation::folderFiles("").isEmpty());

    // A folder that cannot be read attaches nothing; the draft and the send still happen.
    run({"-attachDir", dir.filePath("missing"), "-draft", "Hello", "-send"});
    EXPECT_EQ(log, (QStringList{"video", "draft Hello", "send (draft)"}));
}

TEST_F(LaunchAutomationTest, SendWaitsUntilTheChatCanSendAndGivesUpAfterTheLastCheck) {
    const QString clips = folder({"a.mov"});
    LaunchAutomation::Timing timing;
    timing.sendCheckPause = 20ms;

    // Ready after the third check: two pauses, then the remaining checks at once.
    sendableFromCheck = 3;
    QElapsedTimer clock;
    clock.start();
    run({"-attachDir", clips, "-send"}, timing);
    EXPECT_EQ(canSendChecks, 100);
    EXPECT_GE(clock.elapsed(), 40);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(log.last(), "send (draft)");

    // Never ready: a hundred checks with a pause after each, then it sends anyway.
    log.clear();
    canSendChecks = 0;
    sendableFromCheck = 1000;
    timing.sendCheckPause = 2ms;
    clock.restart();
    run({"-attachDir", clips, "-send"}, timing);
    EXPECT_EQ(canSendChecks, 100);
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_EQ(log.last(), "send (draft)");
}

TEST_F(LaunchAutomationTest, NothingIsSentOnceTheAppHasGone) {
    auto gone = std::make_unique<QObject>();
    LaunchAutomation::Timing timing = fast();
    timing.demoPromptDelay = 50ms;
    auto task =
        LaunchAutomation::run(LaunchArgs({"kestrune", "-demoPrompt", "Hi"}), actions(), timing, gone.get());
    gone.reset();
    QCoro::waitFor(std::move(task));
    EXPECT_EQ(log, QStringList{"video"});
}

}  // namespace
