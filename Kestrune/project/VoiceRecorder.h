#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QAudioSource;
class QFile;
class QIODevice;

namespace kestrune {

/// The voice recorder's sheet model: records the default microphone at 48 kHz, pauses and resumes into the
/// same take, meters the input level. The take goes to a file in the program's private temporary folder as
/// it is recorded (memory holds only a block); on Add a worker encodes it as "voice-<uuid>.m4a" (AAC) there
/// for the caller, who owns it from then on, while the state is "saving". Cancel, or the sheet going away
/// without an answer, ends the recording and leaves no file. A take that can't be written or encoded is
/// kept as far as it got and said in `problem`. Main thread.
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
    Q_PROPERTY(QString problem READ problem NOTIFY stateChanged)

public:
    static constexpr int sampleRate = 48000;

    explicit VoiceRecorder(QStringList script = {}, QString note = {}, QObject* parent = nullptr);
    ~VoiceRecorder() override;

    /// "idle", "recording", "paused", "denied" (no microphone could be opened), "saving" or "finished".
    QString state() const { return state_; }
    double elapsed() const { return double(sampleCount_) / sampleRate; }
    /// Why the take can't be recorded further or saved; empty when all is well.
    QString problem() const { return problem_; }
    double level() const { return level_; }
    bool canAdd() const;
    QStringList script() const { return script_; }
    QString note() const { return note_; }
    QString title() const;
    QString elapsedText() const;

    /// The record button: starts, pauses or resumes.
    Q_INVOKABLE void toggle();
    /// Add: encodes the take on a worker and hands its path to `finished`; Cancel: drops it (`finished` with
    /// ""). Cancel does nothing while the take is being saved.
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
    /// Makes the take's file when there is none; false (and `problem` says why) when it can't be made.
    bool openTake();
    void dropTake();
    void saved();

    QStringList script_;
    QString note_;
    QString state_ = QStringLiteral("idle");
    QString problem_;
    QString takePath_;  // the raw samples (32-bit floats) of the take so far
    std::unique_ptr<QFile> take_;
    std::size_t sampleCount_ = 0;
    QString moviePath_;  // the encoded take, while it is being saved
    QFutureWatcher<QString> saving_;
    std::vector<float> block_;
    double level_ = 0;
    std::unique_ptr<QAudioSource> source_;
    QIODevice* device_ = nullptr;
};

}  // namespace kestrune
