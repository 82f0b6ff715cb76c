/*
 * Checks how a title becomes a file name in the photo library, worked out from the title and the
 * movie's path alone, and then saves one real file twice to see that the second copy lands beside
 * the first.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Kestrune/export/PhotoLibrary.h"

using namespace kestrune;

TEST(PhotoLibraryName, TheGivenNameWithTheMoviesExtensionOrElseTheMoviesOwnName) {
    const struct {
        const char* name;
        const char* saved;
    } cases[] = {
        {"Beach day v2", "Beach day v2.mp4"},
        {"  Beach   day v2 ", "Beach day v2.mp4"},
        {"", "edit-17.mp4"},
        {"   ", "edit-17.mp4"},
        // A title can't reach another folder, hide the file or break the name.
        {"../../etc/passwd", "etc passwd.mp4"},
        {"a/b\\c", "a b c.mp4"},
        {"...", "edit-17.mp4"},
        {".hidden", "hidden.mp4"},
        {"line\nbreak", "line break.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhotoLibrary::savedName("/renders/edit-17.mp4", QString::fromUtf8(c.name)), QString::fromUtf8(c.saved))
            << c.name;
    // The limit counts UTF-8 bytes, not characters: 300 times é is 600 bytes, and 204 leaves 200
    // for the title beside the four of ".mp4".
    EXPECT_LE(PhotoLibrary::savedName("/r/a.mp4", QString(300, u'é')).toUtf8().size(), 204);
}

TEST(PhotoLibraryName, ASecondSaveUnderTheSameNameGetsANumberAndReplacesNothing) {
    QTemporaryDir videos, renders;
    ASSERT_TRUE(videos.isValid() && renders.isValid());
    PhotoLibrary::setFolderForTesting(videos.path());
    const QString movie = renders.filePath("edit-1.mp4");
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("movie");
    file.close();
    EXPECT_EQ(QCoro::waitFor(PhotoLibrary::saveVideoToPhotos(movie, "Beach day v1")), videos.filePath("Beach day v1.mp4"));
    EXPECT_EQ(QCoro::waitFor(PhotoLibrary::saveVideoToPhotos(movie, "Beach day v1")),
              videos.filePath("Beach day v1 2.mp4"));
    EXPECT_EQ(QDir(videos.path()).entryList(QDir::Files).size(), 2);
    // The folder is set for the whole process, so the setting is cleared before the temporary
    // folder is deleted at the end of the test.
    PhotoLibrary::setFolderForTesting({});
}
