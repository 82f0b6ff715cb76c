#include "Kestrune/analysis/AnalysisRunner.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QSet>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/UserDefaults.h"

namespace kestrune {

namespace {

const QString kStarting = QStringLiteral("starting");

/// The number after `field` in a /proc file of "Name:   value kB" lines, in kB.
std::optional<long long> procKilobytes(const char* file, std::string_view field) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size(), field) != 0) continue;
        std::istringstream rest(line.substr(field.size()));
        long long value = 0;
        if (rest >> value && value >= 0) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::filesystem::path filePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

/// The first queued clip in the project's order whose status the store can set: a clip that shares its id
/// with an earlier clip is left alone (its status would never change, and the drain would never end).
std::optional<ImportedClip> nextQueued(const ProjectStore& store) {
    QSet<QString> seen;
    for (const ImportedClip& clip : store.clips()) {
        if (seen.contains(clip.id)) continue;
        seen.insert(clip.id);
        if (clip.status.state == ClipStatus::State::queued) return clip;
    }
    return std::nullopt;
}

}  // namespace

/// How a worker reaches the runner: cleared when the runner goes, so that a late report from any thread
/// finds nobody instead of a dead object.
struct AnalysisRunner::Link {
    std::mutex mutex;
    AnalysisRunner* runner = nullptr;

    template <class F>
    void post(F&& body) {
        std::lock_guard lock(mutex);
        if (runner) QMetaObject::invokeMethod(runner, std::forward<F>(body), Qt::QueuedConnection);
    }
};

/// What one analysis came back with: its record or its error.
struct AnalysisRunner::Outcome {
    std::optional<ClipAnalysis> record;
    QString error;
};

AnalysisRunner::AnalysisRunner(UserDefaults& defaults, Analyze analyze, QObject* parent)
    : QObject(parent), defaults_(defaults), analyze_(std::move(analyze)), link_(std::make_shared<Link>()) {
    if (!analyze_) {
        analyze_ = [](const std::filesystem::path& url, const std::optional<std::string>& name,
                      const std::filesystem::path& folder, const AnalysisOptions& options,
                      const ClipAnalyzer::Progress& progress, std::stop_token stop) {
            return ClipAnalyzer::analyze(url, name, folder, options, progress, std::move(stop));
        };
    }
    link_->runner = this;
}

AnalysisRunner::~AnalysisRunner() {
    stop();
    std::lock_guard lock(link_->mutex);
    link_->runner = nullptr;
}

AnalysisRunner& AnalysisRunner::shared() {
    // Lives as long as the process; the application's quit stops it before anything is torn down.
    static AnalysisRunner* runner = [] {
        auto* made = new AnalysisRunner(UserDefaults::shared());
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, &AnalysisRunner::stop);
        return made;
    }();
    AppServices::shared().analysis = runner;
    return *runner;
}

QString AnalysisRunner::triesKey(const QString& projectName, const QString& clipId) {
    return QStringLiteral("analyzeTries:") + projectName + u'/' + clipId;
}

// Drain

void AnalysisRunner::start(ProjectStore& store) {
    store_ = &store;
    if (stopped_ || running_ || !nextQueued(store)) return;
    setRunning(true);
    QMetaObject::invokeMethod(this, &AnalysisRunner::beginDrain, Qt::QueuedConnection);
}

void AnalysisRunner::beginDrain() {
    drainStore_ = store_;
    next();
}

void AnalysisRunner::next() {
    if (stopped_) return;
    while (ProjectStore* store = drainStore_.data()) {
        const std::optional<ImportedClip> clip = nextQueued(*store);
        if (!clip) break;

        const QString key = triesKey(store->name(), clip->id);
        const long long count = tries(key);
        if (count + 1 >= 3) {
            // Two analyses of this clip started and never came back: it takes the program down.
            store->setClipStatus(clip->id, ClipStatus::failed(giveUpMessage));
            continue;
        }
        // On disk before the analysis starts, so that a crash during it is counted.
        defaults_.setValue(key, count + 1);
        defaults_.sync();
        store->setClipStatus(clip->id, ClipStatus::analyzing(kStarting, 0));
        clipId_ = clip->id;
        triesKey_ = key;
        try {
            launch(clip->id, clip->file, count);
        } catch (const std::system_error& e) {
            // No thread to analyse on: the analysis never started.
            analysing_ = false;
            restoreTries(key, count);
            store->setClipStatus(clip->id, ClipStatus::failed(QString::fromUtf8(e.what())));
            continue;
        }
        return;
    }
    endDrain();
}

void AnalysisRunner::launch(const QString& clipId, const QString& file, long long previousTries) {
    const quint64 attempt = ++attempt_;
    analysing_ = true;
    previousTries_ = previousTries;
    stopSource_ = std::stop_source();

    const std::filesystem::path url = filePath(file);
    const std::filesystem::path folder = filePath(drainStore_->dir());
    const std::string name = clipId.toStdString();
    std::shared_ptr<Link> link = link_;
    ClipAnalyzer::Progress progress = [link, attempt, name](ClipAnalyzer::Stage stage, double fraction) {
        const std::string line = memoryLine(name, ClipAnalyzer::rawValue(stage), fraction, memory());
        [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        link->post([attempt, stage, fraction, link] {
            if (link->runner) link->runner->progressed(attempt, stage, fraction);
        });
    };
    worker_ = std::thread([analyze = analyze_, url, name, folder, options = options_,
                           progress = std::move(progress), stop = stopSource_.get_token(), link, attempt] {
        auto outcome = std::make_shared<Outcome>();
        try {
            outcome->record = analyze(url, name, folder, options, progress, stop);
        } catch (const std::exception& e) {
            // Cancelled too: only `stop` asks for it, and the runner no longer waits for this outcome then.
            outcome->error = QString::fromUtf8(e.what());
        } catch (...) {
            outcome->error = QStringLiteral("The analysis failed.");
        }
        link->post([link, attempt, outcome] {
            if (link->runner) link->runner->finished(attempt, outcome);
        });
    });
}

void AnalysisRunner::progressed(quint64 attempt, ClipAnalyzer::Stage stage, double fraction) {
    // A report that arrives after its analysis ended would overwrite the clip's final status.
    if (attempt != attempt_ || !analysing_) return;
    ProjectStore* store = drainStore_.data();
    if (!store) return;
    for (const ImportedClip& clip : store->clips()) {
        if (clip.id != clipId_) continue;
        if (clip.status.state == ClipStatus::State::analyzing)
            store->setClipStatus(
                clipId_, ClipStatus::analyzing(QString::fromUtf8(ClipAnalyzer::rawValue(stage)), fraction));
        return;
    }
}

void AnalysisRunner::finished(quint64 attempt, const std::shared_ptr<Outcome>& outcome) {
    if (worker_.joinable()) worker_.join();
    if (attempt != attempt_ || !analysing_) return;
    analysing_ = false;
    if (ProjectStore* store = drainStore_.data()) {
        if (outcome->record) {
            // A clip removed while it was analysed gets no record back.
            const bool present = std::any_of(store->clips().begin(), store->clips().end(),
                                             [&](const ImportedClip& c) { return c.id == clipId_; });
            if (present) store->addAnalysis(*outcome->record);
        } else {
            store->setClipStatus(clipId_, ClipStatus::failed(outcome->error));
        }
    }
    defaults_.remove(triesKey_);
    defaults_.sync();
    next();
}

void AnalysisRunner::endDrain() {
    drainStore_.clear();
    setRunning(false);
    // A project opened while the drain ran has its queued clips picked up now.
    if (ProjectStore* recorded = store_.data()) start(*recorded);
}

void AnalysisRunner::stop() {
    stopped_ = true;
    if (analysing_) {
        analysing_ = false;
        stopSource_.request_stop();
        restoreTries(triesKey_, previousTries_);
        if (ProjectStore* store = drainStore_.data()) store->setClipStatus(clipId_, ClipStatus::queued());
    }
    if (worker_.joinable()) worker_.join();
    drainStore_.clear();
    setRunning(false);
}

void AnalysisRunner::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    emit runningChanged();
}

long long AnalysisRunner::tries(const QString& key) const {
    bool ok = false;
    const long long count = defaults_.value(key, 0).toLongLong(&ok);
    return ok && count > 0 ? count : 0;
}

void AnalysisRunner::restoreTries(const QString& key, long long count) {
    if (count > 0)
        defaults_.setValue(key, count);
    else
        defaults_.remove(key);
    defaults_.sync();
}

// Memory log

AnalysisRunner::Memory AnalysisRunner::memory() {
    Memory m;
    if (auto kb = procKilobytes("/proc/self/status", "VmRSS:")) m.usedMB = (*kb * 1024) >> 20;
    if (auto kb = procKilobytes("/proc/meminfo", "MemAvailable:")) m.leftMB = *kb * 1024 / 1048576;
    return m;
}

std::string AnalysisRunner::memoryLine(std::string_view clip, std::string_view stage, double fraction,
                                       Memory memory) {
    const double percent = std::trunc(fraction * 100);
    const long long whole = std::isfinite(percent) ? (long long)percent : 0;
    std::string line = "[analyze] ";
    line += clip;
    line += ' ';
    line += stage;
    line += ' ';
    line += std::to_string(whole);
    line += "% \u00b7 ";
    line += std::to_string(memory.usedMB);
    line += " MB used, ";
    line += std::to_string(memory.leftMB);
    line += " MB left\n";
    return line;
}

}  // namespace kestrune
