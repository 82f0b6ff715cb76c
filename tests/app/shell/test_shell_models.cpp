// The rules behind the screens, checked directly: links, launch arguments, the one-instance hand-over,
// the browser's counting, search and name order, and the first-run story's steps.
#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/onboarding/OnboardingModel.h"
#include "Kestrune/shell/DeepLink.h"
#include "Kestrune/shell/LaunchArgs.h"
#include "Kestrune/shell/SingleInstance.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace kestrune;

TEST(DeepLinkTest, ReadsOnlyWhatItKnows) {
    struct Case {
        QString url;
        DeepLink::Kind kind;
        QString code;
    } cases[] = {
        {"kestrune://connect?code=abc123", DeepLink::Kind::connect, "ABC123"},
        // Any length is looked up (the server knows its codes); an empty one asks for the code.
        {"kestrune://connect?code=abc-12", DeepLink::Kind::connect, "ABC-12"},
        {"kestrune://connect?code=---", DeepLink::Kind::connect, "---"},
        {"kestrune://connect", DeepLink::Kind::connect, ""},
        {"kestrune://connect?code=" + QString(33, 'a'), DeepLink::Kind::ignore, ""},
        {"kestrune://connect?code=ab%2F123", DeepLink::Kind::ignore, ""},
        {"kestrune://shared", DeepLink::Kind::shared, ""},
        {"kestrune://signin?state=X&token=t", DeepLink::Kind::signInCallback, ""},
        {"https://connect?code=abc123", DeepLink::Kind::ignore, ""},
        {"kestrune://elsewhere", DeepLink::Kind::ignore, ""},
        {"kestrune://connect?code=abc123&" + QString(5000, 'x'), DeepLink::Kind::ignore, ""},
        // Web links to the program's host: exactly "/connect/<code>".
        {"https://kestro.app/connect/abc123", DeepLink::Kind::connect, "ABC123"},
        {"https://KESTRO.app/connect/AB-12/", DeepLink::Kind::connect, "AB-12"},
        {"https://kestro.app/connect/ab%20123?from=x", DeepLink::Kind::connect, "AB 123"},
        {"http://kestro.app/connect/abc123", DeepLink::Kind::connect, "ABC123"},
        {"https://kestro.app/connect", DeepLink::Kind::ignore, ""},
        {"https://kestro.app/connect/", DeepLink::Kind::ignore, ""},
        {"https://kestro.app/connect/abc123/more", DeepLink::Kind::ignore, ""},
        {"https://kestro.app/connect/ab%2F12", DeepLink::Kind::ignore, ""},
        {"https://kestro.app/connect/ab.12", DeepLink::Kind::ignore, ""},
        {"https://kestro.app/Connect/abc123", DeepLink::Kind::ignore, ""},
        {"https://kestro.app/shared", DeepLink::Kind::ignore, ""},
        {"https://kestro.app.evil.example/connect/abc123", DeepLink::Kind::ignore, ""},
        {"https://evil.example/connect/abc123", DeepLink::Kind::ignore, ""},
    };
    for (const auto& c : cases) {
        const DeepLink link = DeepLink::parse(c.url);
        EXPECT_EQ(link.kind, c.kind) << c.url.left(60).toStdString();
        EXPECT_EQ(link.code, c.code) << c.url.left(60).toStdString();
    }
    // The host is a setting: another one, or none, takes the web links elsewhere.
    EXPECT_EQ(DeepLink::parse("https://links.example/connect/abc123", "links.example").code, "ABC123");
    EXPECT_EQ(DeepLink::parse("https://kestro.app/connect/abc123", "links.example").kind,
              DeepLink::Kind::ignore);
    EXPECT_EQ(DeepLink::parse("https://kestro.app/connect/abc123", "").kind, DeepLink::Kind::ignore);
}

TEST(LaunchArgsTest, FlagsMatchWholeAndValuesAreTheNextArgument) {
    const LaunchArgs args(
        {"kestrune", "-quality", "-dev", "-project", "p3", "-project", "p4", "kestrune://shared"});
    EXPECT_EQ(args.value("-quality"), QString("-dev"));  // whatever follows
    EXPECT_EQ(args.value("-project"), QString("p3"));    // the first wins
    EXPECT_FALSE(args.has("-qual"));
    EXPECT_FALSE(LaunchArgs({"kestrune", "-draft"}).value("-draft"));
    EXPECT_EQ(args.url(), QString("kestrune://shared"));
    // Web addresses too, but never a flag's value.
    EXPECT_EQ(LaunchArgs({"kestrune", "-server", "https://a.example", "https://kestro.app/connect/X"}).url(),
              QString("https://kestro.app/connect/X"));
    EXPECT_FALSE(LaunchArgs({"kestrune", "-demoPrompt", "kestrune://connect", "-dev"}).url());
}

namespace {

/// A local socket bound at `path` (not listening), or -1.
int rawSocketAt(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}
int rawSocketAt(const QString& path) { return rawSocketAt(QFile::encodeName(path)); }

}  // namespace

TEST(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst) {
    QTemporaryDir folder;
    const QString socket = folder.filePath("instance");
    SingleInstance first(socket);
    ASSERT_FALSE(first.handOver({"kestrune"}, 200));  // nobody there yet
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &SingleInstance::received);
    EXPECT_TRUE(SingleInstance::handOver(socket, {"kestrune", "kestrune://connect?code=ABC123"}));
    ASSERT_EVENTUALLY(received.size() == 1);
    EXPECT_EQ(received.first().first().toStringList(),
              (QStringList{"kestrune", "kestrune://connect?code=ABC123"}));
    // A socket left behind by a program that ended is taken over.
    const QString stale = folder.filePath("stale");
    const int fd = rawSocketAt(stale);
    ASSERT_GE(fd, 0);
    ::close(fd);
    SingleInstance next(stale);
    EXPECT_TRUE(next.listen());
}

TEST(SingleInstanceTest, OfTwoStartsAtOnceOnlyOneListensAndTheOtherHandsOver) {
    QTemporaryDir folder;
    const QString socket = folder.filePath("instance");
    auto first = std::make_unique<SingleInstance>(socket);
    SingleInstance second(socket);
    // Both found nobody to hand over to; the first to listen is the instance.
    ASSERT_TRUE(first->listen());
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(second.heldElsewhere());
    QSignalSpy received(first.get(), &SingleInstance::received);
    EXPECT_TRUE(second.handOver({"kestrune", "kestrune://shared"}));
    ASSERT_EVENTUALLY(received.size() == 1);
    EXPECT_EQ(received.first().first().toStringList(), (QStringList{"kestrune", "kestrune://shared"}));
    // Once the instance has ended, the next start is it.
    first.reset();
    SingleInstance third(socket);
    EXPECT_TRUE(third.listen());
    EXPECT_FALSE(third.heldElsewhere());
}

TEST(SingleInstanceTest, ASocketDeeperThanASocketAddressHoldsWorksTheSame) {
    QTemporaryDir top;
    const QString deep = top.filePath(QString(60, QLatin1Char('d')) + "/" + QString(60, QLatin1Char('e')));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString socket = deep + "/kestrune-instance";
    ASSERT_GT(QFile::encodeName(socket).size(), 108);
    for (const char* start : {"first", "after the first ended"}) {
        SCOPED_TRACE(start);
        SingleInstance instance(socket);
        ASSERT_FALSE(instance.handOver({"kestrune"}, 200));
        ASSERT_TRUE(instance.listen());
        SingleInstance later(socket);
        EXPECT_FALSE(later.listen());
        EXPECT_TRUE(later.heldElsewhere());
        QSignalSpy received(&instance, &SingleInstance::received);
        EXPECT_TRUE(later.handOver({"kestrune", "kestrune://shared"}));
        ASSERT_EVENTUALLY(received.size() == 1);
        EXPECT_EQ(received.first().first().toStringList(), (QStringList{"kestrune", "kestrune://shared"}));
    }
    // The instance took its socket away when it ended.
    EXPECT_FALSE(QFileInfo::exists(socket));
}

TEST(SingleInstanceTest, TheSocketLiesInAFolderOnlyThisUserMayEnter) {
    QTemporaryDir folder;
    const QString closed = folder.filePath("closed"), open = folder.filePath("open"), link = folder.filePath("link");
    ASSERT_TRUE(QDir().mkdir(closed));
    ASSERT_TRUE(QDir().mkdir(open));
    ::chmod(QFile::encodeName(closed).constData(), 0700);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    ASSERT_TRUE(QFile::link(closed, link));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), temp = qgetenv("TMPDIR");
    struct Case {
        QString runtime;  // empty: unset
        QString socket;   // empty: none, the program runs alone
    } cases[] = {
        {closed, closed + "/kestrune-instance"},
        {open, ""},
        {link, ""},
        {folder.filePath("missing"), ""},
        // No runtime folder: a closed one of our own in the temporary folder.
        {"", folder.filePath("kestrune-runtime-%1/kestrune-instance").arg(::getuid())},
    };
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    // What an earlier version left in the temporary folder does not stand in the way.
    const int old = rawSocketAt(folder.filePath("kestrune-%1").arg(::getuid()));
    ASSERT_GE(old, 0);
    ::close(old);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtime.toStdString());
        if (c.runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
        EXPECT_EQ(SingleInstance::defaultSocketPath(), c.socket);
    }
    struct stat made{};
    ASSERT_EQ(::lstat(QFile::encodeName(folder.filePath("kestrune-runtime-%1").arg(::getuid())).constData(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    // Made beforehand by someone else, or open to others: not used.
    ::chmod(QFile::encodeName(folder.filePath("kestrune-runtime-%1").arg(::getuid())).constData(), 0777);
    EXPECT_EQ(SingleInstance::defaultSocketPath(), QString());
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("TMPDIR", temp);
}

TEST(SingleInstanceTest, NothingPassesBetweenTwoUsers) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root, to run the other side as another user";
    constexpr uid_t stranger = 65534;
    // A folder both may enter, so that only the ends' own check stands between them (the test's own
    // temporary folder is closed to others).
    QTemporaryDir folder(QStringLiteral("/tmp/kestrune-two-users-XXXXXX"));
    ::chmod(QFile::encodeName(folder.path()).constData(), 0777);
    const QString ours = folder.filePath("ours"), theirs = folder.filePath("theirs");

    // A stranger's start is not heard.
    SingleInstance first(ours);
    ASSERT_TRUE(first.listen());
    ::chmod(QFile::encodeName(ours).constData(), 0777);
    QSignalSpy received(&first, &SingleInstance::received);
    const QByteArray oursPath = QFile::encodeName(ours);
    const pid_t sender = ::fork();
    if (sender == 0) {
        // Plain calls only: the child of a process with threads.
        if (::setuid(stranger) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, oursPath.constData(), static_cast<std::size_t>(oursPath.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const char message[] = "kestrune\nkestrune://signin?state=X&token=t";
        (void)!::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    // The stranger's side may see its message go before the other end drops it; what counts is the next line.
    waitUntil([&] { return ::waitpid(sender, &status, WNOHANG) == sender; });
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(SingleInstance::handOver(ours, {"kestrune", "mine"}));
    ASSERT_EVENTUALLY(received.size() == 1);
    EXPECT_EQ(received.first().first().toStringList(), (QStringList{"kestrune", "mine"}));

    // Nor does a start hand its arguments to a stranger's socket.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const QByteArray theirsPath = QFile::encodeName(theirs);
    const pid_t listener = ::fork();
    if (listener == 0) {
        if (::setuid(stranger) != 0) ::_exit(2);
        const int fd = rawSocketAt(theirsPath);
        if (fd < 0 || ::listen(fd, 4) != 0) ::_exit(3);
        (void)!::write(ready[1], "x", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        const ssize_t n = peer >= 0 ? ::recv(peer, buffer, sizeof buffer, 0) : -1;
        ::_exit(n > 0 ? 4 : 0);  // 4: something reached the stranger
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the stranger's socket could not be made";
    EXPECT_FALSE(SingleInstance::handOver(theirs, {"kestrune", "kestrune://signin?state=X&token=t"}));
    ASSERT_EQ(::waitpid(listener, &status, 0), listener);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(ready[0]);
}

TEST(ProjectsBrowserRulesTest, CountingAndSearch) {
    ProjectSummary untouched{"p1", "Untitled video"};
    EXPECT_FALSE(ProjectsBrowserModel::counted(untouched));
    auto withClip = untouched;
    withClip.clips = 1;
    auto noMedia = untouched;
    noMedia.noMedia = true;
    auto renamed = untouched;
    renamed.title = "Beach";
    for (const auto& s : {withClip, noMedia, renamed}) EXPECT_TRUE(ProjectsBrowserModel::counted(s));

    struct Case {
        const char* query;
        const char* title;
        bool matches;
    } cases[] = {
        {"", "Anything", true},
        {"   ", "Anything", true},
        {"bea", "Beach day", true},
        {"day bea", "Beach day", true},
        {"each", "Beach day", false},
        {"lisb0nn", "Lisbon", false},
        {"birthdy", "Birthday party", true},
        {"lisbn", "Lisbon", true},
        {"party cake", "Birthday party", false},
        // The Explore search's own rules hold here too: its related words, and characters as a person sees
        // them (a composed and a decomposed accent are the same letter; an accent is not folded away).
        {"money", "Cash for the trip", true},
        {"cr\u00e8me", "Cre\u0300me brul\u00e9e", true},
        {"resume", "R\u00e9sum\u00e9 tips", false},
        {"grpah", "Graph talk", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectsBrowserModel::matches(c.query, c.title), c.matches) << c.query << " / " << c.title;
}

TEST(OnboardingModelTest, NameThenTourThenOneEnd) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("k.conf"));
    OnboardingModel story(defaults, "Mia Rose");
    story.prefillName();
    EXPECT_EQ(story.nameDraft(), "Mia");
    story.setNameDraft("  Mia ");
    story.submitName();
    EXPECT_EQ(defaults.string("firstName"), "Mia");
    EXPECT_EQ(story.stage(), "story");
    story.play(8);  // past the last beat
    EXPECT_EQ(story.stage(), "tour");
    EXPECT_EQ(story.mainText(), "Next");
    QSignalSpy done(&story, &OnboardingModel::done);
    story.setPage(2);  // swiped to the end
    EXPECT_EQ(story.mainText(), "Make my first video");
    story.advanceTour();
    story.finish(false);
    ASSERT_EQ(done.size(), 1);
    EXPECT_TRUE(done.first().first().toBool());

    OnboardingModel again(defaults, "Someone Else");
    again.prefillName();
    EXPECT_EQ(again.nameDraft(), "Mia");  // the stored name comes first
}

namespace {

TEST(OnboardingStoryTest, TheWelcomeBeatGreetsTheTrimmedName) {
    struct Case {
        const char* stored;
        const char* tail;
    } cases[] = {
        {"", ""},
        {"   \t", ""},
        {"  Ann ", ",\nAnn"},
        {"\u00a0Zoë\u2003", ",\nZoë"},     // other space separators go too
        {"Ann\n", ",\nAnn\n"},             // line breaks are not spaces
        {"Mary Ann", ",\nMary Ann"},
    };
    for (const Case& c : cases) {
        const auto beats = OnboardingModel::storyBeats(QString::fromUtf8(c.stored));
        ASSERT_EQ(beats.size(), 8);
        EXPECT_EQ(beats[2].lead + beats[2].gold, "Welcome to\nKestro");
        EXPECT_EQ(beats[2].tail, QString::fromUtf8(c.tail)) << c.stored;
    }
    const auto beats = OnboardingModel::storyBeats({});
    EXPECT_EQ(beats[3].clips, QStringList{"video"});
    EXPECT_EQ(beats[6].clips, QStringList({"video", "voice", "photos"}));
    EXPECT_EQ(beats[7].visual, "typing");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(beats[i].visual, "none");
    EXPECT_EQ(OnboardingModel::prompt.size(), 39);
}

struct StoryFixture : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("k.conf")};
    OnboardingModel story{defaults, ""};
    QSignalSpy done{&story, &OnboardingModel::done};
};

TEST_F(StoryFixture, ATapShowsTheNextBeatAtOnceAndTimesItAfresh) {
    story.setNameDraft("Ann");
    story.submitName();
    EXPECT_EQ(story.stage(), "story");
    EXPECT_EQ(story.beat(), 0);
    story.tapStory();
    EXPECT_EQ(story.beat(), 1);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EVENTUALLY(story.beat() == 2);
    EXPECT_GE(clock.elapsed(), 2100);  // beat 1 stays 2.2 s from the tap
}

TEST_F(StoryFixture, TheLastBeatTypesThePromptThenTheTourBegins) {
    story.submitName();
    story.play(7);
    EXPECT_EQ(story.typed(), "");
    ASSERT_EVENTUALLY(!story.typed().isEmpty());
    EXPECT_TRUE(OnboardingModel::prompt.startsWith(story.typed()));
    ASSERT_EVENTUALLY(story.typed() == OnboardingModel::prompt);
    EXPECT_EQ(story.stage(), "story");  // the typed prompt stays a while
    ASSERT_EVENTUALLY(story.stage() == "tour");
    EXPECT_FALSE(story.playing());
}

TEST_F(StoryFixture, ATapWhileTypingGoesToTheTourAndStopsTheTyping) {
    story.submitName();
    story.play(7);
    ASSERT_EVENTUALLY(story.typed().size() >= 2);
    story.tapStory();
    EXPECT_EQ(story.stage(), "tour");
    const QString typed = story.typed();
    waitUntil([] { return false; }, std::chrono::milliseconds(200));  // a few typing steps' time
    EXPECT_EQ(story.typed(), typed);
    EXPECT_FALSE(story.playing());
}

TEST_F(StoryFixture, SkipEndsOnceAndNothingMovesAfterwards) {
    story.submitName();
    story.tapStory();
    story.finish(false);
    story.tapStory();  // a tap that arrives after Skip
    ASSERT_EQ(done.size(), 1);
    EXPECT_FALSE(done.first().first().toBool());
    EXPECT_EQ(story.beat(), 1);
    EXPECT_FALSE(story.playing());
    EXPECT_EQ(story.stage(), "story");  // the tour is never shown
}

}  // namespace
