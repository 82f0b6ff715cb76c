#include "Kestrune/transcript/TranscriptPlayer.h"

#include "Kestrune/project/PlayerSource.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <cmath>

namespace kestrune {

TranscriptPlayer::TranscriptPlayer(QObject* parent)
    : QObject(parent),
      player_(std::make_unique<QMediaPlayer>()),
      audio_(std::make_unique<QAudioOutput>()),
      file_(std::make_unique<PlayerSource>()) {
    // Without a sound device the picture plays alone: Qt 6.4's FFmpeg backend fails on an output without one.
    if (!QMediaDevices::audioOutputs().isEmpty()) player_->setAudioOutput(audio_.get());
    // The file is known once the source is no longer preparing (it names the file before it says so).
    connect(file_.get(), &PlayerSource::preparingChanged, this, [this] {
        prepared();
        emit preparingChanged();
    });
    ticker_.setInterval(50);
    // While the movie is prepared the player has nothing loaded: its position says nothing yet.
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (!preparing()) tick(double(player_->position()) / 1000.0);
    });
    ticker_.start();
    connect(player_.get(), &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        setPlaying(state == QMediaPlayer::PlayingState);
    });
    // A seek asked for before the media was ready is made once it is.
    connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (pendingSeek_ && (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                             status == QMediaPlayer::BufferingMedia)) {
            player_->setPosition(*pendingSeek_);
            pendingSeek_.reset();
        }
        // At its end Qt's FFmpeg player has drained its decoders, and pausing it then (as playing or seeking
        // it again does) flushes them from this thread while its decoding thread may still hold them: that
        // hung the window for good. The movie is loaded afresh instead, once this report is done, ready at
        // its start.
        if (status == QMediaPlayer::EndOfMedia) {
            QMetaObject::invokeMethod(
                this,
                [this, ended = player_->source()] {
                    if (player_->source() != ended || player_->mediaStatus() != QMediaPlayer::EndOfMedia) return;
                    player_->setSource(QUrl());
                    player_->setSource(ended);
                    setPlaying(false);
                },
                Qt::QueuedConnection);
        }
    });
}

TranscriptPlayer::~TranscriptPlayer() {
    ticker_.stop();
    player_->stop();
}

QObject* TranscriptPlayer::mediaPlayer() const {
    return player_.get();
}

bool TranscriptPlayer::preparing() const {
    return file_->preparing();
}

QString TranscriptPlayer::sourceKind() const {
    switch (source_.kind) {
    case PlayerSourceRef::Kind::none: return QStringLiteral("none");
    case PlayerSourceRef::Kind::render: return QStringLiteral("render");
    case PlayerSourceRef::Kind::clip: return QStringLiteral("clip");
    }
    return QStringLiteral("none");
}

void TranscriptPlayer::setVideoOutput(QObject* output) {
    player_->setVideoOutput(output);
}

void TranscriptPlayer::setPlaying(bool playing) {
    if (playing_ == playing) return;
    playing_ = playing;
    emit playingChanged();
}

void TranscriptPlayer::setSource(const PlayerSourceRef& source) {
    if (source == source_) return;
    source_ = source;
    pendingSeek_.reset();
    playWhenPrepared_ = false;
    // The player waits with nothing loaded while the file to play is prepared; a seek asked for meanwhile
    // is made once it is loaded.
    file_->setUrl(source.kind == PlayerSourceRef::Kind::none ? QUrl() : source.url);
    if (file_->preparing())
        player_->setSource(QUrl());
    else
        prepared();
    emit sourceChanged();
}

void TranscriptPlayer::prepared() {
    if (file_->preparing() || player_->source() == file_->playable()) return;
    player_->setSource(file_->playable());  // a seek asked for meanwhile waits for the media to load
    if (playWhenPrepared_) {
        playWhenPrepared_ = false;
        player_->play();
    }
}

void TranscriptPlayer::seek(double seconds) {
    const qint64 ms = qint64(std::llround(std::max(seconds, 0.0) * 1000));
    const QMediaPlayer::MediaStatus status = player_->mediaStatus();
    // A player still loading is sought once it has loaded (asking it now would seek a decoder being set up).
    if (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::NoMedia)
        pendingSeek_ = ms;
    else
        player_->setPosition(ms);
    if (time_ != seconds) {
        time_ = seconds;
        emit timeChanged();
    }
}

void TranscriptPlayer::load(const PlayerSourceRef& source) {
    if (source == source_ || playing_) return;
    setSource(source);
    seek(0);
}

void TranscriptPlayer::play(const PlayerSourceRef& source, double at) {
    setSource(source);
    seek(at);
    if (preparing())
        playWhenPrepared_ = true;
    else
        player_->play();
    setPlaying(true);
}

void TranscriptPlayer::toggle() {
    if (source_.kind == PlayerSourceRef::Kind::none) return;
    if (preparing()) {
        playWhenPrepared_ = !playWhenPrepared_;
        setPlaying(playWhenPrepared_);
        return;
    }
    if (player_->playbackState() != QMediaPlayer::PlayingState) {
        const double duration = double(player_->duration()) / 1000.0;
        if (player_->duration() > 0 && duration - 0.1 <= time_) seek(0);
        player_->play();
        setPlaying(true);
    } else {
        player_->pause();
        setPlaying(false);
    }
}

void TranscriptPlayer::stop() {
    // (A player that is not playing is still already; pausing a stopped one seeks it to its start.)
    if (player_->playbackState() == QMediaPlayer::PlayingState) player_->pause();
    setSource(PlayerSourceRef{});
    setPlaying(false);
    if (current_) {
        current_.reset();
        emit currentChanged();
    }
}

void TranscriptPlayer::teardown() {
    stop();
    ticker_.stop();
}

void TranscriptPlayer::tick(double t) {
    lastSkip_.reset();
    if (!std::isfinite(t)) return;
    if (time_ != t) {
        time_ = t;
        emit timeChanged();
    }
    setPlaying(player_->playbackState() == QMediaPlayer::PlayingState || (playing_ && pendingSeek_));
    const std::optional<int> current = resolve_ ? resolve_(source_, t) : std::nullopt;
    if (current != current_) {
        current_ = current;
        emit currentChanged();
    }
    if (source_.kind != PlayerSourceRef::Kind::render || !playing_ || !skips_) return;
    for (const ClosedRange<double>& r : skips_()) {
        if (r.lower <= t && t <= r.upper && r.upper - t > 0.05) {
            lastSkip_ = r.upper;
            seek(r.upper);
            return;
        }
    }
}

}  // namespace kestrune
