// The store's profile messages and samples, on folders of a temporary directory.
#include "Kestrune/mystyle/MyStyleStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace kestrune {
namespace {

class MyStyleStoreTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString profileFile = tmp.filePath("MyStyle/profile.json");
    MyStyleFolder folder{tmp.filePath("MyStyle/samples")};

    std::unique_ptr<MyStyleStore> makeStore() {
        return std::make_unique<MyStyleStore>(folder, MyStyleCache(profileFile));
    }
    QByteArray savedProfile() const {
        QFile file(profileFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QJsonObject message(const char* json) { return QJsonDocument::fromJson(json).object(); }
};

TEST_F(MyStyleStoreTest, AProfileSetsTheCardAndIsSavedWholeUntilTheServerSaysThereIsNone) {
    auto store = makeStore();
    EXPECT_FALSE(store->hasCard());
    QSignalSpy cards(store.get(), &MyStyleStore::cardChanged);

    const QJsonObject profile = message(
        R"({"type":"myStyle","hasProfile":true,"card":{"pace":"quick cuts"},"pace":{"shot":1.5},"extra":[1,2]})");
    store->apply(profile);
    ASSERT_TRUE(store->hasCard());
    EXPECT_EQ(store->card()->pace, "quick cuts");
    EXPECT_EQ(store->card()->paceShot, 1.5);
    EXPECT_EQ(cards.count(), 1);
    // The file is the message itself, its type and unknown keys included.
    EXPECT_EQ(QJsonDocument::fromJson(savedProfile()).object(), profile);

    // The next start reads the card back.
    EXPECT_EQ(makeStore()->card(), store->card());

    // No learned style any more: the card and the file go; the next start shows none.
    store->apply(message(R"({"type":"myStyle","hasProfile":false,"card":{"pace":"slow"}})"));
    EXPECT_FALSE(store->hasCard());
    EXPECT_FALSE(QFileInfo::exists(profileFile));
    EXPECT_EQ(cards.count(), 2);
    EXPECT_FALSE(makeStore()->hasCard());
    store->apply(message(R"({"hasProfile":false})"));  // clearing twice is fine
    EXPECT_FALSE(QFileInfo::exists(profileFile));
}

TEST_F(MyStyleStoreTest, AProfileWithoutACardClearsTheCardButIsKept) {
    auto store = makeStore();
    store->apply(message(R"({"card":{"color":"warm"}})"));
    ASSERT_TRUE(store->hasCard());
    // "hasProfile" as a text is not the Boolean false: the message is read as a profile.
    store->apply(message(R"({"type":"myStyle","hasProfile":"false","note":"thinking"})"));
    EXPECT_FALSE(store->hasCard());
    EXPECT_EQ(QJsonDocument::fromJson(savedProfile()).object().value("note").toString(), "thinking");
    EXPECT_FALSE(makeStore()->hasCard());
}

TEST_F(MyStyleStoreTest, AProfileThatCantBeSavedStillSetsTheCard) {
    // The profile's place is taken by a folder: the save fails and touches nothing there.
    ASSERT_TRUE(QDir().mkpath(profileFile + "/inside"));
    auto store = makeStore();
    EXPECT_FALSE(store->hasCard());
    store->apply(message(R"({"card":{"type":"bold sans"}})"));
    ASSERT_TRUE(store->hasCard());
    EXPECT_EQ(store->card()->type, "bold sans");
    EXPECT_TRUE(QFileInfo(profileFile + "/inside").isDir());
}

TEST_F(MyStyleStoreTest, SamplesAreAddedAndRemovedThroughTheFolder) {
    auto store = makeStore();
    QSignalSpy samples(store.get(), &MyStyleStore::samplesChanged);
    QStringList dropped;
    for (const char* name : {"one.mov", "photo.jpg", "two.MP4"}) {
        QFile file(tmp.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("v");
        dropped.append(file.fileName());
    }
    store->add(dropped);
    EXPECT_EQ(store->sampleIds(), QStringList({"one.mov", "two.MP4"}));
    EXPECT_EQ(samples.count(), 1);
    store->reload();  // unchanged: no notice
    EXPECT_EQ(samples.count(), 1);
    store->remove("one.mov");
    EXPECT_EQ(store->sampleIds(), QStringList({"two.MP4"}));
    EXPECT_EQ(makeStore()->sampleIds(), QStringList({"two.MP4"}));
}

}  // namespace
}  // namespace kestrune
