// What the players play: HDR movies from a standard-range copy kept in the cache (made once per file as it
// is), everything else as it is; the stills of HDR movies read as standard range too.
#include "Kestrune/project/PlayerSource.h"
#include "Kestrune/project/ThumbnailProvider.h"
#include "KestruneCore/media/MediaProbe.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/core/MediaFixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <filesystem>

namespace kestrune {
namespace {

struct PlayerSourceTest : ::testing::Test {
    static inline std::unique_ptr<testing::MediaFixtures> fixtures;
    QTemporaryDir cache;

    static void SetUpTestSuite() { fixtures = std::make_unique<testing::MediaFixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }
    void SetUp() override { qputenv("XDG_CACHE_HOME", cache.path().toUtf8()); }

    /// What a source set to `file` settles on.
    static QString playableFor(const std::filesystem::path& file) {
        PlayerSource source;
        source.setUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        EXPECT_TRUE(waitUntil([&] { return !source.preparing(); }, std::chrono::seconds(60)));
        EXPECT_FALSE(source.playable().isEmpty());
        return source.playable().toLocalFile();
    }
    static QStringList copies() {
        return QDir(PlayerSource::cacheFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    static ino_t inode(const QString& path) {
        struct stat st {};
        return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(PlayerSourceTest, StandardRangeMoviesSoundsAndUnreadableFilesPlayAsTheyAre) {
    const std::filesystem::path files[] = {
        fixtures->clipWithStereoAudio(),
        fixtures->audioOnlyM4A(),
        fixtures->pcmWAV(),
        fixtures->randomBytes(),
        fixtures->emptyFile(),
        fixtures->truncatedClip(),
        fixtures->folder() / "missing.mov",
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(playableFor(file), QString::fromStdString(file.string()));
    }
    EXPECT_TRUE(copies().isEmpty());

    // A sound is known by its name: it is handed over at once, without waiting.
    PlayerSource sound;
    sound.setUrl(QUrl::fromLocalFile(QString::fromStdString(fixtures->audioOnlyM4A().string())));
    EXPECT_FALSE(sound.preparing());
    EXPECT_EQ(sound.playable().toLocalFile(), QString::fromStdString(fixtures->audioOnlyM4A().string()));
}

TEST_F(PlayerSourceTest, HDRMoviesPlayFromAStandardRangeCopyMadeOnce) {
    for (const auto& file : {fixtures->hdrPQClip(), fixtures->hdrHLGClip()}) {
        SCOPED_TRACE(file.filename().string());
        const QString source = QString::fromStdString(file.string());
        PlayerSource player;
        player.setUrl(QUrl::fromLocalFile(source));
        EXPECT_TRUE(player.preparing());
        EXPECT_TRUE(player.playable().isEmpty());  // nothing to play until the copy is known
        ASSERT_EVENTUALLY(!player.preparing());
        const QString copy = player.playable().toLocalFile();
        EXPECT_EQ(copy, PlayerSource::copyPath(source));
        EXPECT_EQ(QFileInfo(copy).absolutePath(), QDir(PlayerSource::cacheFolder()).absolutePath());
        const MediaInfo media = MediaProbe::probe(copy.toStdString()).media;
        EXPECT_FALSE(media.hdr);
        EXPECT_EQ(media.codec, "avc1");
        EXPECT_EQ(media.width, 320);
        EXPECT_EQ(media.height, 180);

        // Played again, the same copy is used as it is; no partial files are left.
        const ino_t made = inode(copy);
        EXPECT_EQ(playableFor(file), copy);
        EXPECT_EQ(inode(copy), made);
    }
    EXPECT_EQ(copies().size(), 2) << copies().join(", ").toStdString();
}

TEST_F(PlayerSourceTest, AChangedFileGetsANewCopy) {
    const QString file = QDir(cache.path()).filePath("phone.mov");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixtures->hdrPQClip().string()), file));
    const QString first = playableFor(file.toStdString());
    EXPECT_EQ(first, PlayerSource::copyPath(file));

    // The same path with another modification time (as a file replaced in place) is another movie.
    std::filesystem::last_write_time(
        file.toStdString(), std::filesystem::last_write_time(file.toStdString()) + std::chrono::seconds(5));
    EXPECT_NE(PlayerSource::copyPath(file), first);
    EXPECT_EQ(playableFor(file.toStdString()), PlayerSource::copyPath(file));
    EXPECT_TRUE(PlayerSource::copyPath(QDir(cache.path()).filePath("missing.mov")).isEmpty());
}

TEST_F(PlayerSourceTest, ANewFileReplacesOneStillBeingPrepared) {
    PlayerSource player;
    player.setUrl(QUrl::fromLocalFile(QString::fromStdString(fixtures->hdrPQClip().string())));
    const QUrl plain = QUrl::fromLocalFile(QString::fromStdString(fixtures->clipWithStereoAudio().string()));
    player.setUrl(plain);
    ASSERT_EVENTUALLY(!player.preparing());
    EXPECT_EQ(player.playable(), plain);
    // The abandoned copy's end, whenever it comes, changes nothing.
    const QUrl hdrAgain = QUrl::fromLocalFile(QString::fromStdString(fixtures->hdrHLGClip().string()));
    PlayerSource later;
    later.setUrl(hdrAgain);  // queued behind the abandoned one
    ASSERT_TRUE(waitUntil([&] { return !later.preparing(); }, std::chrono::seconds(60)));
    EXPECT_EQ(player.playable(), plain);

    // Emptied, the source plays nothing.
    player.setUrl(QUrl());
    EXPECT_TRUE(player.playable().isEmpty());
    EXPECT_FALSE(player.preparing());
}

TEST_F(PlayerSourceTest, TheCacheLetsGoOfTheCopiesPlayedLongestAgo) {
    const QDir folder(cache.path());
    const auto write = [&](const QString& name, int bytes, int hoursAgo) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'c'));
        file.close();
        std::filesystem::last_write_time(
            folder.filePath(name).toStdString(),
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
    };
    write("oldest.mp4", 400, 30);
    write("old.mp4", 400, 20);
    write("recent.mp4", 400, 10);
    write("new.mp4", 400, 40);          // just made, though its clock says otherwise
    write("notes.txt", 5000, 50);       // not a copy
    write("new.mp4.part-1", 5000, 50);  // a copy being made
    PlayerSource::prune(folder.path(), folder.filePath("new.mp4"), 900);
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
              (QStringList{"new.mp4", "new.mp4.part-1", "notes.txt", "recent.mp4"}));
    // Within the limit nothing goes.
    PlayerSource::prune(folder.path(), QString(), 800);
    EXPECT_EQ(folder.entryList({"*.mp4"}, QDir::Files, QDir::Name), (QStringList{"new.mp4", "recent.mp4"}));
}

// The stills of HDR movies are standard range: grey bands stay grey and mid grey stays mid grey, and they
// look as the standard-range copy that the player shows.
TEST_F(PlayerSourceTest, StillsOfHDRMoviesMatchTheirStandardRangeCopy) {
    for (const auto& file : {fixtures->pqGreyBandsClip(), fixtures->hlgGreyBandsClip()}) {
        SCOPED_TRACE(file.filename().string());
        const QString path = QString::fromStdString(file.string());
        const auto still = ThumbnailProvider::load(path, 360, 0.1);
        ASSERT_TRUE(still.has_value());
        const QString copy = playableFor(file);
        ASSERT_NE(copy, path);
        const auto copied = ThumbnailProvider::load(copy, 360, 0.1);
        ASSERT_TRUE(copied.has_value());
        ASSERT_EQ(still->size(), copied->size());
        const int band = still->width() / 4, y = still->height() / 2;
        int previous = -1;
        for (int i = 0; i < 4; ++i) {
            const QColor a = still->pixelColor(i * band + band / 2, y),
                         b = copied->pixelColor(i * band + band / 2, y);
            EXPECT_NEAR(a.red(), a.green(), 6) << i;
            EXPECT_NEAR(a.blue(), a.green(), 6) << i;
            EXPECT_NEAR(a.green(), b.green(), 8) << i;
            EXPECT_GE(a.green(), previous) << i;
            previous = a.green();
        }
        const int mid = still->pixelColor(band + band / 2, y).green();
        EXPECT_GT(mid, 80);
        EXPECT_LT(mid, 215);  // a mid grey, not the white a plain read of the PQ codes would give
    }
}

}  // namespace
}  // namespace kestrune
