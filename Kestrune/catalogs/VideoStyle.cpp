/*
 * Turns one catalog object into a style and a style into the map that views read. fromJSON settles
 * the two required fields first, then lets each optional field replace its default only when its
 * type fits; lists and addresses go through CaptionStyle's helpers.
 */
#include "Kestrune/catalogs/VideoStyle.h"

#include "Kestrune/catalogs/CaptionStyle.h"

namespace kestrune {

std::optional<VideoStyle> VideoStyle::fromJSON(const QJsonObject& object, const QString& serverBase) {
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    if (!id.isString() || !name.isString()) return std::nullopt;
    VideoStyle style;
    style.id = id.toString();
    style.name = name.toString();
    // A missing key reads as an undefined value, which is no string either, so the default group
    // stays.
    if (const QJsonValue group = object.value(QLatin1String("group")); group.isString()) style.group = group.toString();
    if (const QJsonValue tagline = object.value(QLatin1String("tagline")); tagline.isString())
        style.tagline = tagline.toString();
    style.does = CaptionStyle::textList(object.value(QLatin1String("does")));
    if (const QJsonValue captions = object.value(QLatin1String("captions")); captions.isString())
        style.captions = captions.toString();
    style.tags = CaptionStyle::textList(object.value(QLatin1String("tags")));
    style.video = CaptionStyle::serverURL(object, "video", serverBase);
    style.poster = CaptionStyle::serverURL(object, "poster", serverBase);
    return style;
}

// Absent captions and empty captions look alike in this map, though the struct keeps them apart
// and its comparison tells them as different.
QVariantMap VideoStyle::toVariant() const {
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("group"), group},
        {QStringLiteral("tagline"), tagline},
        {QStringLiteral("does"), does},
        {QStringLiteral("captions"), captions.value_or(QString())},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("video"), video ? video->toString() : QString()},
        {QStringLiteral("poster"), poster ? poster->toString() : QString()},
    };
}

}  // namespace kestrune
