#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "KestruneCore/document/JSONPath.h"

namespace kestrune {

class JSONWriter;

/// The per-video settings of a project, stored under `settings` in project.json
/// (`ProjectStore::VideoSettings`). A plain value; the store replaces it whole. Reading is lenient per key
/// (missing or null takes the default) but a present value of the wrong type fails the read, except
/// `beatPlan`, which is dropped when it does not read.
struct VideoSettings {
    /// Render qualities, in this order; the raw strings are "draft", "standard", "1440" and "4k".
    enum class Quality { draft, standard, q1440, q4k };
    static QString rawValue(Quality quality);
    /// The quality of exactly one of the raw strings; nothing for any other string.
    static std::optional<Quality> qualityFromRaw(const QString& raw);

    /// The AI's beat plan, kept as the JSON object it was stored as (its own keys). Two plans are equal when
    /// all their members are; storage only reads its `status`.
    class BeatPlan {
    public:
        /// A plan from a JSON object; nothing for any other value.
        static std::optional<BeatPlan> fromJSON(const nlohmann::json& value);
        static std::optional<BeatPlan> fromJSON(const QJsonObject& object);

        /// "draft" or "approved" as stored; empty when the plan has no string `status`.
        const QString& status() const { return status_; }
        /// The plan as compact JSON text with sorted keys.
        const std::string& text() const { return text_; }
        QJsonObject jsonObject() const;
        void write(JSONWriter& w) const;

        bool operator==(const BeatPlan& other) const { return text_ == other.text_; }

    private:
        std::string text_;
        QString status_;
    };

    QString ratio = QStringLiteral("9:16");
    qint64 customWidth = 1080;
    qint64 customHeight = 1920;
    QString quality = QStringLiteral("standard");
    bool captions = true;
    QString notes;
    std::optional<QString> style;
    std::optional<QString> videoStyle;
    bool wordCaptions = false;
    QString captionStyle = QStringLiteral("hype");
    QString prompt;
    bool autoTrim = true;
    bool voiceoverOnly = false;
    bool findImages = false;
    bool noMedia = false;
    QStringList insertedMedia;
    std::optional<QDateTime> planUpdated;
    std::optional<QString> kind;
    std::optional<qint64> targetSeconds;
    std::optional<QString> finish;
    std::optional<BeatPlan> beatPlan;

    bool operator==(const VideoSettings& other) const;
    bool operator!=(const VideoSettings& other) const { return !(*this == other); }

    /// Frame size in pixels: the custom size for "custom", fixed sizes for the other shapes, 1080 × 1920
    /// for "9:16" and any unknown shape.
    QSize pixelSize() const;

    /// The settings clause sent to AIs with the user's turn and in the server mirror:
    /// "[Project settings: …; ….]". `desktopApp` is true in this build; it adds the inserted media.
    QString promptText(bool desktopApp = true) const;

    /// The plan as the server link sends it (`prompt`, `autoTrim`, `voiceoverOnly`, `findImages`,
    /// `inserted` on the desktop app, and `kind`, `length`, `finish`, `updated` when set).
    QJsonObject planDictionary(bool desktopApp = true) const;

    /// Reads a settings object; DocumentError when a value has the wrong type.
    static VideoSettings read(const nlohmann::json& value, const JSONPath& path = {});
    /// Writes the 14 plain keys always and the 7 optional ones when set, keys sorted.
    void write(JSONWriter& w) const;
};

}  // namespace kestrune
