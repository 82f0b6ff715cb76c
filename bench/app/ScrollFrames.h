#pragma once

// The frame times of a scroll through a view of the app's window, as the app benchmarks measure them.
#include "bench/app/BenchApp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace kestrune::bench {

/// The calling thread's own processor time in ms: on a loaded machine a frame's wall time holds the time the
/// thread waited for a processor too.
inline double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/// The frames of one scroll, in ms, each list sorted from the fastest.
struct ScrollFrames {
    std::vector<double> wall;  // from one frame shown to the next
    std::vector<double> work;  // the window thread's own processor time in that while
    double leadWall = 0, leadWork = 0;  // the same, from the scroll's start to its first frame

    static double median(const std::vector<double>& times) { return times[times.size() / 2]; }
    static double p95(const std::vector<double>& times) { return times[times.size() * 95 / 100]; }
    static double worst(const std::vector<double>& times) { return times.back(); }
    /// How many took longer than `ms`.
    static std::ptrdiff_t over(const std::vector<double>& times, double ms) {
        return std::count_if(times.begin(), times.end(), [&](double t) { return t > ms; });
    }
};

/// Scrolls the flickable `view` of `window` 24 px a frame from where it is to `end()` (asked every frame, as a
/// view whose content grows moves its end), timing each frame, until it gets there or `timeoutMs` have passed.
inline ScrollFrames scrollFrames(QQuickWindow* window, QQuickItem* view, const std::function<double()>& end,
                                 int timeoutMs) {
    ScrollFrames frames;
    QElapsedTimer frame;
    frame.start();
    double frameWork = threadMs();
    bool done = false;
    bool started = false;
    const auto scroller = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        // The clocks start at the first frame, which makes the first step: until then the window was not
        // scrolling, and the work waiting in its event loop (a web engine's after loading its pages) is not
        // a frame's.
        const double now = threadMs();
        if (started) {
            frames.wall.push_back(frame.nsecsElapsed() / 1e6);
            frames.work.push_back(now - frameWork);
        } else {
            frames.leadWall = frame.nsecsElapsed() / 1e6;
            frames.leadWork = now - frameWork;
        }
        started = true;
        frame.restart();
        frameWork = now;
        const double last = end();
        const double y = view->property("contentY").toDouble();
        if (y >= last) {
            done = true;
            return;
        }
        view->setProperty("contentY", std::min(last, y + 24));
        window->update();
    });
    // Waits in the event loop, asleep between events (not spinning in it, as waitFor does), so that the processor
    // time of a frame is its work.
    QEventLoop loop;
    const auto finished = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (done) loop.quit();
    }, Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    window->update();
    loop.exec();
    QObject::disconnect(finished);
    QObject::disconnect(scroller);
    std::sort(frames.wall.begin(), frames.wall.end());
    std::sort(frames.work.begin(), frames.work.end());
    return frames;
}

}  // namespace kestrune::bench
