// Entry of the graphics capture tests: GoogleTest inside a QApplication on the offscreen platform, with the
// kv scheme registered first and the web engine on software drawing without its sandbox (CI runs as root).
#include <gtest/gtest.h>

#include <QApplication>

#include "Kestrune/graphics/KVScheme.h"

// Chromium inside the web engine frees some objects through a base of another size (its own code, not
// built with the sanitizers); the address sanitizer would stop at the first of these.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

// What the web engine and the font library keep until the process ends (third-party code; see above).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-logging --log-level=3");
    ::testing::InitGoogleTest(&argc, argv);
    kestrune::KVScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
