#pragma once

#include "Kestrune/transcript/TranscriptModel.h"

#include <QObject>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace kestrune {

class PlayerSource;

/// The cut-by-words screen's player: the rendered movie of the current edit or a source clip, with the
/// playhead's time, whether it plays and the word under the playhead, ticking every 0.05 s. While it plays
/// the rendered movie it jumps over the stretches the unsent cut removes: one exact seek to a stretch's
/// end in the first tick inside it. What it plays of a movie is what the app's other players play
/// (`PlayerSource`): an HDR clip from its standard-range copy, which it waits for (`preparing`) before it
/// seeks and plays. Qt Multimedia underneath; main thread.
class TranscriptPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sourceKind READ sourceKind NOTIFY sourceChanged)
    Q_PROPERTY(double time READ time NOTIFY timeChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(int current READ currentValue NOTIFY currentChanged)
    Q_PROPERTY(QObject* mediaPlayer READ mediaPlayer CONSTANT)
    /// True while the movie to play is being prepared (an HDR clip's standard-range copy being made).
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)

public:
    using Resolve = std::function<std::optional<int>(const PlayerSourceRef&, double)>;
    using Skips = std::function<QList<ClosedRange<double>>()>;

    explicit TranscriptPlayer(QObject* parent = nullptr);
    ~TranscriptPlayer() override;

    const PlayerSourceRef& source() const { return source_; }
    QString sourceKind() const;
    double time() const { return time_; }
    bool playing() const { return playing_; }
    const std::optional<int>& current() const { return current_; }
    int currentValue() const { return current_.value_or(-1); }
    QObject* mediaPlayer() const;
    bool preparing() const;

    void setResolve(Resolve resolve) { resolve_ = std::move(resolve); }
    void setSkips(Skips skips) { skips_ = std::move(skips); }

    void load(const PlayerSourceRef& source);
    void play(const PlayerSourceRef& source, double at);
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void stop();
    void teardown();
    /// The picture goes to this `VideoOutput`.
    Q_INVOKABLE void setVideoOutput(QObject* output);

    /// One tick with the playhead at `t` seconds (the timer's work; tests call it with chosen times).
    void tick(double t);
    /// The seek the last tick made, if any.
    const std::optional<double>& lastSkip() const { return lastSkip_; }

signals:
    void sourceChanged();
    void timeChanged();
    void playingChanged();
    void currentChanged();
    void preparingChanged();

private:
    void setSource(const PlayerSourceRef& source);
    void seek(double seconds);
    void setPlaying(bool playing);
    void prepared();

    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QAudioOutput> audio_;
    std::unique_ptr<PlayerSource> file_;
    bool playWhenPrepared_ = false;
    PlayerSourceRef source_;
    double time_ = 0;
    bool playing_ = false;
    std::optional<int> current_;
    Resolve resolve_;
    Skips skips_;
    QTimer ticker_;
    std::optional<qint64> pendingSeek_;
    std::optional<double> lastSkip_;
};

}  // namespace kestrune
