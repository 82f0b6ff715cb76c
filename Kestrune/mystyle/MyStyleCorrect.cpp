/*
 * Carries a correction both ways between the learned card and the sheet. The card's choices become
 * a flat map of values, and one row's share of that map becomes the JSON patch. The two directions
 * share no state, only the map's keys, so a key renamed in one must be renamed in the other.
 */
#include "Kestrune/mystyle/MyStyleCorrect.h"

namespace kestrune {

QVariantMap MyStyleCorrect::prefill(const std::optional<MyStyleCard>& card) {
    // The same defaults as in MyStyleCard, so no card and a card without these choices fill the
    // sheet alike.
    QVariantMap v{{QStringLiteral("shot"), 3.0},          {QStringLiteral("trim"), QStringLiteral("tight")},
                  {QStringLiteral("camera"), true},       {QStringLiteral("exposure"), 0.0},
                  {QStringLiteral("contrast"), 1.0},      {QStringLiteral("zoom"), QStringLiteral("none")},
                  {QStringLiteral("layout"), QStringLiteral("full")}, {QStringLiteral("music"), false},
                  {QStringLiteral("weight"), QStringLiteral("light")}, {QStringLiteral("voice"), QString()}};
    if (!card) return v;
    v[QStringLiteral("shot")] = card->paceShot;
    v[QStringLiteral("trim")] = card->paceTrim;
    v[QStringLiteral("camera")] = card->cameraLook;
    v[QStringLiteral("zoom")] = card->zoomMode;
    // The choice from the profile's top level, which patch sends back as `layout`; card->layout is
    // the descriptive text from the `card` object.
    v[QStringLiteral("layout")] = card->layoutChoice;
    v[QStringLiteral("music")] = card->musicOn;
    v[QStringLiteral("weight")] = card->soundWeight;
    v[QStringLiteral("voice")] = card->voice;
    return v;
}

QJsonObject MyStyleCorrect::patch(const QString& row, const QVariantMap& v) {
    // A key missing from the map converts to "", 0 or false without an error. The map should
    // therefore start from prefill: without it a missing contrast would go out as 0, not 1.
    const auto text = [&](const char* key) { return v.value(QString::fromLatin1(key)).toString(); };
    const auto number = [&](const char* key) { return v.value(QString::fromLatin1(key)).toDouble(); };
    const auto flag = [&](const char* key) { return v.value(QString::fromLatin1(key)).toBool(); };
    // The zoom belongs to this row too: shot 2.5, trim "tight" and zoom "none" give {"pace":
    // {"shot": 2.5, "trim": "tight"}, "zoomMode": "none"}.
    if (row == QLatin1String("pace"))
        return {{QStringLiteral("pace"), QJsonObject{{QStringLiteral("shot"), number("shot")},
                                                     {QStringLiteral("trim"), text("trim")}}},
                {QStringLiteral("zoomMode"), text("zoom")}};
    if (row == QLatin1String("color")) {
        // With the camera look on, no grade is sent, whatever exposure and contrast the sheet
        // holds.
        if (flag("camera")) return {{QStringLiteral("cameraLook"), true}};
        return {{QStringLiteral("cameraLook"), false},
                {QStringLiteral("grade"), QJsonObject{{QStringLiteral("exposure"), number("exposure")},
                                                      {QStringLiteral("contrast"), number("contrast")}}}};
    }
    if (row == QLatin1String("layout")) return {{QStringLiteral("layout"), text("layout")}};
    if (row == QLatin1String("music"))
        return {{QStringLiteral("musicOn"), flag("music")}, {QStringLiteral("soundWeight"), text("weight")}};
    if (row == QLatin1String("voice"))
        return {{QStringLiteral("voice"), QJsonObject{{QStringLiteral("sentenceShape"), text("voice")}}}};
    return {};  // "type": the caption look decides it
}

QString MyStyleCorrect::title(const QString& row) {
    return row.isEmpty() ? row : row.left(1).toUpper() + row.mid(1);
}

}  // namespace kestrune
