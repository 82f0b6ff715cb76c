#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

/// The work keep-alive: keeps the computer from idle-sleeping while the program edits or renders a video, and
/// says what it is doing. One app-wide object (`shared()`); a 0.25 s tick asks the status source what work is
/// going on, and while there is some, and for 45 seconds after the last sign of it, the keep-alive is `busy`
/// and holds a sleep inhibitor. It also keeps an open hand-off to another assistant app. There is no Picture
/// in Picture on this desktop path (`startPiP` does nothing). Main thread only.
class WorkPiP : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    /// What the work is: "Rendering your video", a detail line, and the fraction done when known.
    struct Status {
        QString title;
        QString detail;
        std::optional<double> progress;
        bool operator==(const Status&) const = default;
    };
    struct Handoff {
        QString app;
        QDateTime since;
        bool operator==(const Handoff&) const = default;
    };
    /// The hold on idle sleep while busy: begun once when work starts, ended once when it is over.
    class Activity {
    public:
        virtual ~Activity() = default;
        virtual void begin(const QString& reason) = 0;
        virtual void end() = 0;
    };

    static constexpr int graceSeconds = 45;
    static constexpr int handoffSeconds = 900;
    static inline const QString reason = QStringLiteral("Editing and rendering a video");

    explicit WorkPiP(QObject* parent = nullptr);
    ~WorkPiP() override;
    static WorkPiP& shared();

    /// The status source, asked at every tick.
    void setStatus(std::function<std::optional<Status>()> source) { status_ = std::move(source); }
    /// Replaces the sleep hold (default: logind's inhibitor) and the clock (tests).
    void setActivity(std::unique_ptr<Activity> activity) { activity_ = std::move(activity); }
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    /// Starts the 0.25 s tick; a second call does nothing.
    void start();
    /// One tick.
    void update();
    /// Records a hand-off to another assistant app and turns busy at once.
    void handOff(const QString& app);
    /// Picture in Picture does not exist on this path.
    void startPiP() {}
    /// "Waiting for <app>" while a hand-off is open: at most 900 s old and no version made after it; then the
    /// hand-off is cleared.
    std::optional<Status> handoffStatus(const std::optional<QDateTime>& lastRender);

    bool busy() const { return busy_; }
    const std::optional<Status>& current() const { return current_; }
    const std::optional<Handoff>& handoff() const { return handoff_; }

signals:
    void busyChanged();
    void handoffChanged();

private:
    QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTimeUtc(); }

    std::function<std::optional<Status>()> status_ = [] { return std::optional<Status>(); };
    std::unique_ptr<Activity> activity_;
    std::function<QDateTime()> clock_;
    std::unique_ptr<QTimer> timer_;
    bool busy_ = false;
    QDateTime lastBusy_;
    std::optional<Status> current_;
    std::optional<Handoff> handoff_;
};

/// logind's inhibitor ("idle:sleep", mode "block") over the system bus, held as the descriptor logind hands
/// out. Where there is no system bus or no logind, it does nothing and says so once on stderr.
class LogindInhibitor : public WorkPiP::Activity {
public:
    LogindInhibitor();
    ~LogindInhibitor() override;
    void begin(const QString& reason) override;
    void end() override;
    bool holding() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    bool warned_ = false;
};

}  // namespace kestrune
