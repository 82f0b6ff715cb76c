// The cut-by-words screen over an hour of speech (9,000 words over 40 clips): the time from opening it until
// the first frame that shows lines, then a scroll through the whole transcript, one step a frame, with the
// frame times of the offscreen window (a frame over 25 ms is one dropped at 60 frames a second).
#include "Kestrune/shell/KestruneApp.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "Kestrune/transcript/TranscriptScreen.h"
#include "bench/PrivateWorld.h"
#include "bench/app/BenchApp.h"
#include "bench/transcript/HourOfSpeech.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kestrune;

namespace {

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findNamed(child, name)) return found;
    return nullptr;
}

QObject* findObjectNamed(QObject* root, const QString& name) {
    if (root->objectName() == name) return root;
    return root->findChild<QObject*>(name);
}

bool waitUntil(const std::function<bool()>& condition, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

/// The processor time this thread has used, in ms: the work of a frame without the waits for the machine.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Frames {
    std::vector<double> ms;
    std::vector<double> work;
    void print(const char* what, double step) {
        std::sort(ms.begin(), ms.end());
        const auto over = [&](double limit) { return std::count_if(ms.begin(), ms.end(), [&](double t) { return t > limit; }); };
        std::printf("%s, %.0f px a frame: %zu frames, median %.1f ms, p95 %.1f ms, worst %.1f ms, %td over 16.7 ms, "
                    "%td over 25 ms (goal: none dropped at 60 fps)\n",
                    what, step, ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), over(1000.0 / 60),
                    over(1000.0 / 60 * 1.5));
        std::sort(work.begin(), work.end());
        const auto busy = std::count_if(work.begin(), work.end(), [](double t) { return t > 1000.0 / 60; });
        std::printf("  the work of a frame on the main thread (processor time): median %.1f ms, p95 %.1f ms, worst "
                    "%.1f ms, %td over 16.7 ms\n",
                    work[work.size() / 2], work[work.size() * 95 / 100], work.back(), busy);
    }
};

}  // namespace

int main(int argc, char** argv) {
    bench::PrivateWorld dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qapp(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QDir().mkpath(dir.filePath("projects"));
    setProjectsRootForTesting(dir.filePath("projects"));
    {
        ProjectStore store(QStringLiteral("p1"));
        store.setTitle(QStringLiteral("An hour of talk"));
        store.save();
        if (!bench::writeHourOfSpeech(store)) return 1;
    }
    UserDefaults defaults(dir.filePath("kestrune.conf"));
    defaults.setValue("onboarded", true);
    ProjectFolders folders(dir.filePath("projects"));
    KestruneApp app(bench::signedInApp(defaults, folders));
    QQmlApplicationEngine engine;
    QQuickWindow* window = bench::showWindow(app, engine);
    if (!window) return 1;
    app.openProject(QStringLiteral("p1"));
    QObject* loader = nullptr;
    if (!waitUntil([&] { return (loader = findObjectNamed(window, "transcriptLoader")) != nullptr; })) {
        std::fprintf(stderr, "the project screen did not open\n");
        return 1;
    }

    // Opened as the "Cut by the words" entry opens it: until the first frame that shows lines.
    QElapsedTimer opened;
    opened.start();
    QMetaObject::invokeMethod(loader, "open");
    QQuickItem* list = nullptr;
    qint64 firstLines = -1;
    const auto shown = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (firstLines >= 0) return;
        list = findNamed(window->contentItem(), "transcriptList");
        if (list && list->property("count").toInt() > 0 && findNamed(list, "line clip00:0")) firstLines = opened.elapsed();
    });
    if (!waitUntil([&] { return firstLines >= 0; })) {
        std::fprintf(stderr, "the transcript did not show\n");
        return 1;
    }
    QObject::disconnect(shown);
    std::printf("cut by the words opened on the hour until its first lines are drawn: %lld ms, %d rows\n", firstLines,
                list->property("count").toInt());

    // Scrolls from the top to the end and back, a step a frame, measuring each frame.
    const auto scroll = [&](double step, bool down) {
        Frames frames;
        QElapsedTimer frame;
        double cpu = threadMs();
        bool done = false;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            frames.ms.push_back(frame.nsecsElapsed() / 1e6);
            frame.restart();
            const double now = threadMs();
            frames.work.push_back(now - cpu);
            cpu = now;
            if (list->property(down ? "atYEnd" : "atYBeginning").toBool()) {
                done = true;
                return;
            }
            const double y = list->property("contentY").toDouble();
            const double origin = list->property("originY").toDouble();
            const double end = origin + list->property("contentHeight").toDouble() - list->height() +
                               list->property("bottomMargin").toDouble();
            const double top = origin - list->property("topMargin").toDouble();
            list->setProperty("contentY", down ? std::min(end, y + step) : std::max(top, y - step));
            window->update();
        });
        frame.start();
        window->update();
        // Waits in the event loop (not spinning), so that the processor time of a frame is its work.
        QEventLoop loop;
        const auto finished = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
            if (done) loop.quit();
        }, Qt::QueuedConnection);
        loop.exec();
        QObject::disconnect(finished);
        QObject::disconnect(connection);
        frames.ms.erase(frames.ms.begin());  // the frame before the first step
        frames.work.erase(frames.work.begin());
        frames.print(down ? "scroll down through the hour" : "scroll back up", step);
    };
    scroll(40, true);
    scroll(40, false);

    // A word cut on the screen (as Delete cuts the selection), until the frame that shows it: the plan,
    // warnings and sections recomputed, the rows on screen refreshed and drawn. Then Ctrl+Z.
    auto* screen = qobject_cast<TranscriptScreen*>(
        findObjectNamed(window, "transcriptSheet")->property("screen").value<QObject*>());
    if (!screen) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    std::vector<double> cuts;
    for (int n = 0; n < 30; ++n) {
        const int id = 3 + n * 2;  // words of the lines on screen
        QEventLoop loop;
        const auto swapped = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        screen->model().select(id);
        screen->model().setSelectionKept(false);
        loop.exec();
        cuts.push_back(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(swapped);
        screen->model().undo();
        QEventLoop settle;
        QTimer::singleShot(50, &settle, &QEventLoop::quit);
        settle.exec();
    }
    std::sort(cuts.begin(), cuts.end());
    std::printf("a word cut on the screen until the frame that shows it: median %.1f ms, worst %.1f ms (%zu cuts)\n",
                cuts[cuts.size() / 2], cuts.back(), cuts.size());
    setProjectsRootForTesting({});
    return 0;
}
