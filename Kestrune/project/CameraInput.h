#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QMediaDevices;

namespace kestrune {

/// Whether this computer has a camera to take photos and movies with, following cameras that come and go
/// (Qt Multimedia's list of video inputs), and where a take is written before it moves into the project.
/// Main thread.
class CameraInput : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit CameraInput(QObject* parent = nullptr);
    ~CameraInput() override;

    bool available() const { return available_; }

    /// A new file path for a take in the program's private temporary folder: "camera-<uuid>.<extension>".
    Q_INVOKABLE static QString newTakeFile(const QString& extension);
    /// A path as a file URL, and a file URL's path (empty for any other URL).
    Q_INVOKABLE static QUrl urlOf(const QString& path) { return QUrl::fromLocalFile(path); }
    Q_INVOKABLE static QString pathOf(const QUrl& url) {
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }

signals:
    void availableChanged();

private:
    void update();

    QMediaDevices* devices_ = nullptr;
    bool available_ = false;
};

}  // namespace kestrune
