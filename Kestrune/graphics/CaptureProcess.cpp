/*
 * Runs one worker process and talks to it in lines of "kv:" plus compact JSON over its standard
 * input and output. The constructor starts it and sends the job; after that capture() writes asks,
 * and readOutput() cuts the answers into lines for handle(). The set inWork_ holds the items asked
 * and not yet answered, and decides both the free slots and what die() reports as failed. An item
 * of -1 passed to captured_ stands for no capture, but for a change in the process itself.
 */
#include "Kestrune/graphics/CaptureProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace kestrune {

CaptureProcess::CaptureProcess(const QString& program, const Job& job, FontSource fonts, Captured captured,
                               QObject* parent)
    : QObject(parent), fonts_(std::move(fonts)), captured_(std::move(captured)), views_(std::max(1, job.views)) {
    process_ = new QProcess(this);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process_, &QProcess::readyReadStandardOutput, this, &CaptureProcess::readOutput);
    // Connected before start(), so that a program that cannot be started is reported too. A crash
    // raises both errorOccurred and finished; die() keeps the first cause and ignores the second.
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError) {
        die("The capture process failed: " + process_->errorString());
    });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) {
        die(QString("The capture process ended (%1)").arg(code));
    });
    QTimer::singleShot(readyDeadlineMs, this, [this] {
        if (!ready_) die("The capture process did not get ready in time");
    });
    process_->start(program, {workerArgument()});
    QVariantMap media;
    for (const auto& [clip, file] : job.media) media[QString::fromStdString(clip)] = QString::fromStdString(file.string());
    QVariantMap rotations;
    for (const auto& [clip, degrees] : job.rotations) rotations[QString::fromStdString(clip)] = degrees;
    send({{"html", job.html},
          {"media", media},
          {"rotations", rotations},
          {"width", job.width},
          {"height", job.height},
          {"zoom", job.zoom},
          {"frameWidth", job.frameWidth},
          {"frameHeight", job.frameHeight},
          {"cacheRoot", QString::fromStdString(job.cacheRoot.string())},
          {"views", views_},
          {"fonts", static_cast<bool>(fonts_)}});
}

CaptureProcess::~CaptureProcess() {
    dead_ = true;  // nothing is reported while it goes
    process_->disconnect(this);
    process_->closeWriteChannel();  // the worker quits when its input ends
    // Its files are written whole or not at all: one that does not end at once is ended.
    if (!process_->waitForFinished(1000)) {
        process_->kill();
        process_->waitForFinished(1000);
    }
}

int CaptureProcess::freeSlots() const {
    if (!ready()) return 0;
    // With 2 views and 1 item in work this gives 1. capture() does not check the count, so 3 items
    // in work give 0 here, not -1.
    return std::max(0, views_ - static_cast<int>(inWork_.size()));
}

void CaptureProcess::send(const QVariantMap& message) {
    if (dead_) return;
    process_->write("kv:" + QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact) + "\n");
}

void CaptureProcess::capture(std::int64_t item, double t, const std::string& key) {
    inWork_.insert(item);
    send({{"item", static_cast<qlonglong>(item)}, {"t", t}, {"key", QString::fromStdString(key)}});
}

void CaptureProcess::readOutput() {
    buffer_.append(process_->readAllStandardOutput());
    // A read may end in the middle of a line; the rest stays in buffer_ until its newline comes.
    // dead_ is tested each round because handle() may call die().
    for (qsizetype end = buffer_.indexOf('\n'); end >= 0 && !dead_; end = buffer_.indexOf('\n')) {
        const QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        // The worker's own lines only; anything else it prints is not ours to read.
        if (!line.startsWith("kv:")) continue;
        handle(QJsonDocument::fromJson(line.mid(3)).object().toVariantMap());
    }
}

void CaptureProcess::handle(const QVariantMap& message) {
    // Tested before "error": a failed capture carries both keys and must fail its own item, not
    // the whole process.
    if (message.contains("item")) {
        const std::int64_t item = message.value("item").toLongLong();
        if (!inWork_.erase(item)) return;  // not asked of it
        return captured_(item, message.value("error").toString());
    }
    if (message.contains("ready")) {
        ready_ = true;
        return captured_(-1, {});  // free slots: the pump may hand it work
    }
    if (message.contains("font")) {
        const qlonglong ask = message.value("ask").toLongLong();
        if (!fonts_) return send({{"font", ask}, {"path", QString()}});
        // The font may arrive after this object is gone, so the callback holds it weakly.
        QPointer<CaptureProcess> self(this);
        fonts_(message.value("font").toString(), [self, ask](std::optional<std::filesystem::path> path) {
            if (self) self->send({{"font", ask}, {"path", path ? QString::fromStdString(path->string()) : QString()}});
        });
        return;
    }
    if (message.contains("error")) die(message.value("error").toString());
}

void CaptureProcess::die(const QString& cause) {
    if (dead_) return;
    dead_ = true;
    death_ = cause;
    // Moved out first, so that callbacks which call back in cannot change the set being walked.
    // dead_ is already set, so freeSlots() gives them 0.
    const std::set<std::int64_t> held = std::move(inWork_);
    inWork_.clear();
    for (const std::int64_t item : held) captured_(item, cause);
    captured_(-1, cause);
}

}  // namespace kestrune
