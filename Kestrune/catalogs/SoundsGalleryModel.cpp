/*
 * Lists built-in sounds by category and plays one of them at a time. play() checks the file's
 * header first, then replaces the player, marks the name as playing and starts a timer that takes
 * the mark off again. The counter plays_ ties each timer to the play that started it, so only the
 * latest one clears the mark.
 */
#include "Kestrune/catalogs/SoundsGalleryModel.h"

#include "KestruneCore/render/SoundLibrary.h"

#include <QFile>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

namespace kestrune {

namespace {

// The sound's file when it is there and holds a WAV picture of sound, else empty.
QString readableFile(const QString& name) {
    std::optional<std::filesystem::path> file;
    // An exception from the lookup is logged and then treated like a missing file, so play()
    // simply does nothing.
    try {
        file = SoundLibrary::url(name.toStdString());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[sounds] %s\n", error.what());
        return {};
    }
    if (!file) return {};
    const QString path = QString::fromStdString(file->string());
    QFile wav(path);
    if (!wav.open(QIODevice::ReadOnly)) return {};
    // Bytes 0-3 must be "RIFF" and 8-11 "WAVE"; the size field between them isn't looked at.
    const QByteArray head = wav.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return {};
    return path;
}

}  // namespace

SoundsGalleryModel::SoundsGalleryModel(QObject* parent) : QObject(parent) {}

SoundsGalleryModel::~SoundsGalleryModel() = default;

QVariantList SoundsGalleryModel::categories() const {
    QVariantList out;
    for (const SoundLibrary::Category& category : SoundLibrary::categories()) {
        QVariantList sounds;
        for (const std::string& name : category.names)
            sounds.append(QVariantMap{{"name", QString::fromStdString(name)},
                                      {"title", QString::fromStdString(SoundLibrary::title(name))}});
        out.append(QVariantMap{{"title", QString::fromStdString(category.title)}, {"sounds", sounds}});
    }
    return out;
}

std::chrono::milliseconds SoundsGalleryModel::length(const QString& name) {
    const std::optional<SoundLibrary::Sound> sound = SoundLibrary::sound(name.toStdString(), SoundLibrary::fileRate);
    if (!sound) return std::chrono::milliseconds(0);
    // Adding 0.5 rounds to the nearest millisecond: samples for a quarter of fileRate give 250 ms,
    // which play() then raises to 350.
    return std::chrono::milliseconds(
        static_cast<long long>(double(sound->samples.size()) * 1000.0 / SoundLibrary::fileRate + 0.5));
}

void SoundsGalleryModel::play(const QString& name) {
    const QString file = readableFile(name);
    if (file.isEmpty()) return;
    if (player_) player_->stop();
    player_ = std::make_unique<QSoundEffect>();
    player_->setSource(QUrl::fromLocalFile(file));
    player_->play();
    if (playing_ != name) {
        playing_ = name;
        emit playingChanged();
    }
    // A later tap has its own wait; this one then finds another play on and leaves it.
    const int play = ++plays_;
    // With a sound of 1000 ms tapped at 0 and again at 600, the first timer fires at 1000, finds
    // plays_ moved on and leaves the mark; the second clears it at 1600.
    QTimer::singleShot(std::max(length(name), shortestPlay), this, [this, play] {
        if (play == plays_) {
            playing_.clear();
            emit playingChanged();
        }
    });
}

}  // namespace kestrune
