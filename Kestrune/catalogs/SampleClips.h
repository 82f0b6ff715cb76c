#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

namespace kestrune {

/// The local copies of the styles' sample clips, so that the players only ever open local files (Qt's
/// FFmpeg player opens a network address on the window's thread and freezes it meanwhile). Each clip is
/// fetched once over HTTP(S) into "kestrune/caption-previews" in the user's cache folder, named by a hash
/// of its address (a new version of a clip comes under a new address, so it gets a new file), and kept for
/// later runs. Only a whole answer with status 200 of at most `maxBytes` (or the limit given) is kept; every
/// failure leaves no file, and the next ask tries again. One fetch per address at a time. Main thread.
class SampleClips : public QObject {
    Q_OBJECT
public:
    /// The largest clip kept: a sample is a few seconds long.
    static constexpr qint64 maxBytes = 32LL * 1024 * 1024;

    /// `network`: none, one of its own. `limit`: the largest clip kept.
    explicit SampleClips(QNetworkAccessManager* network = nullptr, qint64 limit = maxBytes,
                         QObject* parent = nullptr);
    ~SampleClips() override;

    /// The app's copies.
    static SampleClips& shared();

    /// The folder of the copies.
    static QString folder();
    /// Where the copy of the clip at `url` goes.
    static QString fileFor(const QUrl& url);

    /// The copy of the clip at `url` when it is there, else empty.
    QString cached(const QUrl& url) const;
    /// Fetches the clip unless it is cached or on its way; `fetched` follows. Addresses that are not
    /// http or https end at once as failed.
    void fetch(const QUrl& url);

signals:
    /// The fetch of `url` has ended: `file` is its copy, empty when it failed.
    void fetched(const QUrl& url, const QString& file);

private:
    struct Fetch {
        QPointer<QNetworkReply> reply;
        QSaveFile* file = nullptr;
        bool failed = false;
    };
    void end(const QUrl& url, bool ok);

    QNetworkAccessManager* network_ = nullptr;
    qint64 limit_ = maxBytes;
    QHash<QUrl, Fetch> fetches_;
};

}  // namespace kestrune
