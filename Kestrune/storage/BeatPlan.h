#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

/// The outline of a new video that the AI proposes before building: one row per beat and the devices that
/// run through the whole video. A plain value read from and written to the plan's JSON form. Reading is
/// lenient per key (missing or null takes the default) but a present value of the wrong type, or a row or
/// device without its required keys, fails the whole plan. Unknown keys are dropped.
struct BeatPlan {
    struct Row {
        QString id;
        double at = 0;
        QString line;
        std::optional<QString> graphic;
        std::optional<QString> captions;
        std::optional<QString> sound;
        std::optional<bool> vulnerable;
        std::optional<bool> off;
        std::optional<QString> note;
        std::optional<bool> edited;

        bool isOff() const { return off.value_or(false); }
        bool operator==(const Row&) const = default;
    };

    struct Device {
        QString id;
        QString what;
        std::optional<bool> off;
        std::optional<QString> note;
        std::optional<bool> edited;

        bool isOff() const { return off.value_or(false); }
        bool operator==(const Device&) const = default;
    };

    QList<Row> rows;
    QList<Device> throughout;
    QString status = QStringLiteral("draft");
    std::optional<QString> by;
    std::optional<QString> approvedBy;
    std::optional<QString> updated;

    bool operator==(const BeatPlan&) const = default;

    bool approved() const { return status == QLatin1String("approved"); }
    /// Rows plus devices that are switched off.
    int offCount() const;
    /// `updated` read with the program's ISO-8601 form (fractional seconds required); none otherwise.
    std::optional<QDateTime> updatedDate() const;

    /// The plan of a JSON object; none when it does not read.
    static std::optional<BeatPlan> fromJSON(const QJsonObject& object);
    /// The plan of an untyped value (the server's `plan`); none for null, non-objects and failures.
    static std::optional<BeatPlan> fromJSONObject(const QJsonValue& value);
    /// Every present field under its key; absent optionals are left out.
    QJsonObject jsonObject() const;

    /// A beat time as "m:ss": rounded to the nearest second (halves away from zero), never below 0:00.
    /// Values that are not finite, or too large to count, show as 0:00.
    static QString timeLabel(double seconds);
};

}  // namespace kestrune
