#pragma once

#include "Kestrune/developer/KeepAliveSpike.h"
#include "Kestrune/shell/LaunchArgs.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace kestrune {

class Exporter;
class ProjectStore;

/// A developer launch: any of "-keepAliveSpike", "-zfSpike", "-renderTest", "-graphicsBench" and
/// "-motionBench" fills the window with the developer mode in place of the sign-in, the first run and the
/// home screen, for the whole run. It runs one benchmark (of the render queue, or the capture benchmark
/// ZFSpike) on the open video, "-graphicsBench" first, then "-zfSpike", then "-renderTest"; with none of them
/// ("-motionBench" alone routes and does nothing more) the catch-up render of the video's latest edit, when
/// it has one. It keeps what the window shows: the lines, the latest progress and the end. "-keepAliveSpike"
/// opens the keep-alive test over the window, which starts by itself; the benchmark starts 3 s later.
/// Main thread.
class DeveloperLaunch : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString project READ project CONSTANT)
    Q_PROPERTY(QStringList lines READ lines NOTIFY linesChanged)
    Q_PROPERTY(QString progressLine READ progressLine NOTIFY linesChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
    Q_PROPERTY(QString status READ status NOTIFY finishedChanged)
    /// The keep-alive test that the launch opened; none without "-keepAliveSpike".
    Q_PROPERTY(kestrune::KeepAliveSpike* keepAlive READ keepAlive CONSTANT)

public:
    enum class Benchmark { graphicsBench, zfSpike, renderTest, latestEdit };

    /// Whether the launch arguments make this a developer launch.
    static bool isDeveloperLaunch(const LaunchArgs& args);
    /// What a developer launch runs: the benchmark the arguments name, else the latest edit's render; none
    /// for an ordinary launch.
    static std::optional<Benchmark> requested(const LaunchArgs& args);
    /// The line that says the keep-alive test opened.
    static QString keepAliveOpened();
    /// The wait after the keep-alive test opened.
    static constexpr std::chrono::seconds keepAliveWait{3};

    /// `documents`: where the render test writes its report, and the capture benchmark finds its page and
    /// writes its output.
    DeveloperLaunch(Benchmark benchmark, LaunchArgs args, ProjectStore& store, Exporter& queue,
                    QString documents, QObject* parent = nullptr);
    ~DeveloperLaunch() override;

    /// Holds the keep-alive test the window shows over the developer mode (before `run`).
    void openKeepAlive(std::unique_ptr<KeepAliveSpike> test);
    KeepAliveSpike* keepAlive() const { return keepAlive_.get(); }

    Benchmark benchmark() const { return benchmark_; }
    /// "Graphics benchmark", "Capture benchmark", "Render test" or "Catch-up render".
    QString title() const;
    /// The open video's title (its folder name when it has none).
    QString project() const { return project_; }
    /// The benchmark's lines in order, without the progress lines.
    QStringList lines() const { return lines_; }
    /// The latest progress line while the benchmark renders; empty once a later line came.
    QString progressLine() const { return progressLine_; }
    bool finished() const { return finished_; }
    /// "Running…", then "Finished", with the report's path for the render test and the capture benchmark.
    QString status() const;
    QString reportPath() const;

    /// Runs the benchmark once; later calls return at once.
    QCoro::Task<> run();

signals:
    void linesChanged();
    void finishedChanged();

private:
    void take(const QString& line);
    void note(const QString& line);

    Benchmark benchmark_;
    LaunchArgs args_;
    QPointer<ProjectStore> store_;
    QPointer<Exporter> queue_;
    QString documents_;
    QString project_;
    QStringList lines_;
    QString progressLine_;
    std::unique_ptr<KeepAliveSpike> keepAlive_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace kestrune
