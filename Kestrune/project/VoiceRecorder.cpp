/*
 * Records the default microphone as mono float samples into a raw temporary file, the take, and
 * encodes that into an .m4a on a worker thread when the user adds it. The state goes from idle to
 * recording and paused, then through saving to finished; "denied" means the input could not be
 * used. Samples pass from readDevice() to feed(), which writes them and updates the meter. A
 * failed save returns to paused with the take kept, and finished() carries the movie's path, or an
 * empty one when there is nothing to add.
 */
#include "Kestrune/project/VoiceRecorder.h"

#include "Kestrune/storage/FileOps.h"
#include "KestruneCore/media/VoiceFile.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <exception>

namespace kestrune {

namespace {

/// Encodes the raw take at `take` into `movie`, reading it a frame at a time; the reason when it fails.
QString encodeTake(const QString& take, const QString& movie) {
    QFile in(take);
    if (!in.open(QIODevice::ReadOnly)) return QStringLiteral("the recording can't be read back (") + in.errorString() + u')';
    try {
        VoiceFile::writeFrom(
            [&in](float* into, std::size_t count) {
                const qint64 got = in.read(reinterpret_cast<char*>(into), qint64(count * sizeof(float)));
                // A failed read returns -1, which would turn into a huge count as an unsigned
                // size; it is passed on as zero floats, like the end of the take.
                return got > 0 ? std::size_t(got) / sizeof(float) : std::size_t(0);
            },
            movie.toStdString());
    } catch (const std::exception& e) {
        // Removes a partly written movie, so that a failure leaves only the take behind.
        QFile::remove(movie);
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace

VoiceRecorder::VoiceRecorder(QStringList script, QString note, QObject* parent)
    : QObject(parent), script_(std::move(script)), note_(std::move(note)) {
    // The watcher lives with this object, so saved() runs on its thread and not on the encoding
    // one.
    connect(&saving_, &QFutureWatcher<QString>::finished, this, &VoiceRecorder::saved);
}

// The order matters: the device stops feeding, then the encoder finishes reading the take, and
// only then is the take removed.
VoiceRecorder::~VoiceRecorder() {
    stopDevice();
    // A save under way finishes first; its file has nobody to go to then.
    if (saving_.isRunning()) {
        saving_.waitForFinished();
        QFile::remove(moviePath_);
    }
    dropTake();
}

QString VoiceRecorder::title() const {
    return script_.isEmpty() ? QStringLiteral("Record audio") : QStringLiteral("Read these lines");
}

bool VoiceRecorder::canAdd() const {
    return (state_ == QLatin1String("recording") || state_ == QLatin1String("paused")) && elapsed() >= 0.5;
}

bool VoiceRecorder::openTake() {
    // A take already open is kept, so its samples aren't lost by a second call.
    if (take_) return true;
    const QString folder = FileOps::privateTempDir();
    const QString path = folder.isEmpty() ? QString()
                                          : QDir(folder).filePath(QStringLiteral("voice-%1.take").arg(
                                                QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto file = std::make_unique<QFile>(path);
    // Unbuffered, so that a full disk shows up as a short write in feed(). Append keeps later
    // writes at the end after feed() has cut the file back.
    if (path.isEmpty() || !FileOps::createExclusively(path) || !file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        problem_ = QStringLiteral("The recording can't be kept: there is no room for it in the temporary folder.");
        QFile::remove(path);
        // The state is still idle, so setState() would emit nothing; the new problem text has to
        // be announced directly.
        emit stateChanged();
        return false;
    }
    takePath_ = path;
    take_ = std::move(file);
    return true;
}

void VoiceRecorder::dropTake() {
    // Closes the file before removing it, since Windows doesn't delete a file that is open this
    // way.
    take_.reset();
    if (!takePath_.isEmpty()) QFile::remove(takePath_);
    takePath_.clear();
    sampleCount_ = 0;
}

QString VoiceRecorder::elapsedText() const {
    return timeText(elapsed());
}

QString VoiceRecorder::timeText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Rounding to tenths before splitting lets the carry reach the minutes: 59.96 seconds become
    // 600 tenths and read "1:00.0", not "0:60.0".
    const auto tenths = static_cast<long long>(std::llround(seconds * 10));
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg((tenths % 600) / 10, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

double VoiceRecorder::levelOf(double decibels) {
    if (!std::isfinite(decibels)) return 0;
    // Maps -50 dB and below to 0 and 0 dB and above to 1; -20 dB gives 0.6.
    return std::clamp((decibels + 50) / 50, 0.0, 1.0);
}

void VoiceRecorder::setState(const QString& state) {
    if (state == state_) return;
    state_ = state;
    emit stateChanged();
    emit levelChanged();
}

void VoiceRecorder::toggle() {
    if (state_ == QLatin1String("idle")) {
        const QAudioDevice input = QMediaDevices::defaultAudioInput();
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Float);
        // The input must deliver exactly the format that feed() and the take use, as nothing
        // converts it later. Checked before openTake(), so a refusal leaves no file.
        if (input.isNull() || !input.isFormatSupported(format)) {
            setState(QStringLiteral("denied"));
            return;
        }
        if (!openTake()) return;
        source_ = std::make_unique<QAudioSource>(input, format);
        // The returned device belongs to the source, which is why stopDevice() clears both
        // together.
        device_ = source_->start();
        if (!device_) {
            source_.reset();
            setState(QStringLiteral("denied"));
            return;
        }
        connect(device_, &QIODevice::readyRead, this, &VoiceRecorder::readDevice);
        setState(QStringLiteral("recording"));
    } else if (state_ == QLatin1String("recording")) {
        if (source_) source_->suspend();
        setState(QStringLiteral("paused"));
    } else if (state_ == QLatin1String("paused") && take_) {
        if (source_) source_->resume();
        setState(QStringLiteral("recording"));
    }
}

// Leaves source_ empty and lets the samples come through feed() directly; the pause and resume
// steps therefore test source_ first.
void VoiceRecorder::startWithoutDevice() {
    if (state_ == QLatin1String("idle") && openTake()) setState(QStringLiteral("recording"));
}

void VoiceRecorder::readDevice() {
    if (!device_) return;
    const QByteArray bytes = device_->readAll();
    feed(reinterpret_cast<const float*>(bytes.constData()), std::size_t(bytes.size()) / sizeof(float));
}

void VoiceRecorder::feed(const float* samples, std::size_t count) {
    if (state_ != QLatin1String("recording") || !take_) return;  // paused: the meter and the time hold still
    const qint64 bytes = qint64(count * sizeof(float));
    if (take_->write(reinterpret_cast<const char*>(samples), bytes) != bytes) {
        // A full disk: what was written stays the take, and recording stops there.
        take_->resize(qint64(sampleCount_ * sizeof(float)));
        if (source_) source_->suspend();
        problem_ = QStringLiteral("The disk is full: the recording stopped at ") + timeText(elapsed()) + u'.';
        setState(QStringLiteral("paused"));
        return;
    }
    sampleCount_ += count;
    constexpr std::size_t blockSize = sampleRate / 20;  // 50 ms
    // Samples short of a full block wait in block_ for the next call. The level follows the mean
    // power of the latest full block: a steady 0.1 has power 0.01, so -20 dB and a level of 0.6.
    for (std::size_t i = 0; i < count; ++i) {
        block_.push_back(samples[i]);
        if (block_.size() < blockSize) continue;
        double power = 0;
        for (float s : block_) power += double(s) * s;
        power /= double(block_.size());
        level_ = levelOf(power > 0 ? 10 * std::log10(power) : -INFINITY);
        block_.clear();
    }
    emit levelChanged();
}

void VoiceRecorder::stopDevice() {
    if (source_) source_->stop();
    source_.reset();
    device_ = nullptr;
}

// Ignored while saving, so a second press can't start another encoding. The device stops first, so
// the take no longer grows.
void VoiceRecorder::add() {
    if (state_ == QLatin1String("finished") || state_ == QLatin1String("saving")) return;
    stopDevice();
    if (sampleCount_ == 0 || !take_) {
        dropTake();
        setState(QStringLiteral("finished"));
        emit finished(QString());
        return;
    }
    if (!take_->flush()) {
        problem_ = QStringLiteral("The recording can't be saved: ") + take_->errorString() + u'.';
        setState(QStringLiteral("paused"));
        return;
    }
    moviePath_ = QDir(QFileInfo(takePath_).path())
                     .filePath(QStringLiteral("voice-%1.m4a").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    problem_.clear();
    setState(QStringLiteral("saving"));
    // The worker gets its own copies of both paths and touches no member of the recorder.
    saving_.setFuture(QtConcurrent::run(encodeTake, takePath_, moviePath_));
}

void VoiceRecorder::saved() {
    const QString failure = saving_.result();
    if (!failure.isEmpty()) {
        // The take stays: Add tries again, Cancel drops it.
        qWarning("voice recording: %s", qPrintable(failure));
        problem_ = QStringLiteral("The recording couldn't be saved: ") + failure;
        setState(QStringLiteral("paused"));
        return;
    }
    // The path is copied and the members are cleared before finished() goes out, so receivers find
    // the recorder settled and the movie is theirs.
    dropTake();
    const QString path = moviePath_;
    moviePath_.clear();
    setState(QStringLiteral("finished"));
    emit finished(path);
}

// Does nothing during a save, because the worker is still reading the take that dropTake() would
// delete.
void VoiceRecorder::cancel() {
    if (state_ == QLatin1String("finished") || state_ == QLatin1String("saving")) return;
    stopDevice();
    dropTake();
    setState(QStringLiteral("finished"));
    emit finished(QString());
}

}  // namespace kestrune
