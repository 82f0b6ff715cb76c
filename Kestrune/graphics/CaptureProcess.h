#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

class QProcess;

namespace kestrune {

/// A capture worker process (CaptureWorker) seen from the pump that started it: the program with its own
/// web engine and page views, asked for whole-page pictures that it writes to the frame cache. A process
/// that fails, ends or does not get ready in time is dead: the captures it held are reported failed, and it
/// takes no more. Main thread.
class CaptureProcess : public QObject {
    Q_OBJECT
public:
    /// What a started process is given (see CaptureWorker).
    struct Job {
        QString html;
        std::map<std::string, std::filesystem::path> media;
        std::map<std::string, int> rotations;  // the clips' extra rotations, degrees
        int width = 0, height = 0;            // capture size
        double zoom = 1;                      // the views' page zoom
        int frameWidth = 0, frameHeight = 0;  // the size pictures are handed over at
        std::filesystem::path cacheRoot;      // the frame cache's root
        int views = 2;
    };
    /// Fetches a font the program lacks (as KVScheme::FontSource).
    using FontSource =
        std::function<void(const QString& name, std::function<void(std::optional<std::filesystem::path>)>)>;
    /// A capture ended: written to the cache under its key, or failed with `error`.
    using Captured = std::function<void(std::int64_t item, QString error)>;

    /// Deadline of the process's start and page load.
    static constexpr int readyDeadlineMs = 60000;

    /// Starts `program` with the argument that makes it a capture worker, and sets it up with `job`.
    CaptureProcess(const QString& program, const Job& job, FontSource fonts, Captured captured,
                   QObject* parent = nullptr);
    ~CaptureProcess() override;

    /// The argument that makes the program a capture worker.
    static QString workerArgument() { return QStringLiteral("--capture-worker"); }

    bool ready() const { return ready_ && !dead_; }
    bool dead() const { return dead_; }
    /// Captures it may take now (its views not busy).
    int freeSlots() const;
    /// Asks for the picture of `item` at page time `t`, written under `key`.
    void capture(std::int64_t item, double t, const std::string& key);
    /// Captures asked and not answered.
    const std::set<std::int64_t>& inWork() const { return inWork_; }
    /// Why the process is dead (empty while it lives).
    QString deathCause() const { return death_; }

private:
    void readOutput();
    void handle(const QVariantMap& message);
    void die(const QString& cause);
    void send(const QVariantMap& message);

    QProcess* process_ = nullptr;
    FontSource fonts_;
    Captured captured_;
    int views_ = 1;
    bool ready_ = false;
    bool dead_ = false;
    QString death_;
    std::set<std::int64_t> inWork_;
    QByteArray buffer_;
};

}  // namespace kestrune
