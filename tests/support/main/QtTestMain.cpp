// Entry of the app's test executables: GoogleTest inside a QGuiApplication, so that tests can run event
// loops, timers, sockets and QML on the offscreen platform.
#include <gtest/gtest.h>

#include "tests/support/main/PrivateWorld.h"
#include "tests/support/main/QuitAsTheProgramDoes.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto world = kestrune::testing::enterPrivateWorld();
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kestrune::testing::quitAsTheProgramDoes(app, RUN_ALL_TESTS());
}
