/*
 * Checks the prompts for naming, renaming and deleting project folders and the menu that moves a
 * project into one, first on the model alone and then through the QML components. The model holds
 * the state of the open prompt and the draft text, and passes confirmed changes on to
 * ProjectFolders, where the tests look for the result. The component tests load small QML texts in
 * a harness, send real key presses and clicks, and compare the model, the folders and the items'
 * properties. Several of them end by requiring that the QML gave no warnings.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "Kestrune/storage/FolderPromptsModel.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "Kestrune/shell/Theme.h"

using kestrune::FolderPromptsModel;
using kestrune::ProjectFolders;

namespace {

/// The folder of the storage QML components in the source tree (this file's own path may be relative to a
/// build folder that ccache chose, so the build names the tree).
QString qmlFolder() {
    const QDir dir(QStringLiteral(KESTRUNE_SOURCE_DIR "/resources/qml/storage"));
    // An empty path means the component is not in the expected place, which the component test
    // checks before loading anything.
    return QFileInfo::exists(dir.filePath("FolderPrompts.qml")) ? dir.path() : QString();
}

class FolderPromptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        kestrune::setProjectsRootForTesting(root.path());
        folders = std::make_unique<ProjectFolders>(root.path());
        // The model is given a function for the project names, not a list, so projects removed
        // from the disk during a test can be noticed. It also refers to the folders, which are
        // declared before it and so outlive it.
        model = std::make_unique<FolderPromptsModel>(*folders, [] { return kestrune::projectNames(); });
    }
    void TearDown() override { kestrune::setProjectsRootForTesting({}); }

    void makeProject(const QString& name) { ASSERT_TRUE(QDir(root.path()).mkpath(name)); }

    QTemporaryDir root;
    std::unique_ptr<ProjectFolders> folders;
    std::unique_ptr<FolderPromptsModel> model;
};

}  // namespace

TEST_F(FolderPromptsTest, NameCardTextsFollowTheKindOfCard) {
    EXPECT_FALSE(model->namingOpen());
    model->beginCreate();
    EXPECT_TRUE(model->namingOpen());
    EXPECT_EQ(model->cardTitle(), "New folder");
    EXPECT_EQ(model->cardSubtitle(), "Videos stay where they are until you move them in.");
    EXPECT_EQ(model->confirmLabel(), "Create");
    EXPECT_EQ(model->placeholder(), "Folder name");
    // Opening the card asks for the field's focus, so a user can type at once.
    EXPECT_TRUE(model->nameFocused());

    model->cancel();
    auto trips = folders->create("Trips");
    // The rename is addressed by the folder's id, so it does not depend on the name being changed.
    model->beginRename(trips.id);
    EXPECT_EQ(model->cardTitle(), "Rename folder");
    EXPECT_EQ(model->cardSubtitle(), "The videos in it stay in this folder.");
    EXPECT_EQ(model->confirmLabel(), "Save");
    // Return without typing keeps the folder's own name.
    EXPECT_EQ(model->draft(), "Trips");
    model->commit();
    EXPECT_EQ(folders->folders()[0].name, "Trips");
    EXPECT_FALSE(model->namingOpen());
}

TEST_F(FolderPromptsTest, ConfirmingAClearedFieldMakesAnUntitledFolderOnce) {
    model->beginCreate();
    // Typing and then clearing ends with an empty draft, and the folder gets the default name, not
    // the text typed before.
    model->setDraft("Something");
    model->setDraft("");
    model->commit();
    // The first commit closes the card, and a commit with no card open does nothing, so one key
    // press cannot make two folders.
    model->commit();  // the field's submission and the Return shortcut of one key press
    ASSERT_EQ(folders->folders().size(), 1);
    EXPECT_EQ(folders->folders()[0].name, "Untitled folder");
}

TEST_F(FolderPromptsTest, CancellingLeavesNoChangeAndAnEmptyField) {
    model->beginCreate();
    model->setDraft("Half typed");
    model->cancel();
    EXPECT_FALSE(model->namingOpen());
    EXPECT_TRUE(folders->folders().isEmpty());
    // The cancelled text must not turn up in the next card.
    model->beginCreate();
    EXPECT_TRUE(model->draft().isEmpty());
}

TEST_F(FolderPromptsTest, DeleteConfirmation) {
    // With no folder chosen for deletion, the title falls back to general words; once one is
    // chosen, it carries the folder's name.
    EXPECT_EQ(model->deleteTitle(), "Delete this folder?");
    EXPECT_EQ(model->deleteMessage(), "The videos in it stay in My projects, outside the folder.");
    EXPECT_EQ(model->deleteActionLabel(), "Delete folder");

    auto trips = folders->create("Trips");
    // Neither project has a folder on the disk: placing one does not ask whether it exists.
    folders->move("p1", trips.id);
    folders->move("p2", trips.id);
    model->beginCreate();
    model->beginDelete(trips.id);
    EXPECT_FALSE(model->namingOpen());  // the two prompts never show together
    EXPECT_TRUE(model->deleteOpen());
    EXPECT_EQ(model->deleteTitle(), "Delete Trips?");

    model->dismissDelete();
    EXPECT_FALSE(model->deleteOpen());
    EXPECT_EQ(folders->folders().size(), 1);

    model->beginDelete(trips.id);
    model->confirmDelete();
    EXPECT_FALSE(model->deleteOpen());
    EXPECT_TRUE(folders->folders().isEmpty());
    // Deleting the folder also removes the placements of p1 and p2, so no project points to a
    // folder that is gone.
    EXPECT_TRUE(folders->placement().isEmpty());
    // Confirming with no dialog open does nothing.
    model->confirmDelete();
}

TEST_F(FolderPromptsTest, AppearingDropsPlacementsOfProjectsDeletedOutside) {
    makeProject("p1");
    makeProject("p2");
    auto a = folders->create("A");
    folders->move("p1", a.id);
    folders->move("p2", a.id);
    // Removed behind the model's back, so the placement of p2 is stale until appeared() compares
    // it with the projects there are.
    ASSERT_TRUE(QDir(root.filePath("p2")).removeRecursively());
    model->appeared();
    EXPECT_EQ(folders->placement().keys(), QStringList{"p1"});
    // The clean-up must reach the saved file as well, or the stale entry would be back at the next
    // start.
    QFile file(folders->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("p2"));
}

TEST_F(FolderPromptsTest, MoveMenuEntriesForQML) {
    // Without folders, the menu still offers one entry, for making the first.
    QVariantList menu = model->moveMenu("p1");
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu[0].toMap()["label"].toString(), "New folder");
    EXPECT_EQ(menu[0].toMap()["action"].toString(), "new");

    auto a = folders->create("Alpha");
    folders->create("Beta");
    menu = model->moveMenu("p1");
    ASSERT_EQ(menu.size(), 2);
    // Entries are chosen by their position in the current menu. Position 0 is Alpha here, since p1
    // is in no folder yet.
    model->activateMoveEntry("p1", 0);
    EXPECT_EQ(folders->folderID("p1"), a.id);
    menu = model->moveMenu("p1");
    ASSERT_EQ(menu.size(), 2);
    // Once p1 is in Alpha, that folder is no longer offered, and the first entry takes the project
    // out instead.
    EXPECT_EQ(menu[0].toMap()["action"].toString(), "remove");
    EXPECT_EQ(menu[1].toMap()["label"].toString(), "Beta");
    // Positions past the end or below zero are ignored and leave the placement alone.
    model->activateMoveEntry("p1", 7);
    model->activateMoveEntry("p1", -1);
    EXPECT_EQ(folders->folderID("p1"), a.id);
    // The same position 0 that put p1 into Alpha now takes it out, so a position counts only for
    // the menu as it stands.
    model->activateMoveEntry("p1", 0);
    EXPECT_FALSE(folders->folderID("p1"));
}

// MARK: - The QML components

namespace {

// Loads a piece of QML against the given model and collects the engine's warnings and the
// component's errors in one list. It owns what it loads, while the model stays the caller's.
class QMLHarness {
public:
    explicit QMLHarness(QObject* model) {
        // The components use the app's look (menus among them): the real theme, on defaults of their own.
        static const bool themed = [] {
            // These are static because the type registration lasts as long as the process and
            // keeps a pointer to the theme. They are destroyed in reverse order, so the theme goes
            // before its defaults, and the defaults before their folder.
            static QTemporaryDir folder;
            static kestrune::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
            static kestrune::Theme theme(defaults, QStringLiteral("Inter"));
            qmlRegisterSingletonInstance("Kestrune", 1, 0, "Theme", &theme);
            return true;
        }();
        (void)themed;
        engine.setOutputWarningsToStandardError(true);
        // Problems that appear while the QML runs, such as a failed binding, do not stop it. They
        // are gathered here so that a test can fail on them.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const auto& e : list) warnings << e.toString();
        });
        // The QML texts in the tests reach the model by this name.
        engine.rootContext()->setContextProperty("promptsModel", model);
    }

    QObject* load(const QByteArray& body) {
        // The imports are put in front of the body, so a test writes just the element it needs.
        // The storage folder is imported by its URL, which makes its components known by their
        // file names.
        const QByteArray text = "import QtQuick\nimport QtQuick.Controls\nimport \"" +
                                QUrl::fromLocalFile(qmlFolder()).toString().toUtf8() + "\"\n" + body;
        component = std::make_unique<QQmlComponent>(&engine);
        // The URL gives the text a place in the storage folder for resolving relative paths; the
        // text itself comes from memory, not from a file of that name.
        component->setData(text, QUrl::fromLocalFile(qmlFolder() + "/harness.qml"));
        // Loading again destroys the object from the call before, so an earlier returned pointer
        // must not be used after that.
        object.reset(component->create());
        if (!object)
            for (const auto& e : component->errors()) warnings << e.toString();
        return object.get();
    }

    // Members are destroyed from the last to the first, so the object goes before its component,
    // and both before the engine.
    QQmlEngine engine;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QObject> object;
    QStringList warnings;
};

// Sends one key click per character to the window, which passes it on to the item with the focus.
// So the field must have the focus before this is called.
void typeText(QWindow* window, const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
}

// The item's middle in scene coordinates, which are what a click sent to its window expects.
QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

}  // namespace

TEST_F(FolderPromptsTest, PromptsComponentLoadsAndDrivesTheModel) {
    ASSERT_FALSE(qmlFolder().isEmpty());
    makeProject("p1");
    auto trips = folders->create("Trips");
    folders->move("p1", trips.id);
    // This project has no folder on the disk. Its placement is there to be cleaned up when the
    // component appears.
    folders->move("gone", trips.id);

    QMLHarness qml(model.get());
    auto* window = qobject_cast<QQuickWindow*>(qml.load(
        "Window { width: 800; height: 600; visible: true\n FolderPrompts { model: promptsModel } }"));
    ASSERT_NE(window, nullptr) << qml.warnings.join("\n").toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Appearing pruned the placement of the missing project.
    EXPECT_EQ(folders->placement().keys(), QStringList{"p1"});

    auto* layer = window->findChild<QQuickItem*>("folder-name-layer");
    auto* field = window->findChild<QQuickItem*>("folder-name-field");
    auto* confirm = window->findChild<QQuickItem*>("folder-name-confirm");
    auto* scrim = window->findChild<QQuickItem*>("folder-name-scrim");
    auto* card = window->findChild<QQuickItem*>("folder-name-card");
    // The items are found by object name, so renaming one in the QML ends the test here and not in
    // a null pointer further down.
    ASSERT_TRUE(layer && field && confirm && scrim && card);
    EXPECT_FALSE(layer->isVisible());
    EXPECT_EQ(card->width(), 340);

    // Rename: the field shows the current name and has the focus; typing edits the draft.
    model->beginRename(trips.id);
    QCoreApplication::processEvents();
    EXPECT_TRUE(layer->isVisible());
    EXPECT_EQ(field->property("text").toString(), "Trips");
    // An item has active focus only in an active window, and activation takes a moment, hence the
    // short wait.
    window->requestActivate();
    QTest::qWait(20);
    EXPECT_TRUE(field->hasActiveFocus());
    // Moves the cursor behind the existing name, so the typed text is added to Trips whatever was
    // selected or wherever the cursor stood.
    QTest::keyClick(window, Qt::Key_End);
    typeText(window, " 2024");
    EXPECT_EQ(model->draft(), "Trips 2024");
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(model->namingOpen());
    EXPECT_EQ(folders->folders()[0].name, "Trips 2024");

    // A tap on the scrim, outside the card, cancels.
    model->beginCreate();
    QCoreApplication::processEvents();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(model->namingOpen());
    // Still the one renamed folder: the cancelled card made none.
    EXPECT_EQ(folders->folders().size(), 1);

    // Escape cancels too.
    model->beginCreate();
    QCoreApplication::processEvents();
    QTest::qWait(20);
    typeText(window, "X");
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(model->namingOpen());
    EXPECT_TRUE(model->draft().isEmpty());

    // The confirm button with an empty field makes "Untitled folder".
    model->beginCreate();
    QCoreApplication::processEvents();
    QTest::qWait(20);
    EXPECT_EQ(confirm->property("text").toString(), "Create");
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(confirm));
    EXPECT_FALSE(model->namingOpen());
    ASSERT_EQ(folders->folders().size(), 2);
    // New folders go to the end of the list, so the renamed one keeps position 0.
    EXPECT_EQ(folders->folders()[1].name, "Untitled folder");

    // The delete dialog opens with the model and its destructive button deletes.
    model->beginDelete(trips.id);
    // Gives the dialog time to open before its properties are read and its button is clicked.
    QTest::qWait(50);
    auto* dialog = window->findChild<QObject*>("folder-delete-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(dialog->property("title").toString(), "Delete Trips 2024?");
    auto* remove = window->findChild<QQuickItem*>("folder-delete-confirm");
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(remove));
    QTest::qWait(50);
    EXPECT_FALSE(model->deleteOpen());
    // Trips 2024 is gone and Untitled folder is left; the last part of the test works on that one.
    EXPECT_EQ(folders->folders().size(), 1);
    EXPECT_FALSE(folders->folderID("p1"));

    // Dismissing by Escape closes the prompt in the model, and the dialog opens again next time.
    model->beginDelete(folders->folders()[0].id);
    QTest::qWait(50);
    EXPECT_TRUE(dialog->property("visible").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::qWait(50);
    EXPECT_FALSE(model->deleteOpen());
    EXPECT_EQ(folders->folders().size(), 1);
    // The Escape closed the dialog from its own side. Opening it again shows that it still follows
    // the model after that.
    model->beginDelete(folders->folders()[0].id);
    QTest::qWait(50);
    EXPECT_TRUE(dialog->property("visible").toBool());

    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join("\n").toStdString();
}

TEST_F(FolderPromptsTest, MoveMenuComponentLoadsWithTheModelsEntries) {
    auto a = folders->create("Alpha");
    folders->create("Beta");
    // With p1 in Alpha, the menu has the entry that takes it out and the one for Beta, which gives
    // the count of two below.
    folders->move("p1", a.id);
    QMLHarness qml(model.get());
    QObject* menu = qml.load("FolderMoveMenu { model: promptsModel; project: \"p1\" }");
    ASSERT_NE(menu, nullptr) << qml.warnings.join("\n").toStdString();
    EXPECT_EQ(menu->property("title").toString(), "Move to Folder");
    QCoreApplication::processEvents();
    EXPECT_EQ(menu->property("count").toInt(), 2);
    // A folder made while the menu is loaded must appear in it without loading it again, so the
    // count goes from two to three.
    folders->create("Gamma");
    QCoreApplication::processEvents();
    EXPECT_EQ(menu->property("count").toInt(), 3);
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join("\n").toStdString();
}
