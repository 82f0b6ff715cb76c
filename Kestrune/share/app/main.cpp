// kestrune-share: what a file manager's "Open with" or a browser's download starts with the files to give
// Kestro. It shows what came, the projects to add them to, copies them into the app's inbox and wakes the
// app (starting it when it isn't running).
#include "Kestrune/share/ShareModel.h"
#include "KestruneCore/platform/DataFolder.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>

namespace {

/// The interface font from the program's data; the desktop's own when it is missing.
QString interfaceFont() {
    for (const char* file : {"fonts/Inter.var.ttf", "fonts/Inter.ttf"}) {
        const QString path = QString::fromStdString(kestrune::DataFolder::file(file).string());
        if (!QFile::exists(path)) continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(path));
        if (!families.isEmpty()) return families.first();
    }
    return QGuiApplication::font().family();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication::setApplicationName(QStringLiteral("kestrune-share"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestro"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrune-share"));
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QStringList shared = app.arguments();
    shared.removeFirst();
    kestrune::ShareModel model(shared, kestrune::ShareInbox::containerURL());
    QObject::connect(&model, &kestrune::ShareModel::finished, &app, [] { QCoreApplication::quit(); });

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("share"), &model);
    engine.rootContext()->setContextProperty(QStringLiteral("interfaceFont"), interfaceFont());
    engine.load(QUrl(QStringLiteral("qrc:/qml/share/ShareView.qml")));
    if (engine.rootObjects().isEmpty()) return 2;
    return app.exec();
}
