#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "Kestrune/storage/AppServices.h"
#include "KestruneCore/analysis/AnalysisOptions.h"
#include "KestruneCore/analysis/ClipAnalyzer.h"

namespace kestrune {

class ProjectStore;
class UserDefaults;

/// Analyses the queued clips of the open project, one at a time, on a worker thread: the clip's status in
/// the store follows the analysis ("starting", then each stage's raw name and fraction), a finished
/// analysis is saved through the store, an error fails the clip with the error's text.
///
/// A crash counter in the user defaults ("analyzeTries:<project>/<clip id>") holds the analyses of a clip
/// that started and never ended: it is written before the analysis starts and removed when it returns, so
/// only an analysis that took the process down with it leaves it behind. A clip that has done so twice is
/// failed without being analysed again. A normal quit (`stop`) puts the counter back where it was.
///
/// Everything but the analysis itself runs on the main thread.
class AnalysisRunner : public QObject, public AnalysisService {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    /// The analysis of one clip: ClipAnalyzer::analyze's signature. Called on the worker thread.
    using Analyze =
        std::function<ClipAnalysis(const std::filesystem::path& url, const std::optional<std::string>& name,
                                   const std::filesystem::path& folder, const AnalysisOptions& options,
                                   const ClipAnalyzer::Progress& progress, std::stop_token stop)>;

    /// What a clip that twice took the program down with it shows.
    static inline const QString giveUpMessage =
        QStringLiteral("Kestro couldn't prepare this clip on this computer.");

    /// The memory figures of the progress log line, in mebibytes; -1 when unknown.
    struct Memory {
        long long usedMB = -1;  // the process's resident memory
        long long leftMB = -1;  // the memory the system still has available
    };

    /// A runner over these user defaults. `analyze` empty: ClipAnalyzer::analyze.
    explicit AnalysisRunner(UserDefaults& defaults, Analyze analyze = {}, QObject* parent = nullptr);
    /// Stops as `stop` does.
    ~AnalysisRunner() override;

    /// The program's runner, made on first use over the shared user defaults and stopped when the
    /// application quits. Every call (re)registers it as the analysis service of `AppServices`.
    static AnalysisRunner& shared();

    /// Records the store as the one to drain and, unless a drain is under way, starts draining its queued
    /// clips (from the event loop; returns at once). A drain that ends looks at the recorded store again,
    /// so clips of a project opened meanwhile are picked up.
    void start(ProjectStore& store) override;
    /// For a normal quit: asks the running analysis to stop, puts its crash counter back to what it was
    /// before it started, returns the clip to the queue and waits for the worker thread to end (the
    /// analysis checks between its stages and frames). The runner starts nothing afterwards.
    void stop();

    /// Whether a drain is under way.
    bool running() const { return running_; }

    /// The options of every analysis; the defaults unless changed.
    const AnalysisOptions& options() const { return options_; }
    void setOptions(const AnalysisOptions& options) { options_ = options; }

    /// "analyzeTries:" + the store's name + "/" + the clip id.
    static QString triesKey(const QString& projectName, const QString& clipId);

    /// The memory figures now, from /proc/self/status (VmRSS) and /proc/meminfo (MemAvailable).
    static Memory memory();
    /// "[analyze] <clip> <stage> <percent>% · <used> MB used, <left> MB left" and a line feed; the percent
    /// is the fraction times 100 cut toward zero.
    static std::string memoryLine(std::string_view clip, std::string_view stage, double fraction,
                                  Memory memory);

signals:
    void runningChanged();

private:
    struct Outcome;
    struct Link;

    void beginDrain();
    void next();
    void launch(const QString& clipId, const QString& file, long long previousTries);
    void progressed(quint64 attempt, ClipAnalyzer::Stage stage, double fraction);
    void finished(quint64 attempt, const std::shared_ptr<Outcome>& outcome);
    void endDrain();
    void setRunning(bool running);
    long long tries(const QString& key) const;
    void restoreTries(const QString& key, long long count);

    UserDefaults& defaults_;
    Analyze analyze_;
    AnalysisOptions options_;
    std::shared_ptr<Link> link_;  // how the worker and the analyser's threads reach the runner

    QPointer<ProjectStore> store_;       // the recorded store
    QPointer<ProjectStore> drainStore_;  // the store of the drain under way
    bool running_ = false;
    bool stopped_ = false;

    // The analysis under way.
    quint64 attempt_ = 0;
    bool analysing_ = false;
    QString clipId_;
    QString triesKey_;
    long long previousTries_ = 0;
    std::stop_source stopSource_;
    std::thread worker_;
};

}  // namespace kestrune
