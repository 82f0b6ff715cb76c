#include "Kestrune/project/VoiceRecorder.h"

#include "Kestrune/storage/FileOps.h"
#include "KestruneCore/media/VoiceFile.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDir>
#include <QMediaDevices>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <exception>

namespace kestrune {

VoiceRecorder::VoiceRecorder(QStringList script, QString note, QObject* parent)
    : QObject(parent), script_(std::move(script)), note_(std::move(note)) {}

VoiceRecorder::~VoiceRecorder() {
    stopDevice();
}

QString VoiceRecorder::title() const {
    return script_.isEmpty() ? QStringLiteral("Record audio") : QStringLiteral("Read these lines");
}

bool VoiceRecorder::canAdd() const {
    return (state_ == QLatin1String("recording") || state_ == QLatin1String("paused")) && elapsed() >= 0.5;
}

QString VoiceRecorder::elapsedText() const {
    return timeText(elapsed());
}

QString VoiceRecorder::timeText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const auto tenths = static_cast<long long>(std::llround(seconds * 10));
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg((tenths % 600) / 10, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

double VoiceRecorder::levelOf(double decibels) {
    if (!std::isfinite(decibels)) return 0;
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
        if (input.isNull() || !input.isFormatSupported(format)) {
            setState(QStringLiteral("denied"));
            return;
        }
        source_ = std::make_unique<QAudioSource>(input, format);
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
    } else if (state_ == QLatin1String("paused")) {
        if (source_) source_->resume();
        setState(QStringLiteral("recording"));
    }
}

void VoiceRecorder::startWithoutDevice() {
    if (state_ == QLatin1String("idle")) setState(QStringLiteral("recording"));
}

void VoiceRecorder::readDevice() {
    if (!device_) return;
    const QByteArray bytes = device_->readAll();
    feed(reinterpret_cast<const float*>(bytes.constData()), std::size_t(bytes.size()) / sizeof(float));
}

void VoiceRecorder::feed(const float* samples, std::size_t count) {
    if (state_ != QLatin1String("recording")) return;  // paused: the meter and the time hold still
    samples_.insert(samples_.end(), samples, samples + count);
    constexpr std::size_t blockSize = sampleRate / 20;  // 50 ms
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

void VoiceRecorder::add() {
    if (state_ == QLatin1String("finished")) return;
    stopDevice();
    QString path;
    if (!samples_.empty()) {
        path =
            QDir(FileOps::privateTempDir())
                .filePath(
                    QStringLiteral("voice-%1.m4a").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        try {
            VoiceFile::write(samples_, path.toStdString());
        } catch (const std::exception& e) {
            qWarning("voice recording: %s", e.what());
            QFile::remove(path);
            path.clear();
        }
    }
    samples_.clear();
    setState(QStringLiteral("finished"));
    emit finished(path);
}

void VoiceRecorder::cancel() {
    if (state_ == QLatin1String("finished")) return;
    stopDevice();
    samples_.clear();
    setState(QStringLiteral("finished"));
    emit finished(QString());
}

}  // namespace kestrune
