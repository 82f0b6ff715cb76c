// The app started with the launch arguments that put it into a known state, and with a web link to the
// program: what the window shows, what the open video's chat holds and sent, what reached the project.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/shell/ProjectChat.h"
#include "server/ConnectRoutes.h"
#include "server/PhoneRoutes.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

using namespace kestrune;

namespace {

struct LaunchScreens : AppFixture {
    PhoneRoutes phone{http};
    ConnectRoutes connectRoutes{http, identity, phone};

    /// A folder of small sound files (their content is not read) and a hidden one.
    QString clipFolder(int count) {
        const QString path = dir.filePath("clips");
        QDir().mkpath(path);
        for (const QString& name : QStringList{".DS_Store"} + names(count)) {
            QFile file(path + '/' + name);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not really sound");
        }
        return path;
    }
    static QStringList names(int count) {
        QStringList list;
        for (int i = count; i >= 1; --i) list << QStringLiteral("take-%1.m4a").arg(i);
        return list;
    }
    ChatSession* chat() {
        auto shared = std::dynamic_pointer_cast<ProjectChat>(app->library().chat(app->library().current()));
        return shared ? &shared->session() : nullptr;
    }
    /// The user's messages in the open video's chat.
    QList<ChatItem> sent() {
        QList<ChatItem> items;
        if (ChatSession* session = chat())
            for (const ChatItem& item : session->items())
                if (item.kind == ChatItem::Kind::user) items.append(item);
        return items;
    }
    bool shown(const QString& name) const {
        QObject* o = findObject(name);
        return o && o->property("visible").toBool() &&
               (!o->property("opened").isValid() || o->property("opened").toBool());
    }
};

TEST_F(LaunchScreens, AFolderIsAttachedToANewVideoAndSentWithTheDraft) {
    signedInBefore();
    defaults->setValue("aiConsent.v1", true);
    const QString earlier = makeProject("Beach day");
    defaults->setValue("currentProject", earlier);
    start({"-newVideo", "-attachDir", clipFolder(6), "-draft", "Make it fun", "-send"});
    ASSERT_EVENTUALLY(route() == "project");
    ASSERT_NE(app->currentProject(), earlier);  // the new video is the open one
    ASSERT_EVENTUALLY(sent().size() == 1);
    const ChatItem message = sent().first();
    EXPECT_EQ(message.text, "Make it fun");
    ASSERT_EQ(message.media.size(), 4);
    // The first four names in order, copied into the new video; the earlier one is untouched.
    QStringList files;
    for (const ImportedClip& clip : app->library().current().clips())
        files << QFileInfo(clip.file).fileName();
    files.sort();  // the copies finish in any order
    EXPECT_EQ(files, (QStringList{"take-1.m4a", "take-2.m4a", "take-3.m4a", "take-4.m4a"}));
    EXPECT_EQ(app->library().summary(earlier).clips, 0);
    EXPECT_TRUE(chat()->draft().isEmpty());
    // The answer waits for the clips' analysis, which does not run here: it is stopped.
    chat()->stop();
    ASSERT_EVENTUALLY(!chat()->working());
}

TEST_F(LaunchScreens, ADemoPromptIsSentASecondLaterOnTheOpenVideo) {
    signedInBefore();
    defaults->setValue("aiConsent.v1", true);
    const QString video = makeProject("Lisbon");
    QElapsedTimer clock;
    clock.start();
    start({"-project", video, "-demoPrompt", "Make a 30 second reel"});
    ASSERT_EVENTUALLY(route() == "project");
    ASSERT_EVENTUALLY(sent().size() == 1);
    EXPECT_GE(clock.elapsed(), 950);  // timers may fire a little early
    EXPECT_EQ(sent().first().text, "Make a 30 second reel");
    EXPECT_EQ(app->currentProject(), video);
    ASSERT_EVENTUALLY(!chat()->working());  // the answer's turn ends before the app does
}

TEST_F(LaunchScreens, NothingActsBeforeTheSignIn) {
    start({"-demoPrompt", "Hello", "-dev"});
    ASSERT_EVENTUALLY(route() == "signIn");
    QTest::qWait(1300);
    EXPECT_EQ(route(), "signIn");
    EXPECT_FALSE(app->root().showDev());
}

TEST_F(LaunchScreens, DevOpensTheDeveloperSheetOverTheOpenVideo) {
    signedInBefore();
    const QString video = makeProject("Lisbon");
    start({"-project", video, "-dev"});
    ASSERT_EVENTUALLY(route() == "project");
    ASSERT_EVENTUALLY(shown("developerSheet"));
    EXPECT_EQ(find("developerTitle")->property("text").toString(), "Lisbon");
    EXPECT_EQ(find("developerFolder")->property("text").toString(), app->library().current().dir());
    EXPECT_FALSE(find("developerEditSection")->isVisible());  // no edit yet
    EXPECT_TRUE(find("developerNoClips")->isVisible());
    click("developerCopyFolder");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), app->library().current().dir());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(!app->root().showDev());
    ASSERT_EVENTUALLY(!shown("developerSheet"));

    app->root().setShowDev(true);  // asked for again: it opens again, and Done closes it
    ASSERT_EVENTUALLY(shown("developerSheet"));
    click("developerDone");
    ASSERT_EVENTUALLY(!app->root().showDev());
}

TEST_F(LaunchScreens, AWebLinkOpensTheApprovalWithItsCode) {
    signedInBefore();
    const QString code = connectRoutes.issue("Claude", "claude.ai");
    start({"https://kestro.app/connect/" + code.toLower()});
    ASSERT_EVENTUALLY(route() == "home");
    ASSERT_EVENTUALLY(shown("linkApproveSheet"));
    ASSERT_EVENTUALLY(find("linkApproveSheetTitle")->property("text").toString() ==
                      "Allow Claude to use Kestro?");
    click("linkApproveSheetDecline");
    ASSERT_EVENTUALLY(connectRoutes.pending()[code].answer == std::optional<bool>(false));
    click("linkApproveSheetPrimary");
    ASSERT_EVENTUALLY(!shown("linkApproveSheet"));

    // A later start hands its link over; a web link elsewhere, or of another shape, opens nothing.
    app->handleArguments({"kestrune", "https://kestro.app/connect/" + code + "/extra"});
    app->handleArguments({"kestrune", "https://example.com/connect/" + code});
    QTest::qWait(200);
    EXPECT_FALSE(shown("linkApproveSheet"));
    const QString second = connectRoutes.issue("ChatGPT");
    app->handleArguments({"kestrune", "https://kestro.app/connect/" + second});
    ASSERT_EVENTUALLY(shown("linkApproveSheet"));
    ASSERT_EVENTUALLY(find("linkApproveSheetTitle")->property("text").toString() ==
                      "Allow ChatGPT to use Kestro?");
}

}  // namespace
