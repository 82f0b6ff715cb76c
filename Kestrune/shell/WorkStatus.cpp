/*
 * Reduces several sources of activity to one status line. Signals from the server link stamp two
 * times: `lastActivity_` for what is displayed and `outsideActivity_` for what makes `aiBusy`
 * true. A one-second timer calls `refresh`, which recomputes the status and signals only a
 * difference; the timer is also what lets an activity line expire, since no event marks its end.
 */
#include "Kestrune/shell/WorkStatus.h"

#include "Kestrune/agent/ClaudeAgent.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/ProjectLibrary.h"

#include <QJsonObject>
#include <cmath>

namespace kestrune {

WorkStatus::WorkStatus(Sources sources, QObject* parent) : QObject(parent), sources_(std::move(sources)) {
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &WorkStatus::refresh);
    ticker_.start();
}

void WorkStatus::setServerLink(PhoneBridge* link) {
    // The old link's signals are cut first, so that a replaced link can no longer stamp activity
    // here.
    if (link_) link_->QObject::disconnect(this);
    link_ = link;
    if (!link) return;
    // The app's own agent reports its activity as "Kestrune": shown, but renders don't wait for it, nor
    // for a tool call alone.
    connect(link, &PhoneBridge::activityChanged, this, [this, link] {
        if (link->activeApp() == QLatin1String("Kestrune")) {
            lastActivity_ = now();
        } else {
            noteActivity();
        }
    });
    connect(link, &PhoneBridge::messageHandled, this, [this](const QString& type) {
        if (type == QLatin1String("call")) lastActivity_ = now();
    });
}

void WorkStatus::noteActivity() {
    lastActivity_ = now();
    // Both times move together here, whereas the link's other handlers move `lastActivity_` alone:
    // those show a line without making `aiBusy` true.
    outsideActivity_ = lastActivity_;
}

bool WorkStatus::chatWorking() const {
    ProjectLibrary* library = sources_.library;
    return library && library->isWorking(library->current().name());
}

std::optional<WorkPiP::Status> WorkStatus::status() {
    if (chatWorking())
        return WorkPiP::Status{
            QStringLiteral("Claude is editing"), QStringLiteral("Working on your video"), {}};
    if (sources_.renderer && sources_.renderer->progress()) {
        const double fraction = *sources_.renderer->progress();
        // Truncated, not rounded, so 100% appears only when the fraction reaches 1: 0.996 shows as
        // 99%.
        const int percent = int(std::trunc(fraction * 100));
        return WorkPiP::Status{QStringLiteral("Rendering your video"),
                               QStringLiteral("%1% · on this %2").arg(percent).arg(sources_.deviceWord),
                               fraction};
    }
    // Whole seconds are compared: at 119 the line still shows, at 120 it is gone. An invalid time
    // means no activity was recorded yet.
    if (lastActivity_.isValid() && lastActivity_.secsTo(now()) < activitySeconds) {
        QString app = link_ ? link_->activeApp() : QString();
        if (app.isEmpty()) app = QStringLiteral("Claude");
        app.replace(QStringLiteral("Kestrune"), QStringLiteral("Kestro"));
        const QString tool = link_ ? link_->activeTool() : QString();
        const QString label = tool.isEmpty() ? QString() : ClaudeAgent::activityLabel(tool, QJsonObject());
        return WorkPiP::Status{app + QStringLiteral(" is editing"),
                               label.isEmpty() ? QStringLiteral("Using Kestro") : label,
                               {}};
    }
    // The hand-off gets the creation time of the first entry in the renderer's version list, or
    // none without a renderer or versions.
    if (sources_.keepAlive) {
        std::optional<QDateTime> firstVersion;
        if (sources_.renderer && !sources_.renderer->versions().empty())
            firstVersion = sources_.renderer->versions().front().created;
        return sources_.keepAlive->handoffStatus(firstVersion);
    }
    return std::nullopt;
}

bool WorkStatus::aiBusy() const {
    if (chatWorking()) return true;
    return outsideActivity_.isValid() && outsideActivity_.secsTo(now()) < busySeconds;
}

void WorkStatus::refresh() {
    const std::optional<WorkPiP::Status> line = status();
    // The whole status is compared, including the render fraction, so progress within the same
    // percent still signals.
    if (line == line_) return;
    line_ = line;
    emit lineChanged();
}

}  // namespace kestrune
