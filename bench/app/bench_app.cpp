// The app's figures: a start of the program (offscreen, signed in, 200 projects on disk) until the home
// screen has drawn its first frame, the memory then, and the projects browser's filter over 1,000 projects
// per keystroke.
#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/shell/KestruneApp.h"
#include "bench/PrivateWorld.h"
#include "bench/app/BenchApp.h"
#include "Kestrune/shell/RootModel.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace kestrune;

namespace {

// Takes the resident size from Linux's own status text, where it is given in kB: "VmRSS:   204800
// kB" loses its six-character label, is trimmed and cut at the space, and 204800 / 1024 gives 200.
// The result is 0 when the file can't be opened or has no such line.
double residentMegabytes() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Each store is given an id and no folder, so setProjectsRootForTesting has to come before the
// call.
void makeProjects(const QString& root, int count) {
    const QStringList words = {"Beach",     "Launch",  "Birthday", "Lisbon",
                               "Interview", "Cooking", "Teaser",   "Week"};
    for (int i = 0; i < count; ++i) {
        ProjectStore store(QStringLiteral("p%1").arg(i + 1));
        // The word pair repeats every 64 projects and the number keeps titles distinct: i = 123
        // takes words[3] and words[15 % 8], giving "Lisbon Week 123", which holds all that the
        // filter below types.
        store.setTitle(
            QStringLiteral("%1 %2 %3").arg(words[i % words.size()], words[(i / 8) % words.size()]).arg(i));
        store.save();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    bench::PrivateWorld dir;
    // Has to be set before QGuiApplication is constructed, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qapp(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // Start to the home screen's first frame with 200 projects.
    QDir().mkpath(dir.filePath("projects"));
    setProjectsRootForTesting(dir.filePath("projects"));
    makeProjects(dir.filePath("projects"), 200);
    UserDefaults defaults(dir.filePath("kestrune.conf"));
    defaults.setValue("onboarded", true);
    ProjectFolders folders(dir.filePath("projects"));
    const qint64 preparedAt = sinceStart.elapsed();

    // A second clock, so that the figure held against the goal leaves out making the projects.
    QElapsedTimer start;
    start.start();
    KestruneApp app(bench::signedInApp(defaults, folders));
    // Declared after `app`, so it is destroyed first and the QML objects go while the app still
    // exists.
    QQmlApplicationEngine engine;
    if (!app.load(engine)) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    window->resize(1280, 800);
    QEventLoop loop;
    // The first frame swapped ends exec() below.
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    window->show();
    loop.exec();
    const qint64 firstFrame = start.elapsed();
    std::printf(
        "start to the home screen's first frame, 200 projects: %lld ms (goal < 1000; process start to "
        "first frame %lld ms, of which %lld ms making the fixture projects)\n",
        firstFrame, sinceStart.elapsed(), preparedAt);
    // Read before the 1,000 projects are made, which would otherwise count.
    std::printf("memory then: %.0f MB resident (goal < 250)\n", residentMegabytes());
    std::printf("route: %s, videos listed: %d\n", qPrintable(app.root().route()), app.browser().shownCount());

    // The filter over 1,000 projects, one keystroke at a time.
    QTemporaryDir big;
    setProjectsRootForTesting(big.path());
    makeProjects(big.path(), 1000);
    UserDefaults bigDefaults(big.filePath("k.conf"));
    ProjectFolders bigFolders(big.path());
    ProjectLibrary::Environment libraryEnv;
    libraryEnv.arguments = QStringList{"kestrune"};
    libraryEnv.defaults = &bigDefaults;
    libraryEnv.folders = &bigFolders;
    // Works through pointers to `bigDefaults` and `bigFolders`, which are declared earlier and so
    // outlive it.
    ProjectLibrary library(std::move(libraryEnv));
    ProjectsBrowserModel browser(library, bigDefaults, &bigFolders);
    const QString typed = "lisbon week 1";
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
        for (int n = 1; n <= typed.size(); ++n) {
            QElapsedTimer keystroke;
            keystroke.start();
            // Only what setQuery does before returning is timed; no event loop runs here.
            browser.setQuery(typed.left(n));
            times.push_back(keystroke.nsecsElapsed() / 1e6);
        }
        // Untimed; each round starts unfiltered, and so does the count printed below.
        browser.setQuery({});
    }
    // Five rounds of 13 prefixes give 65 times: sorted, index 32 is the median and the last the
    // worst.
    std::sort(times.begin(), times.end());
    std::printf("filter over %d projects per keystroke: median %.2f ms, worst %.2f ms (goal < 16)\n",
                browser.visibleCount(), times[times.size() / 2], times.back());
    // Done while `big` still exists, as its folder is removed when main returns.
    setProjectsRootForTesting({});
    return 0;
}
