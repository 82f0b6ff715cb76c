/*
 * Follows whether work is going on and holds off the computer's sleep while it is. A timer runs
 * update, which asks status_ for the current work, stretches it by a grace period and, on a
 * change, begins or ends activity_ and emits busyChanged. handOff counts as a moment of work and
 * starts a waiting notice that handoffStatus serves until it runs out or a newer render appears.
 * LogindInhibitor does the holding through a file descriptor from logind: the lock lasts as long
 * as that stays open.
 */
#include "Kestrune/export/WorkPiP.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <cstdio>

namespace kestrune {

WorkPiP::WorkPiP(QObject* parent) : QObject(parent), activity_(std::make_unique<LogindInhibitor>()) {}

WorkPiP::~WorkPiP() {
    if (busy_ && activity_) activity_->end();
}

WorkPiP& WorkPiP::shared() {
    // Created on the first call and never deleted, so its destructor does not run at program exit.
    static WorkPiP* keepAlive = new WorkPiP;
    return *keepAlive;
}

void WorkPiP::start() {
    if (timer_) return;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(250);
    connect(timer_.get(), &QTimer::timeout, this, &WorkPiP::update);
    timer_->start();
}

void WorkPiP::update() {
    current_ = status_();
    const QDateTime at = now();
    if (current_) lastBusy_ = at;
    // The grace period bridges short gaps between jobs, so the inhibitor is not dropped and taken
    // again each time. Before any work lastBusy_ is invalid, which counts as idle.
    const bool busyNow = lastBusy_.isValid() && lastBusy_.msecsTo(at) < qint64(graceSeconds) * 1000;
    // Only changes get past this point, so begin and end alternate.
    if (busyNow == busy_) return;
    busy_ = busyNow;
    if (activity_) {
        if (busy_)
            activity_->begin(reason);
        else
            activity_->end();
    }
    emit busyChanged();
}

void WorkPiP::handOff(const QString& app) {
    handoff_ = Handoff{app, now()};
    emit handoffChanged();
    // Set before update so that the state turns busy at once, even when status_ reports no work.
    lastBusy_ = now();
    update();
}

std::optional<WorkPiP::Status> WorkPiP::handoffStatus(const std::optional<QDateTime>& lastRender) {
    if (!handoff_) return std::nullopt;
    const bool fresh = handoff_->since.msecsTo(now()) <= qint64(handoffSeconds) * 1000;
    // A render from before the hand-off does not end the wait: after a hand-off at 12:00, one at
    // 11:50 is ignored and one at 12:05 clears it.
    if (fresh && (!lastRender || *lastRender <= handoff_->since))
        return Status{QStringLiteral("Waiting for ") + handoff_->app,
                      QStringLiteral("Send the message in ") + handoff_->app +
                          QStringLiteral(". Kestro keeps running here to edit and render."),
                      std::nullopt};
    // Cleared before the signal, so a slot that calls back in finds no hand-off and returns at the
    // first check.
    handoff_.reset();
    emit handoffChanged();
    return std::nullopt;
}

// logind

LogindInhibitor::LogindInhibitor() = default;

LogindInhibitor::~LogindInhibitor() {
    end();
}

void LogindInhibitor::begin(const QString& reason) {
    // An inhibitor already held is kept, since a second descriptor would overwrite the first and
    // leave it open.
    if (fd_ >= 0) return;
    QDBusConnection bus = QDBusConnection::systemBus();
    QString problem;
    if (!bus.isConnected()) {
        problem = QStringLiteral("no system bus");
    } else {
        QDBusInterface manager(QStringLiteral("org.freedesktop.login1"),
                               QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), bus);
        QDBusReply<QDBusUnixFileDescriptor> reply =
            manager.call(QStringLiteral("Inhibit"), QStringLiteral("idle:sleep"), QStringLiteral("Kestro"),
                         reason, QStringLiteral("block"));
        // The reply closes its own descriptor when it goes out of scope, so a duplicate is needed
        // to keep the lock.
        if (reply.isValid() && reply.value().isValid())
            fd_ = ::dup(reply.value().fileDescriptor());
        else
            problem = reply.error().message().isEmpty() ? QStringLiteral("logind gave no inhibitor")
                                                        : reply.error().message();
    }
    // A failure is reported once per object, while later calls to begin still try again.
    if (fd_ < 0 && !warned_) {
        warned_ = true;
        const QByteArray line = "kestrune: can't hold off sleep while working (" + problem.toUtf8() + ")\n";
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    }
}

void LogindInhibitor::end() {
    if (fd_ < 0) return;
    ::close(fd_);
    // Marks the descriptor as gone, so a repeated end, such as the destructor's, cannot close a
    // number since reused for something else.
    fd_ = -1;
}

}  // namespace kestrune
