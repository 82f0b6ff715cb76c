#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

/// What a media picker hands back: items picked from the Pictures and Videos folders, files from the file
/// dialog or a drop, a still from the camera, or a file the camera or the voice recorder wrote.
struct NewMedia {
    /// A file the program made, named "<prefix>-<n>" once it is in the project.
    struct Made {
        QString path;
        QString prefix;
    };

    QStringList picked;
    QStringList files;
    std::optional<QByteArray> photo;  ///< JPEG bytes
    std::optional<Made> made;

    bool empty() const { return picked.isEmpty() && files.isEmpty() && !photo && !made; }
};

}  // namespace kestrune
