// The My Style device tools on samples made at test time: tiny videos with espeak-ng's voice.
#include "Kestrune/mystyle/MyStyleTools.h"
#include "tests/support/core/MediaFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace kestrune {
namespace {

using ::testing::HasSubstr;

// Runs the tools on short generated videos and compares the text, the contact sheet and the
// transcript file they leave. A helper makes a video in the media folder and copies it into the
// sample folder; call() then runs a tool there and returns either its blocks or its error.
// Watching a sample also writes its transcript beside it, so the order of calls within a test
// matters: a second watch answers from that file. The text held here is the refusal for an id or a
// tool name that fits nothing, and a file that exists but can't be played has to give a different
// one.
const QString notAVideo = QStringLiteral("My Style takes a finished video (a posted reel or an export).");

struct Answer {
    QJsonArray blocks;
    QString error;
};

/// The tool through its asynchronous entry, on the thread pool; a failure as its text.
Answer call(const MyStyleFolder& folder, const QString& name, const QJsonObject& arguments = {}) {
    // The lambda captures nothing and takes its arguments by value, because a coroutine keeps its
    // parameters in its own frame, where they outlast a suspension.
    auto body = [](MyStyleFolder folder, QString name, QJsonObject arguments) -> QCoro::Task<Answer> {
        Answer answer;
        // Both starting the tool and awaiting it are inside the try, so an exception from either
        // becomes the answer's error, with blocks left empty.
        try {
            QCoro::Task<QJsonArray> work = runMyStyleToolIn(std::move(folder), name, arguments);
            answer.blocks = co_await work;
        } catch (const std::exception& error) {
            answer.error = QString::fromUtf8(error.what());
        }
        co_return answer;
    };
    QCoro::Task<Answer> task = body(folder, name, arguments);
    // Runs an event loop until the task is done, so the tests can stay ordinary synchronous code.
    return QCoro::waitFor(task);
}

// The words come in the last block, after the picture when there is one. A failed call has no
// blocks and gives an empty text instead of an index out of range.
QString lastText(const Answer& answer) {
    return answer.blocks.isEmpty() ? QString() : answer.blocks.last().toObject().value("text").toString();
}

class MyStyleToolsTest : public ::testing::Test {
protected:
    static constexpr const char* spoken = "hello world this is a test of my style";

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder.root())); }

    /// A red video of `seconds` with espeak-ng saying the words, as the user's finished video.
    QString talkingSample(const QString& name, double seconds) {
        const auto voice = media.folder() / "voice.wav";
        // The speech is made only when it is not there yet.
        if (!std::filesystem::exists(voice)) {
            EXPECT_TRUE(testing::runQuietly(
                {"espeak-ng", "-v", "en-us+klatt", "-s", "140", "-w", voice.string(), spoken}));
        }
        const std::string t = std::to_string(seconds);
        // apad follows the speech with endless silence and -t cuts it off, so sound and picture
        // both last the asked time however long the sentence takes.
        media.make(name.toStdString(), {"-f", "lavfi", "-i", "color=c=red:s=160x90:r=10:d=" + t, "-i",
                                        voice.string(), "-af", "apad", "-t", t, "-c:v", "libx264", "-pix_fmt",
                                        "yuv420p", "-c:a", "aac", "-ar", "16000"});
        return copyIn(name);
    }
    /// A blue video without sound.
    QString silentSample(const QString& name, double seconds) {
        media.make(name.toStdString(),
                   {"-f", "lavfi", "-i", "color=c=blue:s=160x90:r=10:d=" + std::to_string(seconds), "-c:v",
                    "libx264", "-pix_fmt", "yuv420p"});
        return copyIn(name);
    }
    // QFile::copy refuses an existing target, so using a name twice in one test fails here.
    QString copyIn(const QString& name) {
        const QString target = QDir(folder.root()).filePath(name);
        EXPECT_TRUE(
            QFile::copy(QString::fromStdString((media.folder() / name.toStdString()).string()), target));
        return target;
    }
    QString cacheOf(const QString& name) const { return folder.transcriptCache(name); }
    // A missing file reads as empty, the same as a file with nothing in it; tests that need the
    // difference ask QFileInfo.
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir tmp;
    // The samples lie one level below MyStyle, which leaves room for a file just outside them. tmp
    // has to be declared first, since the path comes from it.
    MyStyleFolder folder{tmp.filePath("MyStyle/samples")};
    testing::MediaFixtures media;
};

TEST_F(MyStyleToolsTest, TheListingNamesEverySample) {
    EXPECT_EQ(lastText(call(folder, "list_my_style_videos")), "No videos in My Style yet.");
    // A folder that does not exist is listed like an empty one.
    EXPECT_EQ(lastText(call(MyStyleFolder(tmp.filePath("none")), "list_my_style_videos")),
              "No videos in My Style yet.");

    silentSample("Reel.mov", 0.5);
    const Answer one = call(folder, "list_my_style_videos", {{"ignored", 1}});
    ASSERT_EQ(one.blocks.size(), 1);
    EXPECT_EQ(lastText(one),
              "1 videos:\nReel.mov\n5 is enough to start. 10 is a better read. 15–20 is the expert read.\n"
              "Watch every id with watch_my_style_video before you write the profile.");

    // These are copies of one video under other names. "clip 9" comes before "clip 10", so digits
    // are ordered as numbers, and "clip" before "Reel", so case is ignored; in plain character
    // order the capital R would come first.
    QFile::copy(QDir(folder.root()).filePath("Reel.mov"), QDir(folder.root()).filePath("clip 10.mp4"));
    QFile::copy(QDir(folder.root()).filePath("Reel.mov"), QDir(folder.root()).filePath("clip 9.qt"));
    QFile(QDir(folder.root()).filePath("notes.txt")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(lastText(call(folder, "list_my_style_videos"))
                    .startsWith("3 videos:\nclip 9.qt\nclip 10.mp4\nReel.mov\n5 is"));
}

TEST_F(MyStyleToolsTest, StillsAreTakenEvenlyAndNeverPastTheEnd) {
    // The expected times fit a step of a sixteenth of the length, but at least 0.35 s, with no
    // more than 16 stills. Ten seconds give 10 / 16 = 0.625 and a last still at 0.1 + 15 * 0.625 =
    // 9.475. Two seconds take the smallest step and stop at 0.1 + 5 * 0.35 = 1.85, as 2.2 would be
    // past the end. A video of 0.1 s gets one still, at its middle.
    struct Case {
        double duration;
        std::size_t count;
        double first, last;
    };
    for (const Case& c : {Case{10, 16, 0.1, 9.475}, Case{2, 6, 0.1, 1.85}, Case{0.1, 1, 0.05, 0.05},
                          Case{5.6, 16, 0.1, 5.35}, Case{3600, 16, 0.1, 0.1 + 15 * 225}}) {
        const std::vector<double> times = MyStyleTools::stillTimes(c.duration);
        ASSERT_EQ(times.size(), c.count) << c.duration;
        EXPECT_DOUBLE_EQ(times.front(), c.first) << c.duration;
        EXPECT_NEAR(times.back(), c.last, 1e-9) << c.duration;
    }
    // A length of zero or one that is not a number gives no stills.
    EXPECT_TRUE(MyStyleTools::stillTimes(0).empty());
    EXPECT_TRUE(MyStyleTools::stillTimes(std::nan("")).empty());
    // A grab is held at least 0.05 s before the end: 9.98 of 10 s moves back to 9.95, while 4
    // stays as it is.
    EXPECT_DOUBLE_EQ(MyStyleTools::grabTime(9.98, 10), 9.95);
    EXPECT_DOUBLE_EQ(MyStyleTools::grabTime(0.05, 0.1), 0.05);
    EXPECT_DOUBLE_EQ(MyStyleTools::grabTime(4, 10), 4);
}

TEST_F(MyStyleToolsTest, WatchingGivesOneSheetOfStillsAndTheWordsHeard) {
    talkingSample("Launch reel.mov", 3);
    // Only the last part of the id picks the sample; the folder in front of it is ignored.
    const Answer watched = call(folder, "watch_my_style_video", {{"id", "exports/Launch reel.mov"}});
    ASSERT_TRUE(watched.error.isEmpty()) << watched.error.toStdString();
    ASSERT_EQ(watched.blocks.size(), 2);

    // The sheet: 9 stills (0.1 s to 2.9 s, 0.35 s apart) in 5 columns of 220 px cells, red.
    const QJsonObject sheet = watched.blocks[0].toObject();
    EXPECT_EQ(sheet.value("type").toString(), "image");
    EXPECT_EQ(sheet.value("mimeType").toString(), "image/jpeg");
    const QImage picture =
        QImage::fromData(QByteArray::fromBase64(sheet.value("data").toString().toLatin1()), "JPEG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), 5 * 220 + 6 * 4);
    // A 160x90 frame at 220 px wide is 123.75 px high, cut to 123. Nine stills fill two rows with
    // three gaps of 4 px: 246 + 12 = 258.
    EXPECT_EQ(picture.height(), 2 * 123 + 3 * 4);
    // This point is in the first cell, past the 4 px gap. Video and JPEG coding both shift colours
    // a little, so red is checked by limits and not by an exact value.
    const QColor cell = picture.pixelColor(4 + 110, 4 + 20);
    EXPECT_GT(cell.red(), 200);
    EXPECT_LT(cell.blue(), 60);

    // The text repeats the id as given, and the words come from this computer's recogniser.
    const QString text = lastText(watched);
    EXPECT_TRUE(
        text.startsWith("exports/Launch reel.mov, 3.0 s, 9 stills. The video file stayed on this "
                        "computer.\n"))
        << text.toStdString();
    // One word is enough; the recogniser need not get the whole sentence right.
    EXPECT_THAT(text.toStdString(), HasSubstr("world"));
    // They are kept beside the sample as one JSON string, and a later watch reads them from there.
    const QByteArray cached = read(cacheOf("Launch reel.mov"));
    EXPECT_TRUE(cached.startsWith('"') && cached.endsWith('"')) << cached.toStdString();
    EXPECT_THAT(cached.toStdString(), HasSubstr("world"));
    {
        // The inner block closes the file, which puts the new text on disk before the next watch
        // reads it.
        QFile file(cacheOf("Launch reel.mov"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The voice never says these words, so finding them in the next answer shows that the
        // sound was not recognised again.
        file.write("\"words from the cache\"");
    }
    EXPECT_TRUE(lastText(call(folder, "watch_my_style_video", {{"id", "Launch reel.mov"}}))
                    .endsWith("stills. The video file stayed on this computer.\nwords from the cache"));
    // The listing leaves the cache out.
    EXPECT_EQ(lastText(call(folder, "list_my_style_videos")).section('\n', 0, 1),
              "1 videos:\nLaunch reel.mov");
}

TEST_F(MyStyleToolsTest, ASampleWithoutWordsSaysSoOnceAndThenNothing) {
    // The answer gives 0.2 s and one still: the first is at 0.1 s and a second would be at 0.45 s,
    // past the end.
    silentSample("Quiet.mp4", 0.1);
    const Answer watched = call(folder, "watch_my_style_video", {{"id", "Quiet.mp4"}});
    ASSERT_EQ(watched.blocks.size(), 2) << watched.error.toStdString();
    EXPECT_EQ(lastText(watched).toStdString(),
              "Quiet.mp4, 0.2 s, 1 stills. The video file stayed on this computer.\n"
              "(no words heard)");
    // The empty transcript is kept: later watches end the text with its line break.
    EXPECT_EQ(read(cacheOf("Quiet.mp4")), "\"\"");
    EXPECT_TRUE(
        lastText(call(folder, "watch_my_style_video", {{"id", "Quiet.mp4"}})).endsWith("computer.\n"));

    // Words that can't be read are said so, and nothing is kept, so the next watch tries again.
    EXPECT_EQ(MyStyleTools::transcript(folder, "Gone.mov", QDir(folder.root()).filePath("Gone.mov")),
              "(the words could not be read on this computer)");
    EXPECT_FALSE(QFileInfo::exists(cacheOf("Gone.mov")));
}

TEST_F(MyStyleToolsTest, CallsThatNameNoSampleFail) {
    silentSample("Reel.mov", 0.5);
    // Both files exist, so the refusals below are not just for missing files: one has the name of
    // a transcript and the other lies outside the sample folder.
    QFile(QDir(folder.root()).filePath("Reel.mov.kv-transcript.json")).open(QIODevice::WriteOnly);
    QFile(tmp.filePath("MyStyle/secret.mov")).open(QIODevice::WriteOnly);
    const QList<QJsonObject> arguments = {
        {},
        {{"id", 3}},
        {{"id", "Gone.mov"}},
        {{"id", ""}},
        {{"id", ".."}},
        {{"id", "../secret.mov"}},
        {{"id", "Reel.mov.kv-transcript.json"}},
    };
    for (const QJsonObject& args : arguments)
        EXPECT_EQ(call(folder, "watch_my_style_video", args).error, notAVideo)
            << QJsonDocument(args).toJson().toStdString();
    // The sample is there, but the tool's name has one letter too many; an unknown tool gets the
    // same refusal.
    EXPECT_EQ(call(folder, "watch_my_style_videos", {{"id", "Reel.mov"}}).error, notAVideo);

    // A file that is not a playable video fails with the reader's own words.
    QFile broken(QDir(folder.root()).filePath("Broken.mov"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a movie");
    // Closing writes the buffered text out before the tool opens the file.
    broken.close();
    const Answer failed = call(folder, "watch_my_style_video", {{"id", "Broken.mov"}});
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_NE(failed.error, notAVideo);
}

}  // namespace
}  // namespace kestrune
