#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace kestrune {

/// One ready-made editing recipe of the server's video style catalog: a name, a short tagline, what it
/// does, the caption style that goes with it and a sample clip. A video keeps only its `id`.
struct VideoStyle {
    QString id;
    QString name;
    QString group = QStringLiteral("New");
    QString tagline;
    QStringList does;
    std::optional<QString> captions;
    QStringList tags;
    std::optional<QUrl> video;
    std::optional<QUrl> poster;

    /// A catalog object as a style: none without a text `id` and a text `name`; other fields of the wrong
    /// type take their defaults. `video` and `poster` are paths under `serverBase`, appended unchanged.
    static std::optional<VideoStyle> fromJSON(const QJsonObject& object, const QString& serverBase);

    /// The fields as the views read them (`video` and `poster` as texts, empty when none; `captions`
    /// empty when none).
    QVariantMap toVariant() const;

    bool operator==(const VideoStyle&) const = default;
};

}  // namespace kestrune
