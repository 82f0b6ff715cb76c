#pragma once

// Folders of a benchmark's own, so that another Kestro of the same user on the machine never meets it: home,
// settings, data, cache, runtime and temporary folders inside one temporary folder, set in the environment.
// Made before the application object, which reads them as it starts; removed with the benchmark.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <utility>

namespace kestrune::bench {

class PrivateWorld {
public:
    PrivateWorld() {
        const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                               {"XDG_CONFIG_HOME", "config"},
                                                               {"XDG_DATA_HOME", "data"},
                                                               {"XDG_CACHE_HOME", "cache"},
                                                               {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto& [variable, name] : folders) {
            const QString folder = dir_.filePath(QString::fromLatin1(name));
            QDir().mkpath(folder);
            QFile::setPermissions(folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qputenv(variable, folder.toUtf8());
        }
        // Last: the temporary folder itself was made under the caller's.
        const QString tmp = dir_.filePath("tmp");
        QDir().mkpath(tmp);
        qputenv("TMPDIR", tmp.toUtf8());
    }
    PrivateWorld(const PrivateWorld&) = delete;
    PrivateWorld& operator=(const PrivateWorld&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

}  // namespace kestrune::bench
