#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>

namespace kestrune {

/// What the app's players play for a media file. Qt's FFmpeg player shows HDR video as it is stored, so a
/// movie whose first video track is HDR (PQ or HLG) plays from a standard-range copy: tone-mapped to BT.709
/// by the media library's proxy maker at the movie's own size, kept in the user's cache folder under the
/// movie's path, size and modification time, and made in the background while the player waits. Everything
/// else plays as it is: standard-range movies, sounds, pictures, files whose tracks cannot be read, and
/// every HDR movie whose copy cannot be made.
///
/// Set `url` to the file; `playable` is empty while the source is being prepared (`preparing` true) and
/// then names what to play. A new `url` drops the earlier one's work: its copy stops once no player waits
/// for it.
class PlayerSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QUrl playable READ playable NOTIFY playableChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)

public:
    explicit PlayerSource(QObject* parent = nullptr);
    ~PlayerSource() override;

    QUrl url() const { return url_; }
    void setUrl(const QUrl& url);
    QUrl playable() const { return playable_; }
    bool preparing() const { return preparing_; }

    /// The folder of the standard-range copies: "kestrune/players" in the user's cache folder.
    static QString cacheFolder();
    /// Where the standard-range copy of `file` as it is now goes (its path, size and modification time
    /// name it); empty when the file cannot be read.
    static QString copyPath(const QString& file);
    /// The copies' bytes the folder keeps; beyond it the copies played longest ago are removed.
    static constexpr qint64 cacheLimit = 8LL * 1024 * 1024 * 1024;

    /// Removes the copies (".mp4" files) in `folder` played longest ago until they hold at most `limit`
    /// bytes; `keep` stays whatever its age.
    static void prune(const QString& folder, const QString& keep, qint64 limit = cacheLimit);

    /// The file to play for the media file at `path`, on any thread but the GUI's: the path itself, or its
    /// standard-range copy (made now when missing, which can take a while). Gives up making it, and gives
    /// the path, once `abandoned` is set.
    static QString playableFile(const QString& path, const std::shared_ptr<std::atomic<bool>>& abandoned);

signals:
    void urlChanged();
    void playableChanged();
    void preparingChanged();

private:
    void finish(const QUrl& playable);

    QUrl url_;
    QUrl playable_;
    bool preparing_ = false;
    quint64 generation_ = 0;
    std::shared_ptr<std::atomic<bool>> abandoned_;
};

}  // namespace kestrune
