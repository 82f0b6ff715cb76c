/*
 * Exercises ProjectFolders, which sorts projects into named folders and keeps them in folders.json
 * under a root directory. The constructor loads the file without writing, later changes save it,
 * and tests build a second object on the same root to see what was really stored. Each test has
 * its own temporary root, and many compare raw bytes or delete the file first, so that its
 * reappearance reveals a save. The later tests cover the state behind the name card, the move menu
 * and the change signals.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "Kestrune/storage/ProjectFolders.h"

using kestrune::ProjectFolders;
using kestrune::ProjectSummary;
using Action = ProjectFolders::MoveMenuEntry::Action;

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with an empty root
// directory.
class ProjectFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Name order can depend on the locale, so the process-wide default is fixed here instead
        // of being taken from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    QString file() const { return root.filePath("folders.json"); }
    // A missing file and an empty one both give an empty array; tests that need to tell them apart
    // ask QFileInfo::exists.
    QByteArray fileBytes() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const {
        QFile f(file());
        // WriteOnly without Append truncates the file, so the bytes given become its whole
        // content.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Returns bare file names, so callers join them with root.filePath before opening or removing
    // anything.
    QStringList keptAside() const {
        return QDir(root.path()).entryList({"folders.json.unreadable-*"}, QDir::Files);
    }

    // Deletes the directory and everything in it when the fixture object is destroyed.
    QTemporaryDir root;
};

// The title is the same for each summary, so the tests tell rows apart by name alone.
ProjectSummary summary(const QString& name) {
    ProjectSummary s;
    s.name = name;
    s.title = "Untitled video";
    return s;
}

QStringList names(const QList<ProjectFolders::Folder>& folders) {
    QStringList out;
    for (const auto& f : folders) out << f.name;
    return out;
}

}  // namespace

TEST_F(ProjectFoldersTest, NoFileGivesEmptyStateAndWritesNothingUntilAChange) {
    ProjectFolders folders(root.path());
    EXPECT_TRUE(folders.folders().isEmpty());
    EXPECT_TRUE(folders.placement().isEmpty());
    EXPECT_EQ(folders.unfiled({summary("p1"), summary("p2")}).size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(file()));

    auto trips = folders.create("Trips");
    // Both create and move save on their own; no separate save call is needed before the bytes are
    // compared.
    folders.move("p1", trips.id);
    // One compact line, keys sorted: the folder's id before its name, folders before placement.
    EXPECT_EQ(fileBytes(), QByteArray(R"({"folders":[{"id":")") + trips.id.toUtf8() +
                               R"(","name":"Trips"}],"placement":{"p1":")" + trips.id.toUtf8() + R"("}})");

    ProjectFolders again(root.path());
    EXPECT_EQ(again.folders(), folders.folders());
    EXPECT_EQ(again.placement(), folders.placement());
    EXPECT_EQ(again.folderID("p1"), trips.id);
}

TEST_F(ProjectFoldersTest, FileRoundTripsNamesThatNeedEscaping) {
    ProjectFolders folders(root.path());
    auto f = folders.create("a/b \"quoted\" é 📁");
    folders.move("p2", f.id);
    folders.move("p10", f.id);
    // The slash and the quotes are checked in their escaped form, while the accent and the emoji
    // are checked through the reload below.
    EXPECT_TRUE(fileBytes().contains(R"(a\/b \"quoted\")"));
    ProjectFolders again(root.path());
    ASSERT_EQ(again.folders().size(), 1);
    EXPECT_EQ(again.folders()[0].name, f.name);
    EXPECT_EQ(again.placement().size(), 2);
}

TEST_F(ProjectFoldersTest, UndecodableFileLoadsEmptyAndIsKeptAsideAtTheNextSave) {
    // Several cases hold a perfectly good "Trips" folder beside a faulty part. The file is taken
    // whole or not at all, so that folder must not appear either.
    const QByteArray cases[] = {
        R"({"folders":[{"id":"f1-1","name":"Trips"}]})",                               // no placement
        R"({"folders":[{"id":"f1-1"}],"placement":{}})",                              // folder without name
        R"({"folders":[{"id":"f1-1","name":3}],"placement":{}})",                     // wrong type
        R"({"folders":[{"id":"f1-1","name":"Trips"}],"placement":{"p1":1}})",         // placement not text
        R"({"folders":[{"id":"f1-1","name":"Trips"}],"placement":["f1-1"]})",         // placement a list
        R"({"folders":[{"id":"f1-1","name":"Trips"}],"placement":"f1-1"})",           // placement a text
        R"({"folders":{},"placement":{}})",                                           // folders not an array
        "not json at all",
        "[]",
    };
    for (const QByteArray& bytes : cases) {
        // Removes the copy left by the previous case; otherwise the count of one below would fail
        // from the second case on.
        for (const QString& aside : keptAside()) QFile::remove(root.filePath(aside));
        writeFile(bytes);
        {
            ProjectFolders folders(root.path());
            EXPECT_TRUE(folders.folders().isEmpty()) << bytes.constData();
            EXPECT_TRUE(folders.placement().isEmpty()) << bytes.constData();
            // Loading never writes.
            EXPECT_EQ(fileBytes(), bytes);
            // The first change after loading triggers the save, and that save must move the
            // unreadable file away before writing.
            folders.create("New");
            // The old content survives beside the new file.
            ASSERT_EQ(keptAside().size(), 1) << bytes.constData();
            QFile aside(root.filePath(keptAside()[0]));
            ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
            EXPECT_EQ(aside.readAll(), bytes);
            EXPECT_TRUE(fileBytes().contains("\"New\"")) << bytes.constData();
            // Only the first save moves the old file aside.
            folders.create("Second");
            // By now folders.json is the object's own readable output, so there is nothing more to
            // keep aside.
            EXPECT_EQ(keptAside().size(), 1);
        }
        QFile::remove(file());
    }
}

TEST_F(ProjectFoldersTest, UndecodableFileIsKeptAsideRatherThanDeletedWhenTheStateStaysEmpty) {
    writeFile("{broken");
    ProjectFolders folders(root.path());
    folders.removeFromFolder("p1");  // a change that leaves nothing to store
    // An empty state is stored as no file at all, so folders.json is gone, yet its old content
    // must still exist under the other name.
    EXPECT_FALSE(QFileInfo::exists(file()));
    ASSERT_EQ(keptAside().size(), 1);
}

TEST_F(ProjectFoldersTest, PlacementOfAMissingFolderIsIgnoredAndDroppedAtTheNextSave) {
    // The file decodes correctly; only p2 points to a folder that is not listed. That is why it is
    // repaired quietly and no copy is kept aside at the end.
    writeFile(R"({"folders":[{"id":"f1-1","name":"Trips"}],"placement":{"p1":"f1-1","p2":"gone"}})");
    ProjectFolders folders(root.path());
    EXPECT_EQ(folders.placement().size(), 1);
    EXPECT_EQ(folders.folderID("p1"), "f1-1");
    EXPECT_FALSE(folders.folderID("p2"));
    // Not written back by loading.
    EXPECT_TRUE(fileBytes().contains("gone"));
    // Any change that saves will do here: the save writes the state in memory, from which the
    // entry for p2 has already been dropped.
    folders.create("Other");
    EXPECT_FALSE(fileBytes().contains("gone"));
    EXPECT_TRUE(keptAside().isEmpty());
}

TEST(ProjectFoldersNames, CleanName) {
    const QString hundred(100, QChar('x'));
    // A family emoji is one user-perceived character made of several code points.
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    QString families;
    // One family is three emoji of two UTF-16 units each plus two joiners, 8 units in all. A limit
    // of 80 counted with QString::size() would cut after 10 families, whereas the expected result
    // keeps 80.
    for (int i = 0; i < 85; ++i) families += family;
    QString eightyFamilies;
    for (int i = 0; i < 80; ++i) eightyFamilies += family;
    struct Case {
        QString in, out;
    };
    // Whitespace is trimmed at the ends only, so the double space in "a  b" stays. U+2028, the
    // line separator, counts as whitespace too. A name of exactly 80 characters passes unchanged.
    const Case cases[] = {
        {"   ", "Untitled folder"},
        {"", "Untitled folder"},
        {"\n\t \u2028", "Untitled folder"},
        {"  Trips \n", "Trips"},
        {"a  b", "a  b"},
        {hundred, QString(80, QChar('x'))},
        {QString(80, QChar('y')), QString(80, QChar('y'))},
        {families, eightyFamilies},
    };
    for (const auto& c : cases) EXPECT_EQ(ProjectFolders::cleanName(c.in), c.out) << c.in.toStdString();
}

TEST_F(ProjectFoldersTest, CreateCleansNamesAndAllowsDuplicates) {
    ProjectFolders folders(root.path());
    EXPECT_EQ(folders.create("   ").name, "Untitled folder");
    // Here size() does equal the number of characters, because each "n" is a single UTF-16 unit.
    EXPECT_EQ(folders.create(QString(100, 'n')).name.size(), 80);
    folders.create("Trips");
    folders.create("Trips");
    EXPECT_EQ(names(folders.folders()),
              (QStringList{"Untitled folder", QString(80, 'n'), "Trips", "Trips"}));
}

TEST_F(ProjectFoldersTest, IdsCountUpWithinARunAndDifferInTheSameMillisecond) {
    ProjectFolders folders(root.path());
    // The times taken before and after bracket the calls, so the time inside the ids can be
    // checked without a fixed clock.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // newID uses up a sequence number without adding a folder, so the folder created next gets
    // number 2.
    QString a = folders.newID();
    QString b = folders.create("B").id;
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QRegularExpression form("^f(\\d+)-(\\d+)$");
    auto ma = form.match(a), mb = form.match(b);
    ASSERT_TRUE(ma.hasMatch()) << a.toStdString();
    ASSERT_TRUE(mb.hasMatch()) << b.toStdString();
    EXPECT_EQ(ma.captured(2), "1");
    EXPECT_EQ(mb.captured(2), "2");
    EXPECT_GE(ma.captured(1).toLongLong(), before);
    EXPECT_LE(mb.captured(1).toLongLong(), after);
    // If both ids fall in the same millisecond, the suffixes -1 and -2 are what keeps them apart.
    EXPECT_NE(a, b);
    EXPECT_EQ(folders.sequence(), 2);
    // A new run starts the sequence again.
    ProjectFolders next(root.path());
    EXPECT_EQ(next.sequence(), 0);
}

TEST_F(ProjectFoldersTest, SortedFoldersUseFileBrowserOrderAndIdsForTies) {
    // The order of the file is chosen to mislead: "Clip 10" comes before "clip 2", and f5 before
    // f4. Plain text order would put "Clip 10" ahead of "clip 2", and a stable sort without the id
    // rule would leave f5 ahead of f4.
    writeFile(R"({"folders":[{"id":"f3","name":"Clip 10"},{"id":"f2","name":"clip 2"},)"
              R"({"id":"f1","name":"Clip 1"},{"id":"f5","name":"same"},{"id":"f4","name":"Same"}],"placement":{}})");
    ProjectFolders folders(root.path());
    auto sorted = folders.sortedFolders();
    // Digits compare as numbers, so 2 precedes 10, and case is ignored, so "clip 2" sits between
    // the two capitalised names.
    EXPECT_EQ(names(sorted), (QStringList{"Clip 1", "clip 2", "Clip 10", "Same", "same"}));
    EXPECT_EQ(sorted[3].id, "f4");
    // The stored order is untouched.
    EXPECT_EQ(folders.folders()[0].id, "f3");
}

TEST_F(ProjectFoldersTest, RenameAndDeleteKeepVideosAndDeleteTheFileWhenEmpty) {
    ProjectFolders folders(root.path());
    auto trips = folders.create("Trips");
    for (const char* p : {"p1", "p2", "p3"}) folders.move(p, trips.id);
    // Renaming cleans the name in the same way as creating does, so the outer spaces disappear.
    folders.rename(trips.id, "  Holidays ");
    EXPECT_EQ(folders.folders()[0].name, "Holidays");

    // An unknown id changes and saves nothing.
    QFile::remove(file());
    // With the file deleted just before, any save would bring it back, so its absence proves that
    // nothing was written.
    folders.rename("nope", "X");
    EXPECT_FALSE(QFileInfo::exists(file()));

    folders.deleteFolder(trips.id);
    EXPECT_TRUE(folders.folders().isEmpty());
    EXPECT_TRUE(folders.placement().isEmpty());
    // Deleting a folder only drops its placements; the three videos turn up as unfiled again.
    EXPECT_EQ(folders.unfiled({summary("p1"), summary("p2"), summary("p3")}).size(), 3u);
    EXPECT_FALSE(QFileInfo::exists(file()));
}

TEST_F(ProjectFoldersTest, MoveToAMissingFolderTakesTheVideoOut) {
    ProjectFolders folders(root.path());
    auto a = folders.create("A");
    folders.move("p1", a.id);
    // The id has the usual form but belongs to no folder. The video does not stay in A; it ends up
    // unfiled, as with std::nullopt below.
    folders.move("p1", QString("f0-99"));
    EXPECT_FALSE(folders.folderID("p1"));
    // The video is put back before each further way of taking it out, so each one starts from a
    // filed video.
    folders.move("p1", a.id);
    folders.move("p1", std::nullopt);
    EXPECT_FALSE(folders.folderID("p1"));
    folders.move("p1", a.id);
    folders.removeFromFolder("p1");
    EXPECT_TRUE(folders.placement().isEmpty());
}

TEST_F(ProjectFoldersTest, UnfiledKeepsOrderAndIncludesVideosOfMissingFolders) {
    writeFile(R"({"folders":[{"id":"f1","name":"A"}],"placement":{"p2":"f1"}})");
    ProjectFolders folders(root.path());
    // The result follows the order of the argument, p3 before p1, and not the order of names.
    auto rows = folders.unfiled({summary("p3"), summary("p2"), summary("p1")});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "p3");
    EXPECT_EQ(rows[1].name, "p1");
}

TEST_F(ProjectFoldersTest, PruneSavesOnlyWhenSomethingIsDropped) {
    ProjectFolders folders(root.path());
    auto a = folders.create("A");
    folders.move("p1", a.id);
    folders.move("p2", a.id);

    // The spy is attached after the setup moves, so it counts only what prune does.
    QSignalSpy placementSpy(&folders, &ProjectFolders::placementChanged);
    QFile::remove(file());
    // The argument lists the projects that still exist. Both placed videos are in it, and p9,
    // which was never placed, must be ignored without being added.
    folders.prune({"p1", "p2", "p9"});
    EXPECT_EQ(placementSpy.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(file()));

    // Now p2 is missing from the list, so its placement goes, with one signal and one save.
    folders.prune({"p1"});
    EXPECT_EQ(placementSpy.count(), 1);
    EXPECT_EQ(folders.placement().keys(), QStringList{"p1"});
    ProjectFolders again(root.path());
    EXPECT_EQ(again.placement().keys(), QStringList{"p1"});
}

TEST_F(ProjectFoldersTest, PromptFieldsOpenAndCloseTheNameCard) {
    ProjectFolders folders(root.path());
    auto a = folders.create("Trips");
    // A pending delete is set up first to show when beginRename clears it: not for an unknown id,
    // but for a real one.
    folders.setDeleting(a);

    folders.beginRename("missing");
    EXPECT_TRUE(folders.deleting());
    EXPECT_FALSE(folders.naming());

    folders.beginRename(a.id);
    EXPECT_FALSE(folders.deleting());
    EXPECT_EQ(folders.naming(), ProjectFolders::Naming::rename(a.id));
    // The draft starts with the current name, so committing it untouched leaves the folder as it
    // was and just closes the card.
    EXPECT_EQ(folders.draft(), "Trips");
    folders.commitNaming();
    EXPECT_EQ(folders.folders()[0].name, "Trips");
    EXPECT_FALSE(folders.naming());
    EXPECT_TRUE(folders.draft().isEmpty());

    folders.beginCreate();
    EXPECT_EQ(folders.naming(), ProjectFolders::Naming::create());
    // A blank draft is not refused; the name is cleaned on commit and becomes "Untitled folder".
    folders.setDraft("   ");
    folders.commitNaming();
    folders.commitNaming();  // a second commit for the same key press finds no card
    EXPECT_EQ(names(folders.folders()), (QStringList{"Trips", "Untitled folder"}));

    folders.beginCreate();
    folders.setDraft("Never");
    // Cancelling clears the draft as well, so "Never" cannot show up the next time a card opens.
    folders.cancelNaming();
    EXPECT_FALSE(folders.naming());
    EXPECT_TRUE(folders.draft().isEmpty());
    EXPECT_EQ(folders.folders().size(), 2);
}

TEST_F(ProjectFoldersTest, EqualAssignmentsNotifyNoObserver) {
    ProjectFolders folders(root.path());
    QSignalSpy draft(&folders, &ProjectFolders::draftChanged);
    QSignalSpy naming(&folders, &ProjectFolders::namingChanged);
    QSignalSpy deleting(&folders, &ProjectFolders::deletingChanged);
    // These three values equal the initial state, so none of the setters may emit a signal.
    folders.setDraft("");
    folders.setNaming(std::nullopt);
    folders.setDeleting(std::nullopt);
    folders.beginCreate();
    folders.beginCreate();
    EXPECT_EQ(draft.count(), 0);
    // Only the first beginCreate changes the value. The second assigns an equal one, and the draft
    // was empty throughout.
    EXPECT_EQ(naming.count(), 1);
    EXPECT_EQ(deleting.count(), 0);
}

TEST_F(ProjectFoldersTest, MoveMenu) {
    ProjectFolders folders(root.path());
    // With no folders at all there is nowhere to move to, so the only entry offers to make a
    // folder.
    auto menu = folders.moveMenu("p1");
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].action, Action::newFolder);
    EXPECT_EQ(menu[0].label, "New folder");
    // This opens the name card but creates no folder yet; that would take a commit.
    folders.perform("p1", menu[0]);
    EXPECT_EQ(folders.naming(), ProjectFolders::Naming::create());
    folders.cancelNaming();

    auto only = folders.create("Only");
    folders.move("p1", only.id);
    menu = folders.moveMenu("p1");
    // The folder that already holds the video is left out, and as it is the only one, just the
    // removal remains.
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].action, Action::removeFromFolder);
    EXPECT_EQ(menu[0].label, "Remove from folder");

    auto zoo = folders.create("Zoo");
    folders.create("Beach");
    folders.move("p1", zoo.id);
    menu = folders.moveMenu("p1");
    // Removal comes first, then the other folders in sorted order: Beach before Only, although
    // Only was created earlier. Zoo holds the video and is left out.
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].action, Action::removeFromFolder);
    EXPECT_EQ(menu[1].label, "Beach");
    EXPECT_EQ(menu[2].label, "Only");
    folders.perform("p1", menu[2]);
    EXPECT_EQ(folders.folderID("p1"), only.id);

    // A video in no folder: every folder, no "Remove from folder".
    menu = folders.moveMenu("p2");
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].label, "Beach");
}

TEST_F(ProjectFoldersTest, ClearForEraseEmptiesMemoryWithoutSaving) {
    ProjectFolders folders(root.path());
    auto a = folders.create("A");
    folders.move("p1", a.id);
    const QByteArray before = fileBytes();
    QSignalSpy spy(&folders, &ProjectFolders::foldersChanged);
    // Empties the object and notifies, but must not go through the normal save, which would have
    // removed the file for an empty state.
    folders.clearForErase();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(folders.folders().isEmpty());
    EXPECT_TRUE(folders.placement().isEmpty());
    EXPECT_EQ(fileBytes(), before);
}
