#pragma once

#include <QColor>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace kestrune {

/// One look of word captions: font, size, the colours of upcoming and active words, optional outline,
/// glow and boxes, and where the look came from. A plain value; projects store only its `id`.
struct CaptionStyle {
    enum class Weight { regular, bold, heavy, black };

    /// The outside style a catalog style was modelled on.
    struct Original {
        QString source;
        QStringList categories;
        QString name;
        std::optional<int> index;

        /// The style object's "original" member; nothing without a string "source".
        static std::optional<Original> fromJSON(const QJsonObject& style);
        bool operator==(const Original&) const = default;
    };

    QString id;
    QString name;
    QString font;
    double size = 26;
    bool upper = false;
    QColor base = Qt::white;
    QColor now = Qt::yellow;
    std::optional<QColor> outline = QColor(Qt::black);
    std::optional<QColor> glow;
    std::optional<QColor> bg;
    std::optional<QColor> nowBg;
    bool italic = false;
    QString group = QStringLiteral("Classic");
    std::optional<Weight> weight;
    std::optional<QColor> nowText;
    std::optional<QUrl> video;
    QStringList tags;
    QStringList also;
    std::optional<Original> original;

    /// A style object as the server sends it; nothing when "id", "name" or "colors" is missing or of
    /// another type. `serverBase` is the text the "video" path is appended to.
    static std::optional<CaptionStyle> fromJSON(const QJsonObject& object, const QString& serverBase);
    /// The sample video of a style object: the server base text followed by its "video" text; nothing when
    /// that address is not on the base's scheme, host and port.
    static std::optional<QUrl> sampleVideoURL(const QJsonObject& object, const QString& serverBase);
    /// The same for any path member of a catalog object (a video style's "video" and "poster" too).
    static std::optional<QUrl> serverURL(const QJsonObject& object, const char* key, const QString& serverBase);
    /// An array of texts only; anything else (also an array with one element of another type) is empty.
    static QStringList textList(const QJsonValue& value);
    /// A colour text: "#rgb", "rrggbb" (with or without one leading "#"), "rgb(r, g, b)" or
    /// "rgba(r, g, b, a)". Signs, "0x" and other spellings of hex numbers are refused.
    static std::optional<QColor> parseColor(const std::optional<QString>& text);
    /// The weight of a JSON weight number: 900+ black, 800+ heavy, 700+ bold, else regular.
    static Weight weightOf(qint64 number);

    /// The style as the views read it (colours as colours, missing ones as transparent).
    QVariantMap toVariant() const;
};

}  // namespace kestrune
