// Files dragged onto the window as a file manager drops them (real drag and drop events on the offscreen
// window): on home they start a new video with the movies, pictures and sounds among them, on a video
// they are added to it; either way copied into the project, the originals left where they were.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/home/DropImport.h"
#include "Kestrune/storage/ProjectStore.h"
#include "tests/support/core/MediaFixtures.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>

using namespace kestrune;

namespace {

struct DropScreens : AppFixture {
    kestrune::testing::MediaFixtures media;

    /// Drags the files over the window to that point and lets go, as the desktop does.
    void dropFiles(QPoint at, const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
    }
    QUrl fileUrl(const std::filesystem::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    QUrl writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }
    QPoint centreOf(const QString& name) {
        QQuickItem* item = find(name);
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint() : QPoint();
    }
};

TEST_F(DropScreens, FilesDroppedOnHomeStartAVideoAndOnAVideoJoinIt) {
    signedInBefore();
    const QString beach = makeProject("Beach day");
    start();
    ASSERT_EVENTUALLY(route() == "home");
    const QStringList before = ProjectLibrary::projectNames();

    // A document alone is no footage: nothing happens.
    const QUrl pdf = writeFile("notes.pdf", "%PDF-1.4\n%\xe2\xe3\n1 0 obj<<>>endobj\n");
    const QPoint empty(1100, 700);  // home, away from the cards
    dropFiles(empty, {pdf});
    QCoreApplication::processEvents();
    EXPECT_EQ(route(), "home");
    EXPECT_EQ(ProjectLibrary::projectNames(), before);

    const QUrl movie = fileUrl(media.clipWithoutAudio());
    const QUrl sound = fileUrl(media.audioOnlyM4A());
    dropFiles(empty, {movie, pdf, sound, QUrl("https://example.com/clip.mp4")});
    ASSERT_EVENTUALLY(route() == "project");
    ProjectStore& made = app->library().current();
    EXPECT_FALSE(before.contains(made.name()));
    ASSERT_EVENTUALLY(made.clips().size() == 2);
    EXPECT_TRUE(made.clips()[0].file.startsWith(made.mediaDir()));
    EXPECT_TRUE(made.clips()[0].file.endsWith(".mp4"));
    EXPECT_TRUE(made.clips()[1].file.endsWith(".m4a"));
    EXPECT_TRUE(QFile::exists(made.clips()[0].file));
    EXPECT_TRUE(QFile::exists(movie.toLocalFile()));  // copied, not moved

    // On a video's card: that video opens and gets the file.
    app->goHome();
    ASSERT_EVENTUALLY(route() == "home");
    ASSERT_EVENTUALLY(find("videoCard-" + beach) && find("videoCard-" + beach)->isVisible());
    dropFiles(centreOf("videoCard-" + beach), {movie});
    ASSERT_EVENTUALLY(route() == "project");
    EXPECT_EQ(app->library().current().name(), beach);
    ASSERT_EVENTUALLY(app->library().current().clips().size() == 1);
}

TEST(DropImportRules, OnlyLocalMoviesPicturesAndSoundsCount) {
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    };
    const QUrl png = write("a.png", QByteArray::fromHex("89504e470d0a1a0a"));
    const QUrl text = write("b.txt", "hello");
    const QUrl wav = write("c.wav", "RIFF\0\0\0\0WAVE");
    QDir(dir.path()).mkdir("folder.mp4");
    const QUrl folder = QUrl::fromLocalFile(dir.filePath("folder.mp4"));
    const QUrl missing = QUrl::fromLocalFile(dir.filePath("gone.mp4"));
    EXPECT_EQ(DropImport::mediaFiles({text, png, folder, missing, QUrl("https://example.com/x.mp4"), wav}),
              (QStringList{png.toLocalFile(), wav.toLocalFile()}));
    EXPECT_FALSE(DropImport::accepts({QVariant(text), QVariant(folder)}));
    EXPECT_TRUE(DropImport::accepts({QVariant(text), QVariant(png)}));
}

}  // namespace
