#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrune {

/// The folder of My Style's sample videos: the user's finished videos (posted reels, exports) from which
/// their own assistant reads their editing style. Flat, one file per sample under its own file name; beside
/// a sample that was transcribed lies its transcript cache, "<file name>.kv-transcript.json". Holds only its
/// folder; every call works on the file system directly, from any thread.
class MyStyleFolder {
public:
    /// A sample video: its file name (the id the assistant sees and gives back), the name without its
    /// extension, and its size in bytes (0 when it can't be read).
    struct Sample {
        QString id;
        QString name;
        std::int64_t bytes = 0;
        bool operator==(const Sample&) const = default;
    };

    /// The one failure of My Style's files: something that is not a finished video.
    class Failure : public std::runtime_error {
    public:
        enum class Kind { notAVideo };
        Failure() : std::runtime_error(text().toStdString()) {}
        Kind kind() const { return Kind::notAVideo; }
        static QString text() {
            return QStringLiteral("My Style takes a finished video (a posted reel or an export).");
        }
    };

    /// `MyStyle/samples` in the program's data folder ($XDG_DATA_HOME/kestrune).
    MyStyleFolder();
    explicit MyStyleFolder(QString root) : root_(std::move(root)) {}

    const QString& root() const { return root_; }
    /// The program's My Style folder, `MyStyle` in its data folder, read from the environment now.
    static QString defaultStyleFolder();

    /// mov, mp4, m4v and qt, in any letter case.
    static const QStringList& videoExtensions();
    static bool isVideo(const QString& path);

    /// The sample videos, by file name as a file browser sorts them (case-insensitive, numbers by value).
    /// Never fails: a missing or unreadable folder lists as empty. Only regular files, no links, no hidden
    /// ones.
    std::vector<Sample> samples() const;
    /// Copies the video in (the source stays) under a free name; `Failure` for a file that is not a
    /// video, std::runtime_error when the folder can't be made or the copy fails.
    Sample add(const QString& source) const;
    /// Deletes the sample named by the id's last path component and its transcript cache. An id that
    /// names no video does nothing; std::runtime_error when the sample itself can't be deleted.
    void remove(const QString& id) const;
    /// The path of the sample video the id's last path component names, or none: only an existing
    /// regular file (not a link) with a video extension counts, so "", "." and ".." and the caches name
    /// nothing.
    std::optional<QString> url(const QString& id) const;
    /// The transcript cache of a sample (by its file name).
    QString transcriptCache(const QString& fileName) const;

    /// The name itself when no file in `folder` has it, else "<stem> <n>.<ext>" for the first free n
    /// from 2 ("clip.mov" → "clip 2.mov"; "take 2.mov" → "take 2 2.mov").
    static QString uniqueName(const QString& fileName, const QString& folder);
    /// The last path component as the id's reader sees it: split on '/', empty parts at the end dropped.
    static QString lastComponent(const QString& id);

private:
    QString root_;
};

}  // namespace kestrune
