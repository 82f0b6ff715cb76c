#pragma once

#include "Kestrune/shell/LaunchArgs.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

class Exporter;
class ProjectStore;

/// A developer launch: "-graphicsBench", "-zfSpike" or "-renderTest" fills the window with the developer
/// mode in place of the sign-in, the first run and the home screen. It runs that benchmark (of the render
/// queue, or the capture benchmark ZFSpike) on the open video and keeps what the window shows: the
/// benchmark's lines, its latest progress and its end. Only one runs: "-graphicsBench" first, then
/// "-zfSpike", then "-renderTest". Main thread.
class DeveloperLaunch : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString project READ project CONSTANT)
    Q_PROPERTY(QStringList lines READ lines NOTIFY linesChanged)
    Q_PROPERTY(QString progressLine READ progressLine NOTIFY linesChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
    Q_PROPERTY(QString status READ status NOTIFY finishedChanged)

public:
    enum class Benchmark { graphicsBench, zfSpike, renderTest };

    /// The benchmark the launch arguments ask for, none for an ordinary launch.
    static std::optional<Benchmark> requested(const LaunchArgs& args);
    /// The developer launch arguments whose screens this program does not have: the app starts as usual
    /// and says so.
    static QStringList unavailable(const LaunchArgs& args);

    /// `documents`: where the render test writes its report, and the capture benchmark finds its page and
    /// writes its output.
    DeveloperLaunch(Benchmark benchmark, LaunchArgs args, ProjectStore& store, Exporter& queue,
                    QString documents, QObject* parent = nullptr);
    ~DeveloperLaunch() override;

    Benchmark benchmark() const { return benchmark_; }
    /// "Graphics benchmark", "Capture benchmark" or "Render test".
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

    Benchmark benchmark_;
    LaunchArgs args_;
    QPointer<ProjectStore> store_;
    QPointer<Exporter> queue_;
    QString documents_;
    QString project_;
    QStringList lines_;
    QString progressLine_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace kestrune
