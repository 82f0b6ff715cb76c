#pragma once

// The end of a test program that holds an application: it quits as the program does, so that what still
// works on other threads when the last test ends (a render the test started, a preview) is told to stop and
// waited for on the application's quit, before the process tears down what those threads use.
#include <QCoreApplication>
#include <QTimer>

namespace kestrune::testing {

inline int quitAsTheProgramDoes(QCoreApplication& app, int result) {
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();  // emits aboutToQuit as it returns
    return result;
}

}  // namespace kestrune::testing
