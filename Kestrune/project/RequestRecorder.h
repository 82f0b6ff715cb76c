#pragma once

#include "Kestrune/link/PhoneBridge.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kestrune {

class ProjectLibrary;
class VoiceRecorder;

/// The recorder that opens over any screen when the user's AI asks for voice lines through the server link
/// (the link's recording request): a voice recorder with the request's lines and note as its script. Its
/// answer spends the request: Cancel, or the sheet going away, imports nothing; Add moves the take into the
/// request's project (the open one when that project is gone) as "voice-<n>" and shows that video's
/// screen. A new request replaces the one shown, and the take of the old one is dropped. Main thread.
class RequestRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pending READ pending NOTIFY requestChanged)
    Q_PROPERTY(QObject* recorder READ recorder NOTIFY requestChanged)
    Q_PROPERTY(QStringList lines READ lines NOTIFY requestChanged)
    Q_PROPERTY(QString note READ note NOTIFY requestChanged)

public:
    explicit RequestRecorder(ProjectLibrary& library, QObject* parent = nullptr);
    ~RequestRecorder() override;

    /// The server link whose requests this follows (not owned); none: nothing is ever pending.
    void setLink(PhoneBridge* link);

    bool pending() const;
    /// The voice recorder of the pending request, or null.
    QObject* recorder() const;
    QStringList lines() const;
    QString note() const;

signals:
    void requestChanged();
    /// A take went into a project (for the views and tests): the project's folder name.
    void recordingImported(const QString& project);

private:
    void follow();
    void finished(const QUuid& request, const QString& path);
    QCoro::Task<> importTake(QString path, QString project);

    ProjectLibrary& library_;
    QPointer<PhoneBridge> link_;
    std::optional<PhoneBridge::RecordingRequest> shown_;
    QPointer<VoiceRecorder> recorder_;
};

}  // namespace kestrune
