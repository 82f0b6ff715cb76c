/*
 * Chooses a benchmark from the launch arguments and runs it once on the open video, turning its
 * log into lines for the window. requested() picks the benchmark and run() carries it out as a
 * coroutine; take() filters the benchmark's log, while note() adds the launch's own lines past
 * that filter. The queue holds this launch's log sink only while one of the queue's benchmarks
 * runs, and run() checks after each wait that this object still exists.
 */
#include "Kestrune/shell/DeveloperLaunch.h"

#include "Kestrune/developer/KeepAliveSpike.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/graphics/ZFSpike.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QRegularExpression>

namespace kestrune {

bool DeveloperLaunch::isDeveloperLaunch(const LaunchArgs& args) {
    for (const char* flag : {"-keepAliveSpike", "-zfSpike", "-renderTest", "-graphicsBench", "-motionBench"})
        if (args.has(QString::fromLatin1(flag))) return true;
    return false;
}

std::optional<DeveloperLaunch::Benchmark> DeveloperLaunch::requested(const LaunchArgs& args) {
    if (!isDeveloperLaunch(args)) return std::nullopt;
    if (args.has(QStringLiteral("-graphicsBench"))) return Benchmark::graphicsBench;
    if (args.has(QStringLiteral("-zfSpike"))) return Benchmark::zfSpike;
    if (args.has(QStringLiteral("-renderTest"))) return Benchmark::renderTest;
    // Reached with -motionBench or -keepAliveSpike alone. When several flags are given the order
    // above decides: -renderTest with -zfSpike gives zfSpike.
    return Benchmark::latestEdit;
}

QString DeveloperLaunch::keepAliveOpened() { return QStringLiteral("[dev] keep-alive test opened"); }

void DeveloperLaunch::openKeepAlive(std::unique_ptr<KeepAliveSpike> test) { keepAlive_ = std::move(test); }

DeveloperLaunch::DeveloperLaunch(Benchmark benchmark, LaunchArgs args, ProjectStore& store, Exporter& queue,
                                 QString documents, QObject* parent)
    : QObject(parent),
      benchmark_(benchmark),
      args_(std::move(args)),
      store_(&store),
      queue_(&queue),
      documents_(std::move(documents)) {
    project_ = store.title().isEmpty() ? store.name() : store.title();
}

DeveloperLaunch::~DeveloperLaunch() {
    // A queue render still under way would go on calling the sink of a launch that is gone, so the
    // sink is emptied. A launch that never started, or has finished, has no sink left there.
    if (queue_ && started_ && !finished_) queue_->setLogSink({});
}

QString DeveloperLaunch::title() const {
    switch (benchmark_) {
        case Benchmark::graphicsBench:
            return QStringLiteral("Graphics benchmark");
        case Benchmark::zfSpike:
            return QStringLiteral("Capture benchmark");
        case Benchmark::latestEdit:
            return QStringLiteral("Catch-up render");
        case Benchmark::renderTest:
            break;
    }
    return QStringLiteral("Render test");
}

QString DeveloperLaunch::reportPath() const {
    if (benchmark_ == Benchmark::zfSpike)
        return QDir(ZFSpike::outputFolder(documents_)).filePath(QStringLiteral("report.json"));
    if (benchmark_ != Benchmark::renderTest) return {};
    return QDir(documents_).filePath(QStringLiteral("render-report.json"));
}

QString DeveloperLaunch::status() const {
    if (!finished_) return QStringLiteral("Running…");
    if (benchmark_ == Benchmark::zfSpike || benchmark_ == Benchmark::renderTest)
        return QStringLiteral("Finished · report in ") + reportPath();
    return QStringLiteral("Finished");
}

void DeveloperLaunch::note(const QString& line) {
    progressLine_.clear();
    lines_.append(line);
    emit linesChanged();
}

void DeveloperLaunch::take(const QString& line) {
    // The queue's own lines ("[latest] …") are shown only when its render is what runs.
    const bool latest = benchmark_ == Benchmark::latestEdit;
    // The two sides must agree: a "[latest] " line passes only for the latest edit's render, and
    // that render shows no other lines.
    if (latest != line.startsWith(QLatin1String("[latest] "))) return;
    if (!latest && !line.startsWith(QLatin1String("[gbench] ")) && !line.startsWith(QLatin1String("[bench] ")) &&
        !line.startsWith(QLatin1String("[zf] ")))
        return;
    static const QRegularExpression progress(
        QStringLiteral("^(\\[bench\\] 1080p|\\[zf\\] render) \\d+% at "));
    // A line such as "[bench] 1080p 40% at 30 fps" takes the place of the progress line before it.
    // Other lines are kept and clear it, so the list does not grow with each percent.
    if (progress.match(line).hasMatch()) {
        progressLine_ = line;
    } else {
        progressLine_.clear();
        lines_.append(line);
    }
    emit linesChanged();
}

QCoro::Task<> DeveloperLaunch::run() {
    if (started_ || !queue_) co_return;
    started_ = true;
    // This object can be destroyed during a wait while the coroutine's frame lives on; the
    // QPointer then reads null and no member is touched.
    QPointer<DeveloperLaunch> self(this);
    if (keepAlive_) {
        note(keepAliveOpened());
        co_await QCoro::sleepFor(keepAliveWait);
        if (!self) co_return;
    }
    if (benchmark_ == Benchmark::zfSpike) {
        ZFSpike::Setup setup;
        setup.documents = documents_;
        setup.arguments = args_.all();
        setup.log = [self](const QString& line) {
            if (self) self->take(line);
        };
        QCoro::Task<> spike = ZFSpike::run(store_, std::move(setup));
        co_await std::move(spike);
        if (!self) co_return;
        finished_ = true;
        emit finishedChanged();
        co_return;
    }
    // Copied into the coroutine's frame, so the sink can still be removed after the wait when this
    // object is gone but the queue is not.
    QPointer<Exporter> queue = queue_;
    if (!queue) co_return;
    if (benchmark_ == Benchmark::latestEdit && (!store_ || !store_->hasEdit())) {
        note(QStringLiteral("[dev] the video has no edit to render"));
        finished_ = true;
        emit finishedChanged();
        co_return;
    }
    queue->setLogSink([self](const QString& line) {
        if (self) self->take(line);
    });
    if (benchmark_ == Benchmark::renderTest) QDir().mkpath(documents_);
    QCoro::Task<> bench = benchmark_ == Benchmark::graphicsBench ? queue->runGraphicsBench(store_)
                          : benchmark_ == Benchmark::latestEdit  ? queue->renderLatestTask(store_)
                                                                 : queue->runRenderTest(store_, args_.all(), documents_);
    co_await std::move(bench);
    if (queue) queue->setLogSink({});
    if (!self) co_return;
    finished_ = true;
    emit finishedChanged();
}

}  // namespace kestrune
