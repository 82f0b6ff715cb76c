// Entry of the graphics capture tests: GoogleTest inside a QApplication on the offscreen platform, with the
// kv scheme registered first and the web engine on software drawing without its sandbox (CI runs as root).
#include <gtest/gtest.h>

#include "tests/support/main/PrivateWorld.h"
#include "tests/support/main/QuitAsTheProgramDoes.h"

#include <QApplication>

#include "Kestrune/graphics/KVScheme.h"

// The sanitizer build's options for these tests (Chromium's sized deletes, its leaks at exit) are set where
// the tests are declared (tests/CMakeLists.txt) and in tests/sanitizers/lsan.supp.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-logging --log-level=3");
    const auto world = kestrune::testing::enterPrivateWorld();
    ::testing::InitGoogleTest(&argc, argv);
    kestrune::KVScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return kestrune::testing::quitAsTheProgramDoes(app, RUN_ALL_TESTS());
}
