// A process that renders one project's latest edit and exits: the render queue's reliability tests end it with
// SIGKILL while it renders, or quit it the way the program quits (the event loop's quit, then the return from
// main) once the render is in its chunks.
// Usage: export_render_child <projects root> <project name> [quit]
#include <QCoro/QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) return 2;
    kestrune::setProjectsRootForTesting(QString::fromLocal8Bit(argv[1]));
    kestrune::ProjectStore store(QString::fromLocal8Bit(argv[2]));
    if (argc < 4 || qstrcmp(argv[3], "quit") != 0) {
        kestrune::Exporter queue;
        queue.loadVersions(store);
        QCoro::waitFor(queue.renderLatestTask(&store));
        return queue.error() ? 1 : 0;
    }
    // The program's own queue, kept for the life of the process as there; the child quits once a chunk is
    // being written, while the render still runs.
    kestrune::Exporter& queue = kestrune::Exporter::shared();
    queue.loadVersions(store);
    const QDir chunks(kestrune::VersionFiles::rendersDir(store.dir()) + QStringLiteral("/chunks"));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (chunks.entryList({QStringLiteral("*.part*")}, QDir::Files).isEmpty()) return;
        poll.stop();
        std::fputs("[child] quitting\n", stderr);
        std::fflush(stderr);
        QCoreApplication::quit();
    });
    poll.start(2);
    queue.renderLatestTask(&store);
    return app.exec();
}
