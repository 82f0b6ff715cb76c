#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace kestrune {

/// The user's library of saved movies: a `Kestro` folder in the XDG Videos folder. Saving copies a movie
/// there (never moves it; the source stays where it is), under the name it is given or else its own file
/// name, or "<name> 2.mp4", "<name> 3.mp4", … when that is taken, so that nothing saved earlier is ever
/// replaced.
namespace PhotoLibrary {

/// The folder saved movies go to.
QString folder();
/// Makes `folder()` answer `path` from now on (tests); empty restores the default.
void setFolderForTesting(const QString& path);

/// Copies the movie into the folder on a worker thread; returns the saved file's path. Throws RenderError
/// with a sentence for the user when the movie can't be read or the copy fails (a full disk among them);
/// nothing is left behind then. `name` is the saved file's name without its extension ("Beach day v2");
/// characters a file name can't hold become spaces, and an empty or unusable name keeps the movie's own.
QCoro::Task<QString> saveVideoToPhotos(QString movie, QString name = {});
/// The file name `saveVideoToPhotos` saves a movie under before a taken name gets its number.
QString savedName(const QString& movie, const QString& name);

}  // namespace PhotoLibrary

}  // namespace kestrune
