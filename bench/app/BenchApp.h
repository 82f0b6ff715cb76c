#pragma once

// The app as the app benchmarks start it: on settings and folders of their own, signed in from a stored
// session, the services off.
#include "Kestrune/shell/KestruneApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>

namespace kestrune::bench {

inline KestruneApp::Environment signedInApp(UserDefaults& defaults, ProjectFolders& folders) {
    KestruneApp::Environment env;
    env.arguments = {"kestrune"};
    env.defaults = &defaults;
    env.folders = &folders;
    env.services = false;
    env.account.readSecret = [](const QString&) -> std::optional<QString> {
        return QStringLiteral("{\"uid\":\"u1\",\"refreshToken\":\"r\",\"email\":\"a@example.com\"}");
    };
    env.account.writeSecret = [](const QString&, const QString&) { return true; };
    env.account.removeSecret = [](const QString&) {};
    return env;
}

/// The app's window loaded into `engine` and shown at 1280x800; null when it could not be loaded.
inline QQuickWindow* showWindow(KestruneApp& app, QQmlApplicationEngine& engine) {
    if (!app.load(engine) || engine.rootObjects().isEmpty()) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return nullptr;
    window->resize(1280, 800);
    window->show();
    return window;
}

/// The first item named `name` at or below `item`, depth first; null when there is none.
inline QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

/// Runs the event loop until `condition` holds or `ms` have passed. Objects whose deletion was deferred are
/// deleted as the app's own event loop deletes them, once the events that asked for it are done: a bare
/// processEvents outside any running loop keeps them all until the next loop starts (a gallery the benchmark
/// left would go with the work of the next one measured).
inline void waitFor(const std::function<bool()>& condition, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace kestrune::bench
