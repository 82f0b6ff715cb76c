#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QAudioSource;
class QIODevice;

namespace kestrune {

/// The voice recorder's sheet model: records the default microphone at 48 kHz into memory, pauses and
/// resumes into the same take, meters the input level, and on Add writes the take as "voice-<uuid>.m4a"
/// (AAC) into the program's private temporary folder for the caller, who owns it from then on. Cancel, or
/// the sheet going away without an answer, ends the recording and leaves no file. Main thread.
class VoiceRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY levelChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY levelChanged)
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY levelChanged)
    Q_PROPERTY(QStringList script READ script CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    static constexpr int sampleRate = 48000;

    explicit VoiceRecorder(QStringList script = {}, QString note = {}, QObject* parent = nullptr);
    ~VoiceRecorder() override;

    /// "idle", "recording", "paused", "denied" (no microphone could be opened) or "finished".
    QString state() const { return state_; }
    double elapsed() const { return double(samples_.size()) / sampleRate; }
    double level() const { return level_; }
    bool canAdd() const;
    QStringList script() const { return script_; }
    QString note() const { return note_; }
    QString title() const;
    QString elapsedText() const;

    /// The record button: starts, pauses or resumes.
    Q_INVOKABLE void toggle();
    /// Add: writes the take and hands its path to `finished`; Cancel: drops it (`finished` with "").
    Q_INVOKABLE void add();
    Q_INVOKABLE void cancel();

    /// Takes captured samples (full scale ±1): kept while recording, metered per 50 ms block.
    void feed(const float* samples, std::size_t count);
    /// Starts recording from a source the caller feeds (tests), not from the microphone.
    void startWithoutDevice();

    /// The time as minutes and seconds with tenths ("1:05.3"), rounded to tenths before it is split, so
    /// that 59.96 s reads "1:00.0".
    static QString timeText(double seconds);
    /// The meter's level of a block's mean power: -50 dB and below 0, 0 dB 1.
    static double levelOf(double decibels);

signals:
    void stateChanged();
    void levelChanged();
    /// The take's file, or "" when there is none (cancelled, nothing recorded, or it could not be written).
    void finished(const QString& path);

private:
    void setState(const QString& state);
    void stopDevice();
    void readDevice();

    QStringList script_;
    QString note_;
    QString state_ = QStringLiteral("idle");
    std::vector<float> samples_;
    std::vector<float> block_;
    double level_ = 0;
    std::unique_ptr<QAudioSource> source_;
    QIODevice* device_ = nullptr;
};

}  // namespace kestrune
