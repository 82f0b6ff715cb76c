#pragma once

#include "Kestrune/export/WorkPiP.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

namespace kestrune {

class Exporter;
class PhoneBridge;
class ProjectLibrary;

/// What the AI and the renderer are doing right now, for the keep-alive's status (and with it the hold
/// on idle sleep), the render queue's wait while the AI works, and the window's status line. It reads
/// the current project's chat, the render queue and the server link, and records when the link last
/// saw an assistant at work. Main thread.
class WorkStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY lineChanged)
    Q_PROPERTY(QString title READ title NOTIFY lineChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY lineChanged)
    Q_PROPERTY(double progress READ progress NOTIFY lineChanged)

public:
    struct Sources {
        ProjectLibrary* library = nullptr;  ///< required
        Exporter* renderer = nullptr;       ///< none: nothing renders
        WorkPiP* keepAlive = nullptr;       ///< the hand-off status; none: no hand-off
        std::function<QDateTime()> clock;   ///< default: the system clock
        QString deviceWord = QStringLiteral("computer");
    };

    static constexpr int activitySeconds = 120;  ///< an assistant's activity shows this long
    static constexpr int busySeconds = 30;       ///< and holds renders back this long

    explicit WorkStatus(Sources sources, QObject* parent = nullptr);

    void setServerLink(PhoneBridge* link);

    /// The status of the work going on, first match wins: the chat's turn, a render's progress, an outside
    /// assistant's recent activity, an open hand-off. Nothing when there is none.
    std::optional<WorkPiP::Status> status();
    /// True while the in-app agent runs a turn, or an outside assistant worked less than 30 s ago.
    bool aiBusy() const;

    void setRenderer(Exporter* renderer) { sources_.renderer = renderer; }
    void setKeepAlive(WorkPiP* keepAlive) { sources_.keepAlive = keepAlive; }
    /// Records an outside assistant's activity or tool call now (the link's signals do this).
    void noteActivity();

    bool active() const { return line_.has_value(); }
    QString title() const { return line_ ? line_->title : QString(); }
    QString detail() const { return line_ ? line_->detail : QString(); }
    double progress() const { return line_ && line_->progress ? *line_->progress : -1; }
    /// Reads the status afresh for the status line (every second while the window shows).
    Q_INVOKABLE void refresh();

signals:
    void lineChanged();

private:
    QDateTime now() const { return sources_.clock ? sources_.clock() : QDateTime::currentDateTimeUtc(); }
    bool chatWorking() const;

    Sources sources_;
    QPointer<PhoneBridge> link_;
    QDateTime lastActivity_;
    QDateTime outsideActivity_;
    std::optional<WorkPiP::Status> line_;
    QTimer ticker_;
};

}  // namespace kestrune
