// kestrune-capture: a capture worker process of the graphics capture (see CaptureWorker), started by a
// frame pump with the argument --capture-worker; it reads its work from standard input. It runs on the
// platform and with the web engine settings of the program that started it (their environment).
#include "Kestrune/graphics/CaptureProcess.h"
#include "Kestrune/graphics/CaptureWorker.h"
#include "Kestrune/graphics/KVScheme.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool worker = false;
    for (int i = 1; i < argc; ++i)
        if (kestrune::CaptureProcess::workerArgument() == QString::fromLocal8Bit(argv[i])) worker = true;
    if (!worker) {
        std::fprintf(stderr, "kestrune-capture: started by the program's graphics capture only\n");
        return 2;
    }
    kestrune::KVScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return kestrune::CaptureWorker::run();
}
