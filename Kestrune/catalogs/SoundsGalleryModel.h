#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <memory>

class QSoundEffect;

namespace kestrune {

/// What the sounds gallery of Explore shows and does: the built-in sounds by category with their titles,
/// and the one sound that plays. A tap plays the sound's file from the start, cutting off the one before;
/// the row shows it playing for the sound's length, at least 0.35 s. A sound without a readable file does
/// nothing. Main thread.
class SoundsGalleryModel : public QObject {
    Q_OBJECT
    /// [{title, sounds: [{name, title}]}] in the library's order.
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)
    Q_PROPERTY(QString playing READ playing NOTIFY playingChanged)

public:
    explicit SoundsGalleryModel(QObject* parent = nullptr);
    ~SoundsGalleryModel() override;

    QVariantList categories() const;
    QString playing() const { return playing_; }

    Q_INVOKABLE void play(const QString& name);

    /// The shortest time a row shows its sound playing.
    static constexpr std::chrono::milliseconds shortestPlay{350};
    /// How long the sound `name` lasts; zero for a name outside the library.
    static std::chrono::milliseconds length(const QString& name);

signals:
    void playingChanged();

private:
    std::unique_ptr<QSoundEffect> player_;
    QString playing_;
    int plays_ = 0;
};

}  // namespace kestrune
