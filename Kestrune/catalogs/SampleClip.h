#pragma once

#include <QObject>
#include <QUrl>

namespace kestrune {

class SampleClips;

/// One view's sample clip: `url` is the clip's address, `file` its local copy once there (empty until then
/// and when it cannot be had). A new address keeps the old clip until the new one's copy is there (or has
/// failed, which leaves none); the same address changes nothing. The copies come from SampleClips::shared()
/// unless given others.
class SampleClip : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QUrl file READ file NOTIFY fileChanged)

public:
    explicit SampleClip(QObject* parent = nullptr);

    QUrl url() const { return url_; }
    void setUrl(const QUrl& url);
    QUrl file() const { return file_; }
    /// For tests: the copies to take the clip from (before `url` is set).
    void setClips(SampleClips* clips);

signals:
    void urlChanged();
    void fileChanged();

private:
    void setFile(const QUrl& file);

    SampleClips* clips_ = nullptr;
    QUrl url_;
    QUrl file_;
};

}  // namespace kestrune
