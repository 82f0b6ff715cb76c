/*
 * Reads the server's JSON style objects into caption styles and turns styles into the maps the
 * views read. `fromJSON` insists on an id, a name and a colours object; for the rest, small
 * readers treat a member of the wrong type as missing, so a bad one costs its own value and not
 * the style. Colour texts go through `parseColor`, and addresses through `serverURL`, which
 * accepts only those that stay on the server base. `toVariant` then fills the gaps with plain
 * values, so views need not deal with unset members.
 */
#include "Kestrune/catalogs/CaptionStyle.h"

#include <QJsonArray>
#include <algorithm>
#include <climits>
#include <cmath>

namespace kestrune {

namespace {

// An array member of strings only; anything else counts as missing.
QStringList stringList(const QJsonValue& value) {
    if (!value.isArray()) return {};
    QStringList out;
    for (const QJsonValue& item : value.toArray()) {
        // One wrong item drops the whole list: ["a", 1, "b"] gives an empty list, not "a" and "b".
        if (!item.isString()) return {};
        out.append(item.toString());
    }
    return out;
}

// An empty string counts as present, so the callers' fallbacks apply only to a missing member or
// one of another type.
std::optional<QString> stringMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// An integer JSON number (1000, not 1000.5 and not "1000").
std::optional<qint64> integerMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // Up to 1e15 a double holds whole numbers exactly, so the cast below loses nothing and cannot
    // overflow.
    if (d != std::floor(d) || std::abs(d) > 1e15) return std::nullopt;
    return qint64(d);
}

// The colour of an {"color": "..."} member.
std::optional<QColor> boxColour(const QJsonObject& object, const char* key, const char* colourKey = "color") {
    // `colourKey` lets one box yield a second colour: "activeBox" is read once for its "color" and
    // once for its "textColor".
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isObject()) return std::nullopt;
    return CaptionStyle::parseColor(stringMember(value.toObject(), colourKey));
}

// Views always get a colour; flags such as "hasOutline" tell an unset one from a transparent one.
QVariant colourOrClear(const std::optional<QColor>& colour) {
    return colour ? QVariant(*colour) : QVariant(QColor(Qt::transparent));
}

}  // namespace

std::optional<CaptionStyle::Original> CaptionStyle::Original::fromJSON(const QJsonObject& style) {
    const QJsonValue value = style.value(QLatin1String("original"));
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto source = stringMember(object, "source");
    // The source is the one required member; without it the style has no original. A missing name
    // or categories just stay empty.
    if (!source) return std::nullopt;
    Original original;
    original.source = *source;
    original.categories = stringList(object.value(QLatin1String("categories")));
    original.name = stringMember(object, "name").value_or(QString());
    // An index outside the range of int is left unset instead of being cut to a wrong number.
    if (const auto index = integerMember(object, "index"); index && *index >= INT_MIN && *index <= INT_MAX)
        original.index = int(*index);
    return original;
}

std::optional<QUrl> CaptionStyle::sampleVideoURL(const QJsonObject& object, const QString& serverBase) {
    return serverURL(object, "video", serverBase);
}

QStringList CaptionStyle::textList(const QJsonValue& value) {
    return stringList(value);
}

std::optional<QUrl> CaptionStyle::serverURL(const QJsonObject& object, const char* key, const QString& serverBase) {
    const auto path = stringMember(object, key);
    if (!path) return std::nullopt;
    // Plain joining: the path brings its own leading slash, and without one its text would run on
    // from the end of the base.
    const QUrl url(serverBase + *path, QUrl::StrictMode);
    // A base without scheme or host can still give a valid relative address, which is refused
    // here.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    // The clip is the server's own: a path that moves the address to another host ("@other.example/x",
    // ".other.example/x") or port is refused, as is one that leaves the base's scheme.
    const QUrl base(serverBase, QUrl::StrictMode);
    // User info is compared too, since a path "@" plus the base's own host would match in scheme,
    // host and port.
    if (url.scheme() != base.scheme() || url.host() != base.host() || url.port() != base.port() ||
        url.userInfo() != base.userInfo())
        return std::nullopt;
    return url;
}

CaptionStyle::Weight CaptionStyle::weightOf(qint64 number) {
    // Highest limit first, so a number falls to the nearest step below it: 850 is heavy, 600
    // regular.
    if (number >= 900) return Weight::black;
    if (number >= 800) return Weight::heavy;
    if (number >= 700) return Weight::bold;
    return Weight::regular;
}

// Takes "rgb(...)" or "rgba(...)" and three or six hex digits, with or without "#"; other texts
// give no colour.
std::optional<QColor> CaptionStyle::parseColor(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString s = *text;
    while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t')) s.remove(0, 1);
    while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t')) s.chop(1);
    if (s.isEmpty()) return std::nullopt;
    if (s.startsWith(QLatin1String("rgb"))) {
        QList<double> numbers;
        const qsizetype open = s.indexOf('(');
        if (open >= 0) {
            const qsizetype close = s.indexOf(')', open + 1);
            // Without a closing bracket the rest of the text is read, so "rgb(1,2,3" still works.
            const QString inner = s.mid(open + 1, close < 0 ? -1 : close - open - 1);
            for (const QString& piece : inner.split(',', Qt::SkipEmptyParts)) {
                bool ok = false;
                const double n = piece.trimmed().toDouble(&ok);
                // Pieces that are not finite numbers are left out; "rgb(10,a,30)" keeps two and so
                // fails the count below.
                if (ok && std::isfinite(n)) numbers.append(n);
            }
        }
        if (numbers.size() < 3) return std::nullopt;
        // Channels run from 0 to 255 and alpha from 0 to 1; values beyond are clamped, so a
        // channel of 300 counts as 255.
        const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
        return QColor::fromRgbF(float(unit(numbers[0] / 255)), float(unit(numbers[1] / 255)),
                                float(unit(numbers[2] / 255)),
                                float(numbers.size() > 3 ? unit(numbers[3]) : 1.0));
    }
    if (s.front() == '#') s.remove(0, 1);
    // Short form, each digit doubled: "f80" becomes "ff8800", which ends as 255, 136, 0.
    if (s.size() == 3) s = QString(s[0]) + s[0] + s[1] + s[1] + s[2] + s[2];
    // Hex digits only: the number reader would also take a sign and a "0x" prefix.
    const auto hexDigit = [](QChar c) { return c.isDigit() || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    if (s.size() != 6 || !std::all_of(s.begin(), s.end(), hexDigit)) return std::nullopt;
    bool ok = false;
    const uint value = s.toUInt(&ok, 16);
    // The digit test also passes digits of other scripts; this catches those the number reader
    // does not take.
    if (!ok) return std::nullopt;
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

std::optional<CaptionStyle> CaptionStyle::fromJSON(const QJsonObject& object, const QString& serverBase) {
    const auto id = stringMember(object, "id");
    const auto name = stringMember(object, "name");
    const QJsonValue colors = object.value(QLatin1String("colors"));
    if (!id || !name || !colors.isObject()) return std::nullopt;

    CaptionStyle style;
    style.id = *id;
    style.name = *name;
    style.font = stringMember(object, "font").value_or(QStringLiteral("Montserrat"));
    // The size is not read from the JSON; styles made here all get 26.
    style.size = 26;
    style.upper = object.value(QLatin1String("upper")).toBool(false);
    style.italic = object.value(QLatin1String("italic")).toBool(false);
    style.group = stringMember(object, "group").value_or(QStringLiteral("Trending"));
    style.video = sampleVideoURL(object, serverBase);
    style.tags = stringList(object.value(QLatin1String("tags")));
    style.also = stringList(object.value(QLatin1String("also")));
    style.original = Original::fromJSON(object);
    if (const auto weight = integerMember(object, "weight")) style.weight = weightOf(*weight);
    style.outline = boxColour(object, "outline");
    style.glow = boxColour(object, "glow");
    // JSON styles have no standing box, so "boxed" in `toVariant` depends on "activeBox" alone for
    // them.
    style.bg.reset();
    style.nowBg = boxColour(object, "activeBox");
    style.nowText = boxColour(object, "activeBox", "textColor");

    const QJsonObject c = colors.toObject();
    const QColor upcoming = parseColor(stringMember(c, "upcoming")).value_or(QColor(Qt::white));
    style.base = upcoming;
    // Falls back to `upcoming`, not to `style.base`, so the fading below never reaches the active
    // word.
    style.now = parseColor(stringMember(c, "active")).value_or(upcoming);
    // Only a real JSON true counts, and it wins over "upcomingOpacity". Hidden words are faded to
    // 0.35, not removed.
    if (c.value(QLatin1String("upcomingHidden")).toBool(false) == true &&
        c.value(QLatin1String("upcomingHidden")).isBool()) {
        style.base.setAlphaF(0.35f);
    } else if (const QJsonValue opacity = c.value(QLatin1String("upcomingOpacity")); opacity.isDouble()) {
        const double o = opacity.toDouble();
        // Replaces the colour's own alpha instead of multiplying it: 0.5 in the colour with an
        // opacity of 0.8 gives 0.8. Below 0 counts as 0; 1 or more leaves the colour as it is.
        if (o < 1) style.base.setAlphaF(float(std::max(0.0, o)));
    }
    return style;
}

QVariantMap CaptionStyle::toVariant() const {
    // Indexed by the number of the `Weight` value, so the names must keep the order of its
    // enumerators.
    static const char* weights[] = {"regular", "bold", "heavy", "black"};
    return {
        {"id", id},
        {"name", name},
        {"font", font},
        {"size", size},
        {"upper", upper},
        {"base", base},
        {"now", now},
        {"nowText", nowText ? *nowText : now},
        {"outline", colourOrClear(outline)},
        {"hasOutline", outline.has_value()},
        {"glow", colourOrClear(glow)},
        {"hasGlow", glow.has_value()},
        {"bg", colourOrClear(bg)},
        {"nowBg", colourOrClear(nowBg)},
        {"boxed", bg.has_value() || nowBg.has_value()},
        {"italic", italic},
        {"group", group},
        {"weight", QString::fromLatin1(weights[int(weight.value_or(Weight::regular))])},
        {"video", video ? video->toString() : QString()},
        {"tags", tags},
        {"also", also},
    };
}

}  // namespace kestrune
