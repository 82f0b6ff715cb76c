/*
 * Decodes catalog JSON into templates and turns templates into variant maps for the views.
 * decodeList walks the array through decodeTemplate and decodeField, which read their keys through
 * a Reader and then ask it once whether anything was wrong. A bad value passes up as an empty
 * optional, so the caller gets the whole list or nothing. toVariant goes the other way and adds
 * values worked out from the template, such as hasPicture.
 */
#include "Kestrune/export/GraphicTemplate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace kestrune {
namespace {

// Reads the keys of one JSON object; the first key that breaks the rules marks the object failed.
class Reader {
public:
    // Keeps a reference, so the object must outlive the Reader; the decoders hold it in a local
    // for that.
    explicit Reader(const QJsonObject& object) : o_(object) {}
    bool ok() const { return ok_; }

    // A missing key reads as undefined, so missing, null and wrongly typed values all fail here.
    // The empty string returned then is only a placeholder until ok() is checked.
    QString text(const char* key) {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isString()) ok_ = false;
        return v.toString();
    }
    double number(const char* key) {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isDouble()) ok_ = false;
        return v.toDouble();
    }
    std::optional<QString> optionalText(const char* key) {
        const QJsonValue v = present(key);
        if (v.isUndefined()) return std::nullopt;
        if (!v.isString()) return fail<QString>();
        return v.toString();
    }
    std::optional<double> optionalNumber(const char* key) {
        const QJsonValue v = present(key);
        if (v.isUndefined()) return std::nullopt;
        if (!v.isDouble()) return fail<double>();
        return v.toDouble();
    }
    std::optional<bool> optionalBool(const char* key) {
        const QJsonValue v = present(key);
        if (v.isUndefined()) return std::nullopt;
        if (!v.isBool()) return fail<bool>();
        return v.toBool();
    }
    // One item that isn't a string fails the whole list. An empty array gives an empty list, which
    // is not the same as an absent key.
    std::optional<QStringList> optionalTexts(const char* key) {
        const QJsonValue v = present(key);
        if (v.isUndefined()) return std::nullopt;
        if (!v.isArray()) return fail<QStringList>();
        QStringList out;
        for (const QJsonValue& item : v.toArray()) {
            if (!item.isString()) return fail<QStringList>();
            out.append(item.toString());
        }
        return out;
    }
    // Checks only that the value is an array; its items are left to the caller.
    QJsonArray array(const char* key) {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isArray()) ok_ = false;
        return v.toArray();
    }

private:
    // Missing and null both leave an optional value absent (undefined here).
    QJsonValue present(const char* key) const {
        const QJsonValue v = o_.value(QLatin1String(key));
        return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
    }
    // The result looks just like that of an absent key, so only ok() tells a wrong type from a
    // missing value.
    template <typename T>
    std::optional<T> fail() {
        ok_ = false;
        return std::nullopt;
    }

    const QJsonObject& o_;
    // Never set back to true, so one check after the last read covers them all.
    bool ok_ = true;
};

// Only types are checked: unknown keys are ignored, and a min above the max or an unfamiliar kind
// still decodes.
std::optional<GraphicTemplate::Field> decodeField(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r(object);
    GraphicTemplate::Field f;
    f.key = r.text("key");
    f.label = r.text("label");
    f.kind = r.text("kind");
    f.defaultValue = r.optionalText("default");
    f.min = r.optionalNumber("min");
    f.max = r.optionalNumber("max");
    f.step = r.optionalNumber("step");
    f.options = r.optionalTexts("options");
    f.group = r.optionalText("group");
    if (!r.ok()) return std::nullopt;
    return f;
}

std::optional<GraphicTemplate> decodeTemplate(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r(object);
    GraphicTemplate t;
    t.id = r.text("id");
    t.name = r.text("name");
    t.category = r.text("category");
    t.categories = r.optionalTexts("categories");
    t.tagline = r.text("tagline");
    t.seconds = r.number("seconds");
    t.width = r.optionalNumber("width");
    t.height = r.optionalNumber("height");
    const QJsonArray fields = r.array("fields");
    t.mine = r.optionalBool("mine");
    t.by = r.optionalText("by");
    if (!r.ok()) return std::nullopt;
    // Reached only after ok(): a missing "fields" reads as an empty array above and would
    // otherwise pass for a template without fields.
    for (const QJsonValue& field : fields) {
        std::optional<GraphicTemplate::Field> f = decodeField(field);
        if (!f) return std::nullopt;
        t.fields.append(std::move(*f));
    }
    return t;
}

}  // namespace

bool GraphicTemplate::hasPicture() const {
    return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.kind == u"image"; });
}

std::optional<QList<GraphicTemplate>> GraphicTemplate::decodeList(const QJsonArray& array) {
    QList<GraphicTemplate> out;
    out.reserve(array.size());
    for (const QJsonValue& value : array) {
        std::optional<GraphicTemplate> t = decodeTemplate(value);
        if (!t) return std::nullopt;
        out.append(std::move(*t));
    }
    return out;
}

// Empty or malformed text and a top-level object give no list, while "[]" gives an empty one.
std::optional<QList<GraphicTemplate>> GraphicTemplate::decodeList(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    return decodeList(doc.array());
}

QVariantMap GraphicTemplate::Field::toVariant() const {
    QVariantMap m{{"key", key}, {"label", label}, {"kind", kind}};
    // The map uses the JSON's key "default", not the member's name.
    if (defaultValue) m.insert("default", *defaultValue);
    if (min) m.insert("min", *min);
    if (max) m.insert("max", *max);
    if (step) m.insert("step", *step);
    if (options) m.insert("options", *options);
    if (group) m.insert("group", *group);
    return m;
}

QVariantMap GraphicTemplate::toVariant() const {
    QVariantList fieldList;
    for (const Field& f : fields) fieldList.append(f.toVariant());
    // "mine" goes through isMine, so the views can't tell an absent value from false.
    QVariantMap m{{"id", id},           {"name", name},         {"category", category},
                  {"tagline", tagline}, {"seconds", seconds},   {"fields", fieldList},
                  {"mine", isMine()},   {"hasPicture", hasPicture()}};
    if (categories) m.insert("categories", *categories);
    if (width) m.insert("width", *width);
    if (height) m.insert("height", *height);
    if (by) m.insert("by", *by);
    return m;
}

}  // namespace kestrune
