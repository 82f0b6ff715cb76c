#pragma once

// The whole app on the offscreen platform for the screens' tests: its own folders (settings, data,
// projects), the stand-in identity service, secrets in memory, the browser recorded, the services off;
// and helpers that find controls by objectName and drive them with real clicks and keys.
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/catalogs/VideoStyleCatalog.h"
#include "Kestrune/shell/KestruneApp.h"
#include "Kestrune/shell/RootModel.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/app/StandInSignIn.h"
#include "server/IdentityRoutes.h"

#include <QCoroTask>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include "tests/support/WaitUntil.h"

namespace kestrune {

struct AppFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeServer http;
    IdentityRoutes identity{http};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectFolders> folders;
    kestrune::testing::StandInSignIn signIns;
    std::unique_ptr<KestruneApp> app;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
    /// Whether the app's server link starts (with the services off) against `http`.
    bool serverLink = false;
    /// The app's local connection; none: one of its own on a free port.
    LocalConnection* localConnection = nullptr;
    /// The bus of the desktop portal the app asks for the light or dark preference; none: it asks none.
    QString desktopBus;

    void SetUp() override {
        ASSERT_TRUE(http.start());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
        QDir().mkpath(dir.filePath("projects"));
        setProjectsRootForTesting(dir.filePath("projects"));
        defaults = std::make_unique<UserDefaults>(dir.filePath("kestrune.conf"));
        defaults->setValue("connectorURL", http.baseUrl());
        folders = std::make_unique<ProjectFolders>(dir.filePath("projects"));
        // The app's caption catalog asks this test's server and keeps its cache here.
        CaptionCatalog::shared().reload({defaults.get(), dir.filePath("cache/caption-styles.json")});
        VideoStyleCatalog::shared().reload({defaults.get(), dir.filePath("cache/video-styles.json")});
    }

    /// Hides the window before the test ends: the scene graph lets go of the pictures' textures when the
    /// window hides, before it goes.
    void hideWindow() {
        if (!window) return;
        window->releaseResources();
        window->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        engine.reset();
        app.reset();
        setProjectsRootForTesting({});
    }

    /// Starts the app with these launch arguments and shows its window at the given size (an empty size:
    /// the one the app gives it).
    void start(QStringList arguments = {}, QSize size = {1280, 800}) {
        KestruneApp::Environment env;
        env.arguments = QStringList{"kestrune"} + arguments;
        env.defaults = defaults.get();
        env.folders = folders.get();
        env.services = false;
        env.serverLink = serverLink;
        env.localConnection = localConnection;
        env.desktopBus = desktopBus;
        env.account = signIns.environment(nullptr);  // the app gives the account its settings
        app = std::make_unique<KestruneApp>(std::move(env));
        engine = std::make_unique<QQmlApplicationEngine>();
        ASSERT_TRUE(app->load(*engine));
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        if (!size.isEmpty()) window->resize(size);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    /// Signs in before the app starts (a stored session), as a returning user would be.
    void signedInBefore(const QString& email = "ann@example.com", bool onboarded = true) {
        Account account(signIns.environment(defaults.get()));
        ASSERT_TRUE(kestrune::testing::StandInSignIn::signIn(account, email));
        defaults->setValue("onboarded", onboarded);
    }

    /// Makes a project with that title (and a clip count of its own, through its title alone).
    QString makeProject(const QString& title) {
        const int n = int(ProjectLibrary::projectNames().size()) + 1;
        const QString name = QStringLiteral("p%1").arg(1000 + n);
        ProjectStore store(name);
        store.setTitle(title);
        store.save();
        return name;
    }

    /// The visible-tree item of that objectName (popups included: they live in the window's overlay),
    /// else any item of the QObject tree.
    QQuickItem* find(const QString& name) const {
        QQuickItem* root = window->contentItem();
        while (root->parentItem()) root = root->parentItem();
        if (QQuickItem* item = findIn(root, name)) return item;
        for (QObject* o : window->findChildren<QObject*>(name))
            if (auto* item = qobject_cast<QQuickItem*>(o)) return item;
        return nullptr;
    }
    /// Any object of that objectName (popups, menus and dialogs are objects, not items).
    QObject* findObject(const QString& name) const {
        QQuickItem* root = window->contentItem();
        while (root->parentItem()) root = root->parentItem();
        QList<QObject*> queue{root, window};
        QSet<QObject*> seen;  // an item is often both a child and a child item: each is looked at once
        while (!queue.isEmpty()) {
            QObject* o = queue.takeFirst();
            if (seen.contains(o)) continue;
            seen.insert(o);
            if (o->objectName() == name) return o;
            queue.append(o->children());
            if (auto* item = qobject_cast<QQuickItem*>(o))
                for (QQuickItem* child : item->childItems()) queue.append(child);
        }
        return nullptr;
    }
    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (!item) return nullptr;
        if (item->objectName() == name) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findIn(child, name)) return found;
        return nullptr;
    }

    QString route() const { return app->root().route(); }

    /// Scrolls the flickables that hold the item until it is inside them, as a person would scroll.
    static void scrollTo(QQuickItem* item) {
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable")) continue;
            auto* content = p->property("contentItem").value<QQuickItem*>();
            if (!content) continue;
            const QPointF at = item->mapToItem(content, QPointF(0, 0));
            const qreal y = p->property("contentY").toReal();
            if (at.y() >= y && at.y() + item->height() <= y + p->height()) continue;
            const qreal most = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
            p->setProperty("contentY", std::clamp<qreal>(at.y() - p->height() / 3, 0, most));
        }
    }

    /// Waits until the control is shown and has held still for a while: sheets slide in and layouts
    /// settle over several frames (far apart on a loaded machine), so that a click lands where the control
    /// stays. Returns its centre in the window.
    QPoint settled(QQuickItem* item) {
        scrollTo(item);
        QCoreApplication::processEvents();
        QRectF last(-1, -1, 0, 0);
        QElapsedTimer stillFor;
        stillFor.start();
        EXPECT_EVENTUALLY([&] {
            scrollTo(item);
            const QRectF now(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height()));
            if (now != last) {
                last = now;
                stillFor.restart();
            }
            return stillFor.elapsed() >= 200;
        }());
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        ASSERT_EVENTUALLY(item->isVisible() && item->isEnabled());
        QTest::mouseClick(window, Qt::LeftButton, {}, settled(item));
    }
    void click(const QString& name) {
        QQuickItem* item = nullptr;
        ASSERT_EVENTUALLY((item = find(name)) != nullptr);
        click(item);
    }
    void rightClick(const QString& name) {
        QQuickItem* item = nullptr;
        ASSERT_EVENTUALLY((item = find(name)) != nullptr && item->isVisible());
        QTest::mouseClick(window, Qt::RightButton, {}, settled(item));
    }
    /// Clicks the field and types into it.
    void type(const QString& field, const QString& text) {
        click(field);
        ASSERT_EVENTUALLY(find(field)->hasActiveFocus());
        keys(text);
    }
    /// Clicks the field, selects what it holds and types over it.
    void replace(const QString& field, const QString& text) {
        click(field);
        ASSERT_EVENTUALLY(find(field)->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty()) QTest::keyClick(window, Qt::Key_Backspace);
        keys(text);
    }
    /// Waits until no picture of the window is loading, and a moment more. Thumbnails are read on Qt's
    /// picture thread, and an answer that finds the window gone is memory Qt never frees; a test that ends
    /// on a screen of thumbnails lets the last answers come first.
    void settlePictures() {
        const auto loading = [this] {
            QQuickItem* root = window->contentItem();
            while (root->parentItem()) root = root->parentItem();
            QList<QQuickItem*> queue{root};
            while (!queue.isEmpty()) {
                QQuickItem* item = queue.takeFirst();
                if (item->inherits("QQuickImageBase") && item->property("status").toInt() == 2) return true;
                queue.append(item->childItems());
            }
            return false;
        };
        ASSERT_EVENTUALLY(!loading());
        waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    }
    /// Taps through the first run's story, beat by beat, until the tour shows.
    void passStory() {
        ASSERT_EVENTUALLY(find("storyStage") && find("storyStage")->isEnabled());
        for (int i = 0; i < 8 && find("storyStage")->isEnabled(); ++i) click("storyBody");
        ASSERT_EVENTUALLY(find("tourStage")->isEnabled());
    }
    /// Types the text into whatever has the keyboard focus, one key at a time.
    void keys(const QString& text) {
        for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
    }
};

}  // namespace kestrune
