// A process that renders one project's latest edit and exits: the render queue's reliability test ends
// it with SIGKILL while it renders. Usage: export_render_child <projects root> <project name>
#include <QCoro/QCoroTask>
#include <QGuiApplication>

#include "Kestrune/export/Exporter.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) return 2;
    kestrune::setProjectsRootForTesting(QString::fromLocal8Bit(argv[1]));
    kestrune::ProjectStore store(QString::fromLocal8Bit(argv[2]));
    kestrune::Exporter queue;
    queue.loadVersions(store);
    QCoro::waitFor(queue.renderLatestTask(&store));
    return queue.error() ? 1 : 0;
}
