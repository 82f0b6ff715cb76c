#pragma once

#include "Kestrune/storage/ShareInbox.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

namespace kestrune {

/// The share program's half of the hand-off with the app: what it offers (the projects the app published)
/// and how it leaves the shared files in the inbox. A hand-off is one new folder `inbox/<UUID>` with the
/// copied files, and last of all, written atomically, `manifest.json`; the app takes only folders whose
/// manifest reads. Everything here is plain file work and may run off the main thread.
class ShareHandOff {
public:
    /// What a shared file is to the app: "video", "photo", "recording", or empty when it is none of these
    /// (a folder, a document, a link to elsewhere, a URL that is not a local file).
    static QString kindOf(const QString& path);

    /// `projects.json` of the container, newest `updated` first (equal dates keep the file's order). Empty
    /// when the file is missing or unreadable, or when any element lacks a key or has a wrong type; an element
    /// whose name is not a plain file name (it would point out of the container) also empties the list.
    static QList<ShareInbox::Project> readProjects(const QString& container);
    /// The project's picture, `thumbs/<name>.jpg`; empty for a name that is not a plain file name.
    static QString thumbnail(const QString& container, const QString& name);
    /// The compact `manifest.json`: `created` in ISO-8601 UTC with whole seconds, `project` only when set.
    static QByteArray encodeManifest(const ShareInbox::Manifest& manifest);
    /// The name a shared file takes in `folder`: its own, else `<stem>-2.<ext>`, `-3` and so on. Leading dots
    /// are dropped (the app passes over hidden names) and `manifest.json` counts as taken.
    static QString uniqueName(const QString& folder, const QString& fileName);

    struct Result {
        bool complete = false;  ///< the folder holds the files and its manifest
        int copied = 0;
        QString folder;         ///< the hand-off's folder while complete; removed otherwise
        QString error;          ///< why nothing was handed off
    };

    /// Makes one hand-off of `files` (usable ones only, in order) for `project` (none: a new video).
    /// `progress` gets the count copied so far after each file. A file that can't be read is left out; a
    /// failed write (a full disk) or `cancelled` abandons the whole hand-off and removes its folder, as does
    /// a hand-off in which no file could be copied or whose manifest can't be written.
    static Result write(const QString& container, const QStringList& files, const std::optional<QString>& project,
                        const std::function<void(int)>& progress = {}, const std::atomic_bool* cancelled = nullptr);
};

}  // namespace kestrune
