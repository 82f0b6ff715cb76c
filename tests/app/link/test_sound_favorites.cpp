// The starred sounds: their order, what the settings keep, the server's list, and the list that waits for
// the link and goes with its next greeting.
#include "Kestrune/export/Exporter.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/link/SoundFavorites.h"
#include "Kestrune/storage/UserDefaults.h"
#include "server/StandInServer.h"
#include "tests/app/link/ToolProject.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/app/SignedInIdentity.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// LeakSanitizer looks this function up by its exact name, so it needs C linkage and a place
// outside the namespaces. The returned line makes it ignore leaks whose stack passes through
// libfontconfig.so. In a build without the sanitizer nothing calls it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Member order matters: the settings file lies in tmp, so tmp must be built before defaults and
// destroyed after it.
struct SoundFavoritesTest : ::testing::Test {
    QTemporaryDir tmp;
    UserDefaults defaults{tmp.filePath("kestrune.conf")};
    QList<QJsonObject> sent;
    // Stands for the link. The sender reads it at each call, so a test can open or close the link
    // after the stars object is made.
    bool open = true;

    // The sender captures the fixture, so the returned object must not outlive the test. Returning
    // false tells SoundFavorites that the message did not go, and the list is then marked as
    // unsent.
    std::unique_ptr<SoundFavorites> favorites() {
        auto out = std::make_unique<SoundFavorites>(&defaults);
        out->setServerSender([this](const QJsonObject& message) {
            if (!open) return false;
            sent.append(message);
            return true;
        });
        return out;
    }
};

TEST_F(SoundFavoritesTest, StarsKeepTheOrderTheyWereGivenInAndAreSavedAndSent) {
    auto stars = favorites();
    QSignalSpy changed(stars.get(), &SoundFavorites::starredChanged);
    for (const char* name : {"pop", "whoosh", "ding"}) stars->toggle(name);
    EXPECT_EQ(stars->starred(), (QStringList{"pop", "whoosh", "ding"}));
    stars->toggle("whoosh");
    EXPECT_EQ(stars->starred(), (QStringList{"pop", "ding"}));
    stars->toggle("whoosh");
    EXPECT_EQ(stars->starred(), (QStringList{"pop", "ding", "whoosh"})) << "starred again, it goes last";
    // Three first stars, one taken away and one given again make five toggles, each with one
    // signal and, below, one message.
    EXPECT_EQ(changed.count(), 5);
    EXPECT_EQ(SoundFavorites::stored(defaults), stars->starred());
    ASSERT_EQ(sent.size(), 5);
    // A message carries the whole list and not just the change, so the latest one is enough to
    // bring the server up to date.
    EXPECT_EQ(sent.last(), (QJsonObject{{"type", "favoriteSounds"}, {"sounds", QJsonArray{"pop", "ding", "whoosh"}}}));
    EXPECT_FALSE(defaults.boolValue("favoriteSoundsUnsent"));
    // This second object has no sender and reads only the settings, which shows that the
    // constructor loads the saved list.
    EXPECT_EQ(SoundFavorites(&defaults).starred(), stars->starred()) << "read back at the next start";
}

TEST_F(SoundFavoritesTest, WhatTheSettingsHoldReadsAsAListOfNamesOrNone) {
    const struct {
        QVariant value;
        QStringList names;
    } cases[] = {
        {QVariant(), {}},
        {QStringList{}, {}},
        {QString("pop"), {"pop"}},  // a list of one, as the settings file keeps it
        {QStringList{"pop", "tap"}, {"pop", "tap"}},
        {QVariantList{"pop", 3}, {}},
        {42, {}},
        {QVariantMap{{"pop", 1}}, {}},
    };
    for (const auto& c : cases) {
        // Removing the key first keeps the previous case's value out, and lets the invalid
        // QVariant stand for a key that was never written.
        defaults.remove("favoriteSounds");
        if (c.value.isValid()) defaults.setValue("favoriteSounds", c.value);
        // A list with one entry of the wrong type reads as no names at all: {"pop", 3} gives an
        // empty list, not "pop" alone.
        EXPECT_EQ(SoundFavorites::stored(defaults), c.names) << c.value.toString().toStdString();
    }
}

TEST_F(SoundFavoritesTest, TheServersListKeepsOnlyBuiltInSoundsInItsOrderAndSendsNothingBack) {
    auto stars = favorites();
    stars->replaceStarred({"tap", "rain", "pop", "tap"});
    EXPECT_EQ(stars->starred(), (QStringList{"tap", "pop", "tap"})) << "unknown names go, repeats stay";
    EXPECT_EQ(SoundFavorites::stored(defaults), stars->starred());
    // The server's own list must not be sent back to it, unlike a list changed by toggle.
    EXPECT_TRUE(sent.isEmpty());
    // The spy is made after the first replacement, so it counts only what the equal list causes.
    QSignalSpy changed(stars.get(), &SoundFavorites::starredChanged);
    stars->replaceStarred({"tap", "pop", "tap"});
    EXPECT_EQ(changed.count(), 0) << "an equal list changes nothing one can see";
}

TEST_F(SoundFavoritesTest, AStarGivenWithTheLinkClosedWaits) {
    open = false;
    auto stars = favorites();
    stars->toggle("pop");
    EXPECT_TRUE(sent.isEmpty());
    // The sender returned false, so the flag records that the server still lacks this list. It is
    // kept in the settings and not just in memory.
    EXPECT_TRUE(defaults.boolValue("favoriteSoundsUnsent"));
    open = true;
    stars->toggle("tap");
    EXPECT_FALSE(defaults.boolValue("favoriteSoundsUnsent")) << "the whole list went with this star";
    EXPECT_EQ(sent.last().value("sounds").toArray(), (QJsonArray{"pop", "tap"}));
}

// The link's side: waiting stars go after the greeting and the preferences and before the bundle, and while
// they wait, the server's list is not taken.
TEST(SoundFavoritesLink, WaitingStarsGoWithTheNextGreetingAndWinOverTheServersList) {
    QTemporaryDir tmp;
    // Both variables are set before the identity and the bridge are built, so whatever these read
    // from the environment while starting already points at the test's own folder.
    qputenv("XDG_DATA_HOME", tmp.filePath("data").toUtf8());
    qputenv("KESTRUNE_SECRET_STORE", "file");
    StandInServer server{DeviceTools::toolTable()};
    ASSERT_TRUE(server.http.start());
    UserDefaults defaults(tmp.filePath("kestrune.conf"));
    defaults.setValue("connectorURL", server.http.baseUrl());
    testing::ToolProject project;
    testing::SignedInIdentity identity;
    Exporter queue;
    PhoneBridge::Options options;
    options.defaults = &defaults;
    options.identity = &identity;
    options.retryBase = 40ms;
    options.renderQueue = &queue;
    // The bridge is given pointers to defaults, identity and queue. They are declared before it,
    // so they are destroyed after it.
    PhoneBridge bridge(options);
    SoundFavorites stars(&defaults);
    // The sender refers to the bridge, which is declared before stars and therefore outlives it.
    // While the link is not open it returns false, and the star is left waiting.
    stars.setServerSender([&](const QJsonObject& message) {
        if (!bridge.isOpen()) return false;
        bridge.sendServerMessage(message);
        return true;
    });
    QObject::connect(&bridge, &PhoneBridge::favoriteSoundsReceived, &stars, &SoundFavorites::replaceStarred);

    // The bridge has not been started, so this star cannot be sent and sets the flag that the
    // greeting later acts on.
    stars.toggle("pop");
    ASSERT_TRUE(defaults.boolValue("favoriteSoundsUnsent"));
    bridge.start(project.store());
    ASSERT_TRUE(server.phone.waitForMessage("bundle"));
    // The bundle comes last, so once it has arrived the full sequence is there to compare.
    QStringList types;
    for (const QJsonObject& message : server.phone.received()) types.append(message.value("type").toString());
    EXPECT_EQ(types, (QStringList{"have", "prefs", "favoriteSounds", "bundle"}));
    EXPECT_EQ(server.phone.receivedOfType("favoriteSounds").first().value("sounds").toArray(), QJsonArray{"pop"});
    EXPECT_FALSE(defaults.boolValue("favoriteSoundsUnsent"));

    server.phone.send(QJsonObject{{"type", "favoriteSounds"}, {"sounds", QJsonArray{"tap", "rain"}}});
    // The server's list replaces the local one whole: "pop" goes, "tap" comes, and "rain" is
    // dropped because it is no built-in sound.
    ASSERT_TRUE(waitUntil([&] { return stars.starred() == QStringList{"tap"}; }));

    // A star while waiting keeps the server's list out until it is sent.
    defaults.setValue("favoriteSoundsUnsent", true);
    server.phone.send(QJsonObject{{"type", "favoriteSounds"}, {"sounds", QJsonArray{"whoosh"}}});
    // Here the sounds are a text and not an array, so this message must not change the stars
    // either.
    server.phone.send(QJsonObject{{"type", "favoriteSounds"}, {"sounds", "pop"}});
    // That nothing happens cannot be waited for as a condition, so the test gives both messages a
    // fixed time to arrive before it looks.
    QTest::qWait(200);
    EXPECT_EQ(stars.starred(), QStringList{"tap"});
    // The queue outlives the bridge, so its version link is cleared while the bridge still exists.
    queue.setVersionLink(nullptr);
}

}  // namespace
}  // namespace kestrune
