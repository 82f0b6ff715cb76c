// The samples folder, the count line, the profile file and the card read from a profile.
#include "Kestrune/mystyle/MyStyleCache.h"
#include "Kestrune/mystyle/MyStyleCard.h"
#include "Kestrune/mystyle/MyStyleCount.h"
#include "Kestrune/mystyle/MyStyleFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace kestrune {
namespace {

// ASSERT_TRUE needs a function that returns void, and its failure leaves only this helper, not the
// calling test. The parent folder must already exist, because opening a file does not make one.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class MyStyleFolderTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // root is built from tmp and folder from root, so the three members must stay in this order.
    // Nothing is created on disk here, which lets tests begin without a samples folder.
    QString root = tmp.filePath("MyStyle/samples");
    MyStyleFolder folder{root};

    QStringList ids() const {
        QStringList out;
        for (const MyStyleFolder::Sample& sample : folder.samples()) out.append(sample.id);
        return out;
    }
};

// None of these files exist: the answer comes from the name alone. Upper and lower case count the
// same, and "mov" without a dot has no extension.
TEST_F(MyStyleFolderTest, OnlyFinishedVideoFilesAreSamples) {
    for (const char* name : {"Reel.MOV", "Reel.Qt", "a.mp4", "b.m4v", "sub/dir/c.mov"})
        EXPECT_TRUE(MyStyleFolder::isVideo(name)) << name;
    for (const char* name : {"Reel.webm", "Reel.avi", "photo.jpg", "voice.m4a", "mov", ".", ""})
        EXPECT_FALSE(MyStyleFolder::isVideo(name)) << name;
}

TEST_F(MyStyleFolderTest, ListsVideosAsAFileBrowserSortsThem) {
    // No folder yet: nothing listed, nothing made.
    EXPECT_TRUE(folder.samples().empty());
    EXPECT_FALSE(QFileInfo::exists(root));

    ASSERT_TRUE(QDir().mkpath(root));
    for (const char* name :
         {"clip 10.mov", "Clip 2.mov", "a.mp4", ".hidden.mov", "notes.txt", "a.mp4.kv-transcript.json"})
        touch(QDir(root).filePath(name));
    // A directory with a video's name must be left out too, so the extension alone does not make a
    // sample.
    ASSERT_TRUE(QDir(root).mkdir("folder.mov"));
    // Case is ignored and digits compare as numbers, so 2 comes before 10. Plain byte order would
    // give "Clip 2.mov", "a.mp4", "clip 10.mov". The hidden file, the text file and the transcript
    // are missing from the list.
    EXPECT_EQ(ids(), QStringList({"a.mp4", "Clip 2.mov", "clip 10.mov"}));
    const MyStyleFolder::Sample first = folder.samples().front();
    // The name is the id without its extension, and the size of 1 is the single "x" that touch
    // writes by default.
    EXPECT_EQ(first.name, "a");
    EXPECT_EQ(first.bytes, 1);
}

TEST_F(MyStyleFolderTest, AddingCopiesUnderAFreeName) {
    const QString source = tmp.filePath("clip.mov");
    touch(source, "video");
    // The samples folder does not exist yet, so the first add has to make it.
    EXPECT_EQ(folder.add(source).id, "clip.mov");
    EXPECT_EQ(folder.add(source).id, "clip 2.mov");
    const MyStyleFolder::Sample third = folder.add(source);
    // The third copy takes the next free number, and its 5 bytes are those of "video", so the
    // contents were copied along with the name.
    EXPECT_EQ(third, (MyStyleFolder::Sample{"clip 3.mov", "clip 3", 5}));
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_EQ(MyStyleFolder::uniqueName("take 2.mov", root), "take 2.mov");
    touch(QDir(root).filePath("take 2.mov"));
    // The number is added to the whole stem and a number already there is not raised: "take 2"
    // becomes "take 2 2", not "take 3".
    EXPECT_EQ(MyStyleFolder::uniqueName("take 2.mov", root), "take 2 2.mov");

    // Something that is not a video is refused before anything is touched.
    touch(tmp.filePath("photo.jpg"));
    EXPECT_THROW(folder.add(tmp.filePath("photo.jpg")), MyStyleFolder::Failure);
    // The four are the three copies of the clip and "take 2.mov"; the refused photo added nothing.
    EXPECT_EQ(ids().size(), 4);
}

TEST_F(MyStyleFolderTest, IdsNameNothingOutsideTheFolder) {
    ASSERT_TRUE(QDir().mkpath(root));
    touch(QDir(root).filePath("Reel.mov"));
    touch(QDir(root).filePath("Reel.mov.kv-transcript.json"), "\"hi\"");
    touch(tmp.filePath("MyStyle/profile.json"), "{}");
    touch(tmp.filePath("elsewhere.mov"));
    // The link has a video's name but leads outside the folder, so it must be neither listed nor
    // found by its id.
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere.mov"), QDir(root).filePath("Link.mov")));
    EXPECT_EQ(ids(), QStringList({"Reel.mov"}));

    EXPECT_EQ(folder.url("Reel.mov"), QDir(root).filePath("Reel.mov"));
    // Only the last part of an id counts, so a path in front or a slash behind still leads to the
    // file directly in the folder.
    EXPECT_EQ(folder.url("clips/Reel.mov"), QDir(root).filePath("Reel.mov"));
    EXPECT_EQ(folder.url("Reel.mov/"), QDir(root).filePath("Reel.mov"));
    // These ids fail for different reasons: some name no file, "Gone.mov" does not exist, the
    // transcript is no video, and "Link.mov" is a link. "../profile.json" is cut to
    // "profile.json", so the real file one level up is not reached.
    for (const char* id :
         {"", ".", "..", "../..", "Reel.mov.kv-transcript.json", "../profile.json", "Gone.mov", "Link.mov"})
        EXPECT_EQ(folder.url(id), std::nullopt) << id;

    // Removing: an id that names no video does nothing; a path is cut to its last part.
    folder.remove("../../profile.json");
    folder.remove("notes.txt");
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath("MyStyle/profile.json")));
    // The path is cut to "Reel.mov", so the video in the folder goes although there is no "sub".
    // Its transcript must go with it, or it would stay behind without its video.
    folder.remove("sub/Reel.mov");
    EXPECT_FALSE(QFileInfo::exists(QDir(root).filePath("Reel.mov")));
    EXPECT_FALSE(QFileInfo::exists(QDir(root).filePath("Reel.mov.kv-transcript.json")));
    EXPECT_NO_THROW(folder.remove("Reel.mov"));  // already gone, cache and all
}

TEST(MyStyleCount, TheCountLine) {
    EXPECT_EQ(
        MyStyleCount::advice(1),
        QStringLiteral("1 video. 5 is enough to start. 10 is a better read. 15–20 is the expert read."));
    // Only a count of exactly 1 takes the singular; zero is written as "0 videos".
    EXPECT_TRUE(MyStyleCount::advice(0).startsWith("0 videos. 5 is enough"));
    EXPECT_TRUE(MyStyleCount::advice(3).startsWith("3 videos. "));
    EXPECT_FALSE(MyStyleCount::isEnough(4));
    // The limit is inclusive: 5 is enough and 4 is not.
    EXPECT_TRUE(MyStyleCount::isEnough(5));
}

TEST(MyStyleCache, SavesWholeMakesItsFolderAndClearsQuietly) {
    QTemporaryDir tmp;
    const MyStyleCache cache(tmp.filePath("MyStyle/profile.json"));
    EXPECT_EQ(cache.read(), std::nullopt);
    // The MyStyle folder does not exist yet, so save has to create it. The text has an uneven
    // space after a comma, and it must come back byte for byte, not parsed and written anew.
    cache.save(R"({"type":"myStyle", "b":1})");
    EXPECT_EQ(cache.read(), QByteArray(R"({"type":"myStyle", "b":1})"));
    cache.clear();
    // The second clear finds no file and must pass without an error.
    cache.clear();
    EXPECT_EQ(cache.read(), std::nullopt);
}

TEST(MyStyleCard, ReadsEachFieldLeniently) {
    // No learned style.
    for (const char* profile : {"{}", "[]", "not json", R"({"hasProfile":false,"card":{"pace":"quick"}})",
                                R"({"hasProfile":true})", R"({"card":"text"})"})
        EXPECT_EQ(MyStyleCard::fromProfile(profile), std::nullopt) << profile;

    // An empty card: every default.
    const std::optional<MyStyleCard> defaults = MyStyleCard::fromProfile(R"({"card":{}})");
    ASSERT_TRUE(defaults);
    // A profile that holds an empty card still counts as a learned style, and it equals a
    // default-built card. The checks below pin the default values themselves.
    EXPECT_EQ(*defaults, MyStyleCard());
    EXPECT_EQ(defaults->zoomMode, "none");
    EXPECT_EQ(defaults->captionBand, "lower");
    EXPECT_EQ(defaults->layoutChoice, "full");
    EXPECT_EQ(defaults->soundWeight, "light");
    EXPECT_TRUE(defaults->cameraLook);
    EXPECT_FALSE(defaults->musicOn);
    EXPECT_EQ(defaults->paceShot, 3.0);
    EXPECT_EQ(defaults->paceTrim, "tight");
    EXPECT_EQ(defaults->captionLook, std::nullopt);

    // Texts in the card, choices at the top; a key of another type keeps its default.
    const std::optional<MyStyleCard> card = MyStyleCard::fromProfile(R"({
        "hasProfile": "yes",
        "card": {"pace": "quick cuts", "layout": "talking head", "voice": 5, "setAside": ["a", 2],
                 "unknown": ["x", "y"], "Captions": "wrong case"},
        "pace": {"shot": 2}, "layout": "pip", "cameraLook": "no", "musicOn": true,
        "captionLook": "hype", "zoomMode": "punch"})");
    // hasProfile is the text "yes" here, which does not stop the card from being read; only the
    // false in the earlier list did.
    ASSERT_TRUE(card);
    EXPECT_EQ(card->pace, "quick cuts");
    EXPECT_EQ(card->layout, "talking head");
    // The same key is read at two levels: "layout" inside the card is the descriptive text, and
    // "layout" at the top is the choice.
    EXPECT_EQ(card->layoutChoice, "pip");
    EXPECT_EQ(card->voice, "");
    // One entry that is not a text empties the whole list: ["a", 2] does not become "a" alone.
    EXPECT_TRUE(card->setAside.isEmpty());
    EXPECT_EQ(card->unknown, QStringList({"x", "y"}));
    // Keys match by exact case, so "Captions" does not fill captions.
    EXPECT_EQ(card->captions, "");
    EXPECT_EQ(card->paceShot, 2.0);
    // The pace object gives a shot but no trim, so each of its parts falls back to its default
    // separately.
    EXPECT_EQ(card->paceTrim, "tight");
    // The text "no" is not a boolean, so cameraLook keeps its default of true and is not switched
    // off.
    EXPECT_TRUE(card->cameraLook);
    EXPECT_TRUE(card->musicOn);
    EXPECT_EQ(card->captionLook, QString("hype"));
    EXPECT_EQ(card->zoomMode, "punch");
    // The top-level pace is a text here and not an object, so there is no shot to read and 3.0
    // remains.
    EXPECT_EQ(MyStyleCard::fromProfile(R"({"card":{"pace":"slow"},"pace":"fast"})")->paceShot, 3.0);
}

}  // namespace
}  // namespace kestrune
