#pragma once

// A test program's own world: a home, XDG folders, runtime folder and temporary folder of its own, made before
// the application object exists and removed when the program ends. Whatever the code under test finds
// through them (settings, projects, the single-instance socket, caches) is then the test's alone, and never
// that of a Kestro the same user runs on the machine, nor another test's.

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace kestrune::testing {

inline std::unique_ptr<QTemporaryDir> enterPrivateWorld() {
    // The GPU drivers' compiled-shader cache stays where it was: it holds nothing of ours, and tests that draw
    // start quicker from it.
    if (qEnvironmentVariableIsEmpty("MESA_SHADER_CACHE_DIR")) {
        QByteArray cache = qgetenv("XDG_CACHE_HOME");
        if (cache.isEmpty()) cache = qgetenv("HOME") + "/.cache";
        qputenv("MESA_SHADER_CACHE_DIR", cache + "/mesa_shader_cache");
    }
    auto world = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/kestrune-test-XXXXXX");
    if (!world->isValid()) return nullptr;
    const QString root = world->path();
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"HOME", "home"},           {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"},
    };
    for (const auto& f : folders) {
        const QString path = root + "/" + f.folder;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        qputenv(f.variable, QFile::encodeName(path));
    }
    return world;
}

}  // namespace kestrune::testing
