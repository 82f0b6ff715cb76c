#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kestrune {

/// What a drop of files and folders brings into a video. A dropped file is taken as it is (the import
/// decides what it can use); a dropped folder brings the movies, pictures and sounds inside it and inside
/// its subfolders, by their content type, in the order a file browser lists them. Hidden entries are passed
/// over and links to folders are not followed (a folder that holds itself would never end). Addresses that
/// are not local files are skipped. Reads the disk: call it off the GUI thread.
struct DroppedFiles {
    /// The most files one drop brings in; a folder with more brings the first ones.
    static constexpr qsizetype limit = 500;

    QStringList files;               ///< absolute paths, in the order dropped
    QStringList foldersWithoutMedia;  ///< the names of dropped folders that held nothing to add
    QStringList foldersCut;           ///< the names of dropped folders whose media went past the limit

    static DroppedFiles collect(const QList<QUrl>& urls, qsizetype most = limit);
};

}  // namespace kestrune
