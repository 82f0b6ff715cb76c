// Entry of the tests of screens that hold web views of their own (Explore's live caption preview): the
// web engine's Quick side set up before a widgets application on the offscreen platform, on software
// drawing without its sandbox (CI runs as root).
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/handedit/web/HandEditMedia.h"
#include "Kestrune/handedit/web/HandEditorSite.h"
#include "tests/support/main/PrivateWorld.h"
#include "tests/support/main/QuitAsTheProgramDoes.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-logging --log-level=3");
    const auto world = kestrune::testing::enterPrivateWorld();
    ::testing::InitGoogleTest(&argc, argv);
    kestrune::KVScheme::registerScheme();
    kestrune::HandEditMedia::registerSchemes();
    kestrune::HandEditorSite::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    return kestrune::testing::quitAsTheProgramDoes(app, RUN_ALL_TESTS());
}
