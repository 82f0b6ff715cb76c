/*
 * Lets a test use callback-driven page views as if they were synchronous. `PageViews` builds one
 * profile from a scheme and opens all its views on it; `load` must succeed before `snap` is of
 * use. Both start the work and then spin the event loop in `waitUntil` until the callbacks have
 * reported.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWebEngineProfile>

#include <functional>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/ZFOverlay.h"

namespace kestrune::test {

/// Runs the event loop until `done` holds or `ms` pass; true when it held.
inline bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the time, so one that already holds returns true without
    // running any events.
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

/// A profile serving `html` and views of `size` loaded from it.
struct PageViews {
    QWebEngineProfile* profile;
    KVScheme* scheme;
    std::vector<std::unique_ptr<ZFOverlay>> views;

    PageViews(const QString& html, QSize size, int count = 1, KVScheme::FrameSource frames = {}) {
        scheme = new KVScheme(html, std::move(frames));
        profile = ZFOverlay::makeProfile(scheme);
        for (int i = 0; i < count; ++i) views.push_back(std::make_unique<ZFOverlay>(profile, size));
    }
    ~PageViews() {
        // The views go first, as their pages must not outlive the profile they were opened on.
        views.clear();
        delete profile;
    }
    /// Loads every view; the first error, or empty.
    QString load() {
        int left = static_cast<int>(views.size());
        QString error;
        for (auto& v : views)
            v->load([&](const QVariant&, const QString& e) {
                // Keeps the first error, but counts a failed view as finished too, so that one
                // failure does not hold up the wait.
                if (!e.isEmpty() && error.isEmpty()) error = e;
                --left;
            });
        if (!waitUntil([&] { return left == 0; }, 90000)) return "load timed out";
        return error;
    }
    QImage snap(int view, double t, QString* error = nullptr) {
        QImage out;
        bool done = false;
        views[view]->snapshot(t, {}, {}, [&](QImage p, QString e) {
            out = std::move(p);
            if (error) *error = e;
            done = true;
        });
        waitUntil([&] { return done; });
        return out;
    }
};

}  // namespace kestrune::test
