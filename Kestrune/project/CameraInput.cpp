/*
 * Tracks whether the system lists a video input and names files for new takes. The constructor
 * connects to the device list's change signal and then runs update() once, so the first state is
 * read without waiting for a change.
 */
#include "Kestrune/project/CameraInput.h"

#include "Kestrune/storage/FileOps.h"

#include <QCameraDevice>
#include <QDir>
#include <QMediaDevices>
#include <QUuid>

namespace kestrune {

CameraInput::CameraInput(QObject* parent) : QObject(parent), devices_(new QMediaDevices(this)) {
    connect(devices_, &QMediaDevices::videoInputsChanged, this, &CameraInput::update);
    update();
}

CameraInput::~CameraInput() = default;

void CameraInput::update() {
    const bool available = !QMediaDevices::videoInputs().isEmpty();
    if (available == available_) return;
    available_ = available;
    emit availableChanged();
}

QString CameraInput::newTakeFile(const QString& extension) {
    const QString folder = FileOps::privateTempDir();
    if (folder.isEmpty()) return {};
    QString safe = extension;
    // Without slashes and dots the extension can't add a folder or a second suffix: ".mp4" becomes
    // "mp4".
    safe.remove(QChar('/')).remove(QChar('.'));
    return QDir(folder).filePath(QStringLiteral("camera-") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces) + QChar('.') + safe);
}

}  // namespace kestrune
