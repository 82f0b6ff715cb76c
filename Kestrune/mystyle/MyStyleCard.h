#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

/// The learned style as the app shows it, read out of the profile that the user's assistant wrote on the
/// server. The texts come from the profile's `card` object, the choices from its top level; a key that is
/// missing or of another type keeps its default.
struct MyStyleCard {
    QString pace;
    QString captions;
    QString color;
    QString type;
    QString layout;
    QString music;
    QString sound;
    QString voice;
    QStringList setAside;
    QStringList unknown;
    QString zoomMode = QStringLiteral("none");
    std::optional<QString> captionLook;
    QString captionBand = QStringLiteral("lower");
    QString layoutChoice = QStringLiteral("full");
    QString soundWeight = QStringLiteral("light");
    bool cameraLook = true;
    bool musicOn = false;
    double paceShot = 3.0;
    QString paceTrim = QStringLiteral("tight");

    bool operator==(const MyStyleCard&) const = default;

    /// The card of a profile (JSON bytes), or none when there is no learned style: not JSON, not an
    /// object, `hasProfile` the Boolean false, or no `card` object.
    static std::optional<MyStyleCard> fromProfile(const QByteArray& profile);
};

}  // namespace kestrune
