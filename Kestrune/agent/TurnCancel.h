#pragma once

#include <QObject>
#include <exception>

namespace kestrune {

/// The stop of one chat turn: cancelling it aborts the turn's network request and keeps the turn from
/// starting any further request or tool call. Main thread.
class TurnCancel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isCancelled() const { return cancelled_; }
    void cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool cancelled_ = false;
};

/// Thrown where a cancelled turn stops.
struct TurnCancelled : std::exception {
    const char* what() const noexcept override { return "Stopped by the user."; }
};

}  // namespace kestrune
