// The work status that the keep-alive shows (and holds off idle sleep for) and the render queue's wait
// while the AI works: the chat's turn first, then a render's progress, then an outside assistant's recent
// activity, then an open hand-off.
#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/WorkPiP.h"
#include "Kestrune/shell/WorkStatus.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

using namespace kestrune;

namespace {

// A chat whose working state is a plain switch, so a test can start and end the AI's turn without
// running one.
struct FakeChat : ProjectLibrary::Chat {
    bool busy = false;
    qsizetype itemCount() const override { return 0; }
    bool working() const override { return busy; }
};

struct WorkStatusTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectFolders> folders;
    std::unique_ptr<ProjectLibrary> library;
    // Shared with the library through the chat factory, so setting busy here changes what the
    // library's chat answers.
    std::shared_ptr<FakeChat> chat = std::make_shared<FakeChat>();
    // A clock moved by hand: the keep-alive and the work status both read it through lambdas, so
    // time passes when a test adds seconds to it, without waiting.
    QDateTime now = QDateTime::currentDateTimeUtc();
    WorkPiP keepAlive;

    void SetUp() override {
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        QDir().mkpath(dir.filePath("projects"));
        setProjectsRootForTesting(dir.filePath("projects"));
        defaults = std::make_unique<UserDefaults>(dir.filePath("k.conf"));
        folders = std::make_unique<ProjectFolders>(dir.filePath("projects"));
        ProjectLibrary::Environment env;
        env.arguments = QStringList{"kestrune"};
        env.defaults = defaults.get();
        env.folders = folders.get();
        library = std::make_unique<ProjectLibrary>(std::move(env));
        library->setChatFactory([this](ProjectStore&) { return chat; });
        // Asks for the current project's chat before the test begins, so the factory has had its
        // chance to hand over the fake.
        library->chat(library->current());
        keepAlive.setClock([this] { return now; });
    }
    // The root is set through a free function and not held by the fixture, so it is cleared here
    // to keep it from reaching the next test.
    void TearDown() override { setProjectsRootForTesting({}); }

    std::unique_ptr<WorkStatus> make() {
        WorkStatus::Sources sources;
        sources.library = library.get();
        sources.keepAlive = &keepAlive;
        sources.clock = [this] { return now; };
        return std::make_unique<WorkStatus>(std::move(sources));
    }
};

TEST_F(WorkStatusTest, TheChatsTurnThenAnAssistantsActivityThenAHandOff) {
    auto work = make();
    EXPECT_FALSE(work->status().has_value());
    EXPECT_FALSE(work->aiBusy());

    // The flag alone changes what status() answers, while active() and title() are read after a
    // refresh().
    chat->busy = true;
    ASSERT_TRUE(work->status().has_value());
    EXPECT_EQ(work->status()->title, "Claude is editing");
    EXPECT_EQ(work->status()->detail, "Working on your video");
    EXPECT_TRUE(work->aiBusy());
    work->refresh();
    EXPECT_TRUE(work->active());
    EXPECT_EQ(work->title(), "Claude is editing");
    chat->busy = false;

    // An outside assistant at work: shown for 120 s, and renders wait for 30 s.
    work->noteActivity();
    EXPECT_EQ(work->status()->title, "Claude is editing");
    EXPECT_EQ(work->status()->detail, "Using Kestro");
    // The 30 s limit is exclusive: at 29 s renders still wait, and at exactly 30 s they no longer
    // do, although the status stays up.
    now = now.addSecs(29);
    EXPECT_TRUE(work->aiBusy());
    now = now.addSecs(1);
    EXPECT_FALSE(work->aiBusy());
    now = now.addSecs(89);  // 119 s
    EXPECT_TRUE(work->status().has_value());
    now = now.addSecs(1);  // 120 s
    EXPECT_FALSE(work->status().has_value());

    // By now the chat is idle and the activity has run out at 120 s, so nothing that ranks higher
    // can hide the hand-off.
    keepAlive.handOff("ChatGPT");
    ASSERT_TRUE(work->status().has_value());
    EXPECT_TRUE(work->status()->title.contains("ChatGPT"));
    work->refresh();
    EXPECT_TRUE(work->title().contains("ChatGPT"));
}

}  // namespace
