#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace kestrune {

/// An animated graphic template of the graphics catalog: a card the server builds into an HTML page from the
/// values of its fields. The program only reads templates (the catalog's answer and the link's "graphics"
/// message carry the same JSON form); it never writes one back.
struct GraphicTemplate {
    /// One editable field: its value goes to the server under `key`; `kind` picks its editor ("text",
    /// "multiline", "number", "color", "boolean", "image", "font"; any other text is a line of text).
    struct Field {
        QString key;
        QString label;
        QString kind;
        std::optional<QString> defaultValue;
        std::optional<double> min;
        std::optional<double> max;
        std::optional<double> step;
        std::optional<QStringList> options;
        std::optional<QString> group;
        bool operator==(const Field&) const = default;
        QVariantMap toVariant() const;
    };

    QString id;  ///< ids of the user's own templates begin with "u:"
    QString name;
    double seconds = 0;
    std::optional<double> width;
    std::optional<double> height;
    QString category;
    std::optional<QStringList> categories;
    QString tagline;
    QList<Field> fields;
    std::optional<bool> mine;
    std::optional<QString> by;

    bool operator==(const GraphicTemplate&) const = default;

    /// The categories it belongs to: `categories` when given, else `category` alone.
    QStringList membership() const { return categories ? *categories : QStringList{category}; }
    bool isMine() const { return mine.value_or(false); }
    /// Whether requests about it carry the user's identity token.
    bool isOwn() const { return id.startsWith(QLatin1String("u:")); }
    bool hasPicture() const;

    /// A JSON array of templates, all or nothing: a required key missing, null or of another type, or an
    /// optional key of the wrong type, in any template or field, rejects the whole list.
    static std::optional<QList<GraphicTemplate>> decodeList(const QJsonArray& array);
    static std::optional<QList<GraphicTemplate>> decodeList(const QByteArray& json);

    /// The template as the views read it (optional values left out when absent).
    QVariantMap toVariant() const;
};

}  // namespace kestrune
