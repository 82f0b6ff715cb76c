/*
 * Turns profile JSON into a card. One gate comes first: bytes that don't parse, a refused profile
 * or a missing `card` object give no card at all. After it nothing fails, since each reader writes
 * its field only when the value has the right type, and the struct's defaults stand for the rest.
 */
#include "Kestrune/mystyle/MyStyleCard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrune {

namespace {

void readText(const QJsonObject& object, const char* key, QString& field) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString()) field = value.toString();
}

void readTexts(const QJsonObject& object, const char* key, QStringList& field) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray()) return;
    // Gathered aside, so that a wrong item late in the list leaves the field untouched: ["a", 3]
    // changes nothing, while [] sets an empty list.
    QStringList texts;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) return;  // a list holding anything but texts counts as missing
        texts.append(item.toString());
    }
    field = texts;
}

void readFlag(const QJsonObject& object, const char* key, bool& field) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isBool()) field = value.toBool();
}

}  // namespace

std::optional<MyStyleCard> MyStyleCard::fromProfile(const QByteArray& profile) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(profile, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonValue has = top.value(QLatin1String("hasProfile"));
    // Only the Boolean false stops here. A missing `hasProfile`, or one of another type, goes on
    // to the `card` check.
    if (has.isBool() && !has.toBool()) return std::nullopt;
    const QJsonValue cardValue = top.value(QLatin1String("card"));
    if (!cardValue.isObject()) return std::nullopt;
    const QJsonObject texts = cardValue.toObject();

    MyStyleCard card;
    readText(texts, "pace", card.pace);
    readText(texts, "captions", card.captions);
    readText(texts, "color", card.color);
    readText(texts, "type", card.type);
    readText(texts, "layout", card.layout);
    readText(texts, "music", card.music);
    readText(texts, "sound", card.sound);
    readText(texts, "voice", card.voice);
    readTexts(texts, "setAside", card.setAside);
    readTexts(texts, "unknown", card.unknown);

    readText(top, "zoomMode", card.zoomMode);
    // The field is optional, which readText can't fill. Missing or null leaves it without a value;
    // "" sets an empty text.
    if (top.value(QLatin1String("captionLook")).isString())
        card.captionLook = top.value(QLatin1String("captionLook")).toString();
    readText(top, "captionBand", card.captionBand);
    // `layout` and `pace` stand at both levels with different contents: the card's are texts, the
    // top level's are the choices, so they go to separate fields.
    readText(top, "layout", card.layoutChoice);
    readText(top, "soundWeight", card.soundWeight);
    readFlag(top, "cameraLook", card.cameraLook);
    readFlag(top, "musicOn", card.musicOn);
    const QJsonValue pace = top.value(QLatin1String("pace"));
    if (pace.isObject()) {
        const QJsonObject choices = pace.toObject();
        // isDouble holds for whole JSON numbers too: 4 gives 4.0, but the text "4" leaves 3.0.
        if (choices.value(QLatin1String("shot")).isDouble())
            card.paceShot = choices.value(QLatin1String("shot")).toDouble();
        readText(choices, "trim", card.paceTrim);
    }
    return card;
}

}  // namespace kestrune
