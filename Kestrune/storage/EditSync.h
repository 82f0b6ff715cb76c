#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <chrono>
#include <functional>

namespace kestrune {

class ServerToolCall;
class UserDefaults;

/// Sends hand edits that could not be sent when they were made, once the machine is online again, and holds
/// the program's view of the network. App-wide; main thread.
///
/// The pending list lives in the user default `unsyncedEdits` (project folder names); a project's pending
/// edit is its `edit.json` as it is on disk when a pass runs. An entry is kept until the server has answered
/// for it: an unreachable server, or no app token at all, leaves it for the next pass.
class EditSync : public QObject {
    Q_OBJECT
public:
    /// An update check of a downloaded web runtime, run after a pass when the machine came online.
    using RuntimeUpdate = std::function<QCoro::Task<>()>;

    static EditSync& shared();

    /// `tools` and `defaults` must outlive the object.
    EditSync(ServerToolCall& tools, UserDefaults& defaults, QObject* parent = nullptr);
    ~EditSync() override;

    /// Starts following the network monitor and runs the start task: a pass, then after `startDelay` the
    /// two runtime update checks. Runs once; later calls do nothing.
    void start();

    /// The online rule: the last network report was usable and the user default `simulateOffline` is off.
    bool online() const;
    bool pathOnline() const { return pathOnline_; }

    void markUnsynced(const QString& projectName);
    void removeUnsynced(const QString& projectName);
    QStringList unsyncedEdits() const;

    /// One sync pass; returns at once when offline or while another pass runs.
    QCoro::Task<> syncPending();
    /// A report of the network monitor: whether a usable path exists.
    QCoro::Task<> pathChanged(bool satisfied);

    /// The web editor's and the motion runtime's update checks. Unset until those subsystems set them;
    /// an unset check is skipped.
    void setUpdateEditorBuild(RuntimeUpdate update) { updateEditorBuild_ = std::move(update); }
    void setUpdateMotionRuntime(RuntimeUpdate update) { updateMotionRuntime_ = std::move(update); }

    /// The wait of the start task before the update checks (20 s; tests shorten it).
    void setStartDelay(std::chrono::milliseconds delay) { startDelay_ = delay; }
    bool syncing() const { return syncing_; }

private:
    QCoro::Task<> runStartTask();
    QCoro::Task<> runUpdates();
    void writeList(const QStringList& names);

    ServerToolCall& tools_;
    UserDefaults& defaults_;
    bool pathOnline_ = true;
    bool syncing_ = false;
    bool started_ = false;
    std::chrono::milliseconds startDelay_{20'000};
    RuntimeUpdate updateEditorBuild_;
    RuntimeUpdate updateMotionRuntime_;
};

}  // namespace kestrune
