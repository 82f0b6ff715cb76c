#include "Kestrune/shell/DeveloperLaunch.h"

#include "Kestrune/export/Exporter.h"
#include "Kestrune/graphics/ZFSpike.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QDir>
#include <QRegularExpression>

namespace kestrune {

std::optional<DeveloperLaunch::Benchmark> DeveloperLaunch::requested(const LaunchArgs& args) {
    if (args.has(QStringLiteral("-graphicsBench"))) return Benchmark::graphicsBench;
    if (args.has(QStringLiteral("-zfSpike"))) return Benchmark::zfSpike;
    if (args.has(QStringLiteral("-renderTest"))) return Benchmark::renderTest;
    return std::nullopt;
}

QStringList DeveloperLaunch::unavailable(const LaunchArgs& args) {
    QStringList missing;
    for (const char* flag : {"-keepAliveSpike", "-motionBench"})
        if (args.has(QString::fromLatin1(flag))) missing << QString::fromLatin1(flag);
    return missing;
}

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
    if (queue_ && started_ && !finished_) queue_->setLogSink({});
}

QString DeveloperLaunch::title() const {
    switch (benchmark_) {
        case Benchmark::graphicsBench:
            return QStringLiteral("Graphics benchmark");
        case Benchmark::zfSpike:
            return QStringLiteral("Capture benchmark");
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
    if (benchmark_ != Benchmark::graphicsBench) return QStringLiteral("Finished · report in ") + reportPath();
    return QStringLiteral("Finished");
}

void DeveloperLaunch::take(const QString& line) {
    // The queue's own lines ("[latest] …") belong to its renders, not to the benchmark.
    if (!line.startsWith(QLatin1String("[gbench] ")) && !line.startsWith(QLatin1String("[bench] ")) &&
        !line.startsWith(QLatin1String("[zf] ")))
        return;
    static const QRegularExpression progress(
        QStringLiteral("^(\\[bench\\] 1080p|\\[zf\\] render) \\d+% at "));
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
    QPointer<DeveloperLaunch> self(this);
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
    QPointer<Exporter> queue = queue_;
    queue->setLogSink([self](const QString& line) {
        if (self) self->take(line);
    });
    if (benchmark_ == Benchmark::renderTest) QDir().mkpath(documents_);
    QCoro::Task<> bench = benchmark_ == Benchmark::graphicsBench
                              ? queue->runGraphicsBench(store_)
                              : queue->runRenderTest(store_, args_.all(), documents_);
    co_await std::move(bench);
    if (queue) queue->setLogSink({});
    if (!self) co_return;
    finished_ = true;
    emit finishedChanged();
}

}  // namespace kestrune
