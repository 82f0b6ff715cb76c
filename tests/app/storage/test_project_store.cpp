/*
 * Runs ProjectStore against real files: what a new store creates, which project.json texts it
 * accepts, how save() writes them, how media files and analysis.json become clips, and when
 * setters signal. A test that needs existing files writes them before it constructs the store,
 * because the constructor does the reading. What reached the disk is checked through the raw file
 * text or through a second store opened on the same name. The last test checks the date coders
 * without a store.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "KestruneCore/document/JSONReader.h"
#include "ProjectStoreFakes.h"

using namespace kestrune;
using kestrune::testing::StoreTest;

namespace {

// A file that cannot be opened gives JSON null, so comparing one of its keys with a text then
// fails as an ordinary expectation. Text that does not parse throws from nlohmann's parse and ends
// the test.
nlohmann::json readJSON(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return nlohmann::json::parse(f.readAll().toStdString());
}

// Holds the single clip "a" from a.mov. Among three media files, a.mov is therefore the one that
// counts as done; its empty thumbnails and timings do not prevent that.
const char* kAnalysis =
    R"({"clips":[{"duration":2,"id":"a","labels":[],"media":{"audioChannels":0,"codec":"none","fps":0,"hdr":false,)"
    R"("height":0,"rotationDegrees":0,"width":0},"source":"a.mov","thumbnails":[],"timings":{}}],)"
    R"("createdAt":"2024-01-02T03:04:05Z","version":1})";

}  // namespace

TEST_F(StoreTest, OpeningANewFolderMakesMediaAndWritesNothingElse) {
    ProjectStore store("p1700000000");
    EXPECT_EQ(store.dir(), projectDir("p1700000000"));
    EXPECT_EQ(entries(store.dir()), QStringList{"media"});
    EXPECT_EQ(store.title(), "Untitled video");
    EXPECT_TRUE(store.settings() == VideoSettings());
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_TRUE(store.analysis().clips.empty());
    EXPECT_TRUE(store.credits().isEmpty());
    EXPECT_EQ(store.importing(), 0);
    EXPECT_EQ(store.editRevision(), 0);
    EXPECT_TRUE(store.isPristine());
}

TEST_F(StoreTest, SaveWritesSortedKeysAndReopens) {
    {
        // The inner block ends this store before the second one opens, so the values checked at
        // the end must have come from project.json.
        ProjectStore store("p1");
        store.setTitle("Trip/2");
        VideoSettings s;
        s.prompt = "a trip";
        store.setSettings(s);
        store.save();
        const QByteArray text = readFile(store.projectFilePath());
        // Keys are written in alphabetical order, so created opens the text and updated directly
        // follows title. The slash in "Trip/2" is stored as \/ and has to come back as a plain
        // slash when the file is read again.
        EXPECT_TRUE(text.startsWith(R"({"created":")")) << text.toStdString();
        EXPECT_NE(text.indexOf(R"("title":"Trip\/2","updated":")"), -1) << text.toStdString();
        // Empty credits leave out the key altogether; it appears with the second save, once an
        // entry is set.
        EXPECT_EQ(text.indexOf("credits"), -1);
        EXPECT_EQ(log.count("meta p1"), 1);

        store.setCredits({{"photo-1", "Photo by someone"}});
        store.save();
        EXPECT_NE(readFile(store.projectFilePath()).indexOf(R"("credits":{"photo-1":"Photo by someone"})"),
                  -1);
    }
    ProjectStore again("p1");
    EXPECT_EQ(again.title(), "Trip/2");
    EXPECT_EQ(again.settings().prompt, "a trip");
    EXPECT_EQ(again.credits().value("photo-1"), "Photo by someone");
}

TEST_F(StoreTest, SaveStampsUpdatedAndKeepsCreated) {
    writeFile(projectDir("p1") + "/project.json",
              R"({"created":"2020-01-01T00:00:00Z","title":"Old","updated":"2020-01-02T00:00:00Z"})");
    ProjectStore store("p1");
    // 1577836800 seconds after 1970 is 2020-01-01T00:00:00Z, the created value in the file above.
    EXPECT_EQ(store.created(), QDateTime::fromSecsSinceEpoch(1577836800, Qt::UTC));
    QSignalSpy updated(&store, &ProjectStore::updatedChanged);
    store.save();
    EXPECT_EQ(updated.count(), 1);
    auto json = readJSON(store.projectFilePath());
    EXPECT_EQ(json["created"], "2020-01-01T00:00:00Z");
    // Comparing the stamps as text works because both have the same fixed-width form with the year
    // first, so text order is time order.
    EXPECT_GT(json["updated"].get<std::string>(), "2020-01-02T00:00:00Z");
    EXPECT_EQ(json["title"], "Old");
    EXPECT_TRUE(json["settings"].is_object());
}

// The file is taken as a whole or not at all. created, title and updated must be present and well
// formed, and one wrong type inside settings or credits rejects the title as well. Absent or null
// settings, absent credits and unknown keys are accepted without a message.
TEST_F(StoreTest, ProjectFileReadsLenientlyAroundItsRequiredKeys) {
    struct Case {
        const char* what;
        const char* text;
        const char* title;  // nullptr: the file did not read
    };
    const Case cases[] = {
        {"no settings, no credits, extra key",
         R"({"created":"2020-01-01T00:00:00Z","title":"T","updated":"2020-01-01T00:00:00Z","extra":[1]})",
         "T"},
        {"null settings",
         R"({"created":"2020-01-01T00:00:00Z","settings":null,"title":"T","updated":"2020-01-01T00:00:00Z"})",
         "T"},
        {"created with fractions",
         R"({"created":"2020-01-01T00:00:00.5Z","title":"T","updated":"2020-01-01T00:00:00Z"})", nullptr},
        {"missing updated", R"({"created":"2020-01-01T00:00:00Z","title":"T"})", nullptr},
        {"wrong-typed setting",
         R"({"created":"2020-01-01T00:00:00Z","settings":{"captions":"on"},"title":"T","updated":"2020-01-01T00:00:00Z"})",
         nullptr},
        {"credit not text",
         R"({"created":"2020-01-01T00:00:00Z","credits":{"a":1},"title":"T","updated":"2020-01-01T00:00:00Z"})",
         nullptr},
        {"not JSON", "{title", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own project, p1 to p7, so none sees the file of an earlier case.
        const QString name = "p" + QString::number(++n);
        writeFile(projectDir(name) + "/project.json", c.text);
        ::testing::internal::CaptureStderr();
        ProjectStore store(name);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.title) {
            EXPECT_EQ(store.title(), c.title) << c.what;
            EXPECT_TRUE(store.settings() == VideoSettings()) << c.what;
            EXPECT_TRUE(err.empty()) << c.what;
        } else {
            EXPECT_EQ(store.title(), "Untitled video") << c.what;
            EXPECT_NE(err.find("project.json of " + name.toStdString()), std::string::npos) << c.what;
        }
    }
}

TEST_F(StoreTest, AProjectFileThatDoesNotReadIsKeptAsideBeforeTheNextSave) {
    // Just created is wrong here, as "yesterday" is no date, yet the title "My film" is not
    // rescued and the next save writes "Untitled video". The old bytes must therefore survive
    // unchanged under another name.
    const QByteArray broken = R"({"created":"yesterday","title":"My film","updated":"2020-01-01T00:00:00Z"})";
    writeFile(projectDir("p1") + "/project.json", broken);
    ::testing::internal::CaptureStderr();
    ProjectStore store("p1");
    EXPECT_FALSE(store.isPristine());  // the folder holds a file of the user's that did not read
    store.save();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kept it as project.json.unreadable-"), std::string::npos) << err;
    QStringList kept = QDir(store.dir()).entryList({"project.json.unreadable-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(store.dir() + "/" + kept[0]), broken);
    EXPECT_EQ(readJSON(store.projectFilePath())["title"], "Untitled video");
    // Only the first save sets the old file aside.
    store.save();
    EXPECT_EQ(QDir(store.dir()).entryList({"project.json.unreadable-*"}).size(), 1);
}

TEST_F(StoreTest, MediaListsInPlainNameOrderWithStatusFromTheAnalysis) {
    // Order goes by character code: "I" (73) comes before "a" (97), so IMG_0007.MOV is first
    // although an alphabet without regard to case would put it last. Its id is just "0007", while
    // the other two use their base names.
    for (const char* f : {"b.mov", "a.mov", "IMG_0007.MOV"}) writeFile(projectDir("p1") + "/media/" + f, "x");
    writeFile(projectDir("p1") + "/analysis.json", kAnalysis);
    ProjectStore store("p1");
    ASSERT_EQ(store.clips().size(), 3);
    EXPECT_EQ(store.clips()[0].id, "0007");
    EXPECT_EQ(store.clips()[0].file, projectDir("p1") + "/media/IMG_0007.MOV");
    EXPECT_EQ(store.clips()[1].id, "a");
    EXPECT_EQ(store.clips()[2].id, "b");
    EXPECT_EQ(store.clips()[0].status, ClipStatus::queued());
    EXPECT_EQ(store.clips()[1].status, ClipStatus::done());
    EXPECT_EQ(store.clips()[2].status, ClipStatus::queued());
    EXPECT_EQ(store.clips()[1].kind(), MediaKind::video);
    EXPECT_EQ(store.queuedClips().size(), 2);
}

TEST_F(StoreTest, AdoptsATitleFromTheFirstMessage) {
    // 42 characters are kept whole, while 43 are cut to 40 plus an ellipsis.
    const QString s42 = QString(42, 'x');
    const QString s43 = QString(43, 'y');
    // "é" as e + combining accent is one character; 43 of them are cut after 40.
    QString combining;
    // Each round adds two UTF-16 units, 86 in all, so the expected title takes left(80), which is
    // 40 characters. A cut counted in units would keep just 20 of the accented letters.
    for (int i = 0; i < 43; ++i) combining += QString::fromUtf8("e\xCC\x81");
    struct Case {
        QString text;
        QString title;
    };
    const Case cases[] = {
        {s42, s42},
        {s43, QString(40, 'y') + QString::fromUtf8("…")},
        {"  \n Beach day\t ", "Beach day"},
        {combining, combining.left(80) + QString::fromUtf8("…")},
    };
    int n = 0;
    for (const Case& c : cases) {
        ProjectStore store("p" + QString::number(++n));
        store.adoptTitle(c.text);
        EXPECT_EQ(store.title(), c.title) << c.text.toStdString();
        EXPECT_TRUE(QFileInfo::exists(store.projectFilePath()));
    }
    ProjectStore titled("p99");
    titled.setTitle("Mine");
    // A title that was already set wins over the message. The file holds "Mine" although this test
    // never calls save() itself.
    titled.adoptTitle("something else");
    EXPECT_EQ(titled.title(), "Mine");
    EXPECT_EQ(readJSON(titled.projectFilePath())["title"], "Mine");
}

TEST_F(StoreTest, SettersNotifyOnlyOnChange) {
    ProjectStore store("p1");
    QSignalSpy settings(&store, &ProjectStore::settingsChanged);
    QSignalSpy title(&store, &ProjectStore::titleChanged);
    QSignalSpy credits(&store, &ProjectStore::creditsChanged);
    store.setSettings(VideoSettings());
    store.setTitle("Untitled video");
    store.setCredits({});
    // Counts cannot be negative, so a zero sum means that none of the three signals was sent.
    EXPECT_EQ(settings.count() + title.count() + credits.count(), 0);
    VideoSettings s;
    // The beat plan makes s differ from the defaults. The second setSettings passes an equal value
    // and must stay silent.
    s.beatPlan = VideoSettings::BeatPlan::fromJSON(nlohmann::json{{"status", "draft"}});
    store.setSettings(s);
    store.setSettings(s);
    store.setTitle("T");
    store.setTitle("T");
    store.setCredits({{"a", "b"}});
    store.setCredits({{"a", "b"}});
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(title.count(), 1);
    EXPECT_EQ(credits.count(), 1);
}

TEST_F(StoreTest, AFailedSaveStillSendsTheMetaMessage) {
    ProjectStore store("p1");
    // A regular file cannot replace a directory of the same name, which makes the save fail
    // without relying on permissions or a full disk.
    QDir().mkpath(store.projectFilePath());  // a folder where the file should go
    store.setTitle("T");
    store.save();
    EXPECT_EQ(log.count("meta p1"), 1);
    EXPECT_TRUE(QFileInfo(store.projectFilePath()).isDir());
}

TEST_F(StoreTest, ANameThatIsNotOneFolderTouchesNoFile) {
    // Two of these names climb out of the root, one goes a level too deep, and "" and "." mean the
    // root itself. The store then has an empty dir(), and save() and writeEdit() must leave the
    // disk alone.
    for (const char* name : {"../outside", "a/b", "..", "", "."}) {
        ::testing::internal::CaptureStderr();
        ProjectStore store(name);
        store.save();
        store.writeEdit(nlohmann::json::object());
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(store.dir().isEmpty()) << name;
        EXPECT_FALSE(store.hasEdit()) << name;
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("outside")));
    EXPECT_EQ(entries(root), QStringList{});
}

TEST(ProjectStoreCoders, DatesUseWholeSecondsAndTheDecoderOnlyReadsThatForm) {
    // With 999 ms past the second, the whole-second form ends in :20Z, where rounding would give
    // :21Z. isoFormatter keeps the fraction and reads it back.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'700'000'000'999, Qt::UTC);
    EXPECT_EQ(ProjectStore::encoder.date(t), "2023-11-14T22:13:20Z");
    EXPECT_EQ(ProjectStore::isoFormatter.string(t), "2023-11-14T22:13:20.999Z");
    EXPECT_EQ(ProjectStore::decoder.date("2023-11-14T22:13:20Z"),
              QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    for (const char* bad : {"2023-11-14T22:13:20.999Z", "2023-11-14", "2023-11-14 22:13:20Z", ""})
        EXPECT_EQ(ProjectStore::decoder.date(bad), std::nullopt) << bad;
    EXPECT_EQ(ProjectStore::isoFormatter.date(u"2023-11-14T22:13:20.999Z"), t);
}
