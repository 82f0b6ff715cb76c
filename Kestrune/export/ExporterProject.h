#pragma once

// Inside the render queue only: what a request keeps of its project while it runs.

#include <QMap>
#include <QPointer>

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/storage/ProjectStore.h"

namespace kestrune {

struct Exporter::Project {
    QString name;
    QString dir;
    VideoSettings settings;
    Media media;
    QPointer<ProjectStore> store;

    static Project of(ProjectStore& store) {
        Project p{store.name(), store.dir(), store.settings(), {}, &store};
        const QMap<QString, QString> files = store.clipFiles();
        for (auto it = files.begin(); it != files.end(); ++it)
            p.media[it.key().toStdString()] = std::filesystem::path(it.value().toStdString());
        return p;
    }
    QString renders() const { return VersionFiles::rendersDir(dir); }
};

}  // namespace kestrune
