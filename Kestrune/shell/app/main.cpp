// kestrune: the desktop program. One per user: a second start hands its arguments (a kestrune: link
// among them) to the first and exits.
#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/handedit/web/HandEditMedia.h"
#include "Kestrune/handedit/web/HandEditorSite.h"
#include "Kestrune/shell/KestruneApp.h"
#include "Kestrune/shell/SingleInstance.h"

#include <QApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <unistd.h>

int main(int argc, char** argv) {
    // The raw arguments first: the application object takes its own out of argv.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));

    QGuiApplication::setApplicationName(QStringLiteral("kestrune"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestro"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrune"));
    // The players use Qt Multimedia's FFmpeg backend (Debian's build also ships the GStreamer one).
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // The graphics capture's offscreen page views are web engine widgets: the kv scheme is registered and
    // contexts are shared before the application object exists, and that object is a widgets application.
    // A later start hands its arguments to the running program before it brings up anything of its own.
    const QString instanceSocket = kestrune::SingleInstance::defaultSocketPath();
    if (kestrune::SingleInstance::handOver(instanceSocket, arguments)) return 0;

    kestrune::KVScheme::registerScheme();
    kestrune::HandEditMedia::registerSchemes();
    kestrune::HandEditorSite::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The window's own web views (a caption style's live preview) need the engine's Quick side set up first.
    // The engine's sandbox cannot run for the root user, and the engine then refuses to start at all: as root
    // (containers, CI) it runs without it, as the engine itself asks.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The timeline editor's page is read by screen readers like the rest of the window: the engine shows web
    // content to the desktop's accessibility only when asked to.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);

    kestrune::SingleInstance instance(instanceSocket);
    if (!instance.listen()) {
        // Another start became the instance since the hand-over above (two "Open with" at once, each starting
        // the program): the arguments go to it once it listens, and this start ends.
        if (instance.heldElsewhere())
            for (int attempt = 0; attempt < 50; ++attempt) {
                if (instance.handOver(arguments)) return 0;
                ::usleep(100 * 1000);
            }
        qWarning("kestrune: couldn't take the single-instance socket; going on alone");
    }

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    kestrune::KestruneApp::Environment environment;
    environment.arguments = arguments;
    kestrune::KestruneApp kestro(std::move(environment));
    QObject::connect(&instance, &kestrune::SingleInstance::received, &kestro,
                     &kestrune::KestruneApp::handleArguments);

    QQmlApplicationEngine engine;
    if (!kestro.load(engine)) return 1;
    QObject::connect(&kestro, &kestrune::KestruneApp::raiseRequested, &engine, [&engine] {
        for (QObject* root : engine.rootObjects()) {
            if (auto* window = qobject_cast<QQuickWindow*>(root)) {
                window->show();
                window->raise();
                window->requestActivate();
            }
        }
    });
    return app.exec();
}
