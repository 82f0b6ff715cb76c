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
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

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

TEST(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst) {
    const QString key = "kestrune-test-" + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance first(key);
    ASSERT_FALSE(first.handOver({"kestrune"}, 200));  // nobody there yet
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &SingleInstance::received);
    SingleInstance second(key);
    EXPECT_TRUE(second.handOver({"kestrune", "kestrune://connect?code=ABC123"}));
    ASSERT_EVENTUALLY(received.size() == 1);
    EXPECT_EQ(received.first().first().toStringList(),
              (QStringList{"kestrune", "kestrune://connect?code=ABC123"}));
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
