/*
 * Converts the timeline records to and from JSON. Each `read` wraps its value in an `Object`,
 * which looks keys up by name and carries the path for errors; nested records go through
 * `JSONReader::record`, so a freeze reads its still, marks and cameras by their own `read`. Each
 * `write` emits the same keys between `beginObject` and `endObject`, sorted by name and so not in
 * reading order. A new field therefore has to be added to both, at its sorted place in `write`.
 */
#include "KestruneCore/document/TimelineRecords.h"

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune::edit {

using JSONReader::Object;

namespace {

// Throws with the path of the value when the string names no kind, so a misspelt kind stops the
// read instead of turning into the default marker.
Highlight::Kind readKind(const nlohmann::json& v, const JSONPath& path) {
    std::string raw = JSONReader::asString(v, path);
    auto kind = Highlight::kindFromRaw(raw);
    if (!kind) throw DocumentError(path.text(), "unknown highlight kind \"" + raw + "\"");
    return *kind;
}

// A string as it stands, or an array of strings joined by single spaces; anything else is no words.
std::optional<std::string> lenientWords(const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // Null, numbers and objects end here without an error, unlike the strict reads of the other
    // keys.
    if (!v->is_array()) return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& e : *v) {
        // One element of another type discards the whole list: ["a", 3] gives no words, not "a".
        if (!e.is_string()) return std::nullopt;
        // The flag, not an empty `joined`, decides on the space, so ["", "a"] gives " a" with its
        // leading space.
        if (!first) joined.push_back(' ');
        joined += e.get_ref<const std::string&>();
        first = false;
    }
    // An empty array gives an empty string that is set, which differs from no words.
    return joined;
}

}  // namespace

// Piece

Piece Piece::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Piece p;
    p.clip = o.requiredString("clip");
    p.in = o.requiredDouble("in");
    p.out = o.requiredDouble("out");
    p.crop = o.optional("crop", JSONReader::record<Rect>);
    p.gainDb = o.optionalDouble("gainDb");
    p.grade = o.optional("grade", JSONReader::record<Grade>);
    return p;
}

void Piece::write(JSONWriter& w) const {
    w.beginObject();
    w.field("clip", clip);
    w.optionalRecord("crop", crop);
    w.optionalField("gainDb", gainDb);
    w.optionalRecord("grade", grade);
    w.field("in", in);
    w.field("out", out);
    w.endObject();
}

// BRoll

BRoll BRoll::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    BRoll b;
    b.clip = o.requiredString("clip");
    b.srcIn = o.requiredDouble("srcIn");
    b.from = o.requiredDouble("from");
    b.to = o.requiredDouble("to");
    b.crop = o.optional("crop", JSONReader::record<Rect>);
    // `layout`, `shape` and `under` are kept as plain strings: a name unknown here is not rejected
    // and is written back as it was.
    b.layout = o.optionalString("layout");
    b.box = o.optional("box", JSONReader::record<Rect>);
    b.radius = o.optionalDouble("radius");
    b.border = o.optional("border", JSONReader::record<Border>);
    b.shadow = o.optionalBool("shadow");
    b.tilt = o.optionalDouble("tilt");
    b.zoom = o.optionalDoubles("zoom");
    b.grade = o.optional("grade", JSONReader::record<Grade>);
    b.enter = o.optional("enter", JSONReader::record<LayerMotion>);
    b.exit = o.optional("exit", JSONReader::record<LayerMotion>);
    b.shape = o.optionalString("shape");
    // Stays optional, so a missing list is not turned into an empty one, as happens to the
    // highlights of a freeze.
    b.backing = o.optionalArray("backing", JSONReader::record<Backing>);
    b.under = o.optionalString("under");
    b.glass = o.optionalBool("glass");
    b.sticker = o.optionalBool("sticker");
    b.trail = o.optionalInteger("trail");
    return b;
}

void BRoll::write(JSONWriter& w) const {
    w.beginObject();
    // Sorting goes by bytes over the whole key: "backing", "border", "box", and further down
    // "shadow", "shape", "srcIn", "sticker".
    w.optionalRecords("backing", backing);
    w.optionalRecord("border", border);
    w.optionalRecord("box", box);
    w.field("clip", clip);
    w.optionalRecord("crop", crop);
    w.optionalRecord("enter", enter);
    w.optionalRecord("exit", exit);
    w.field("from", from);
    w.optionalField("glass", glass);
    w.optionalRecord("grade", grade);
    w.optionalField("layout", layout);
    w.optionalField("radius", radius);
    w.optionalField("shadow", shadow);
    w.optionalField("shape", shape);
    w.field("srcIn", srcIn);
    w.optionalField("sticker", sticker);
    w.optionalField("tilt", tilt);
    w.field("to", to);
    w.optionalField("trail", trail);
    w.optionalField("under", under);
    w.optionalField("zoom", zoom);
    w.endObject();
}

// Still

Still Still::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Still s;
    // Nothing is required, so an empty object reads as a still with no value set; choosing between
    // `clip` and `file` is left to the user of the record.
    s.clip = o.optionalString("clip");
    s.t = o.optionalDouble("t");
    s.file = o.optionalString("file");
    return s;
}

void Still::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("clip", clip);
    w.optionalField("file", file);
    w.optionalField("t", t);
    w.endObject();
}

// Camera

Camera Camera::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Camera c;
    // All three keys are required: a freeze may leave out a camera, but one that is present must
    // be complete.
    c.x = o.requiredDouble("x");
    c.y = o.requiredDouble("y");
    c.scale = o.requiredDouble("scale");
    return c;
}

void Camera::write(JSONWriter& w) const {
    w.beginObject();
    w.field("scale", scale);
    w.field("x", x);
    w.field("y", y);
    w.endObject();
}

// Highlight

std::optional<Highlight::Kind> Highlight::kindFromRaw(std::string_view raw) {
    // The match is exact, so "Oval" gives no value.
    if (raw == "oval") return Kind::oval;
    if (raw == "marker") return Kind::marker;
    return std::nullopt;
}

std::string_view Highlight::rawValue(Kind kind) {
    // The inverse of `kindFromRaw`. Every kind but oval gives "marker", so a new kind must be
    // added to both functions or it would be saved as a marker.
    return kind == Kind::oval ? "oval" : "marker";
}

Highlight Highlight::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Highlight h;
    // The default covers only a missing or null key; an unknown string has already thrown in
    // `readKind`.
    h.kind = o.optional("kind", readKind).value_or(Kind::marker);
    h.at = o.optionalDouble("at");
    h.box = o.optionalDoubles("box");
    // Takes the raw value through `find`, since `optionalString` would refuse the array form that
    // `lenientWords` accepts.
    h.words = lenientWords(o.find("words"));
    h.near = o.optionalDoubles("near");
    return h;
}

void Highlight::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("at", at);
    w.optionalField("box", box);
    // Written even when the key was missing on reading, so such a highlight comes back with "kind"
    // set to "marker".
    w.field("kind", rawValue(kind));
    w.optionalField("near", near);
    // The array form is not restored: ["two", "words"] is written as the single string "two
    // words".
    w.optionalField("words", words);
    w.endObject();
}

// Freeze

Freeze Freeze::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Freeze f;
    // The key itself must be there, though an empty object satisfies it because `Still` requires
    // nothing.
    f.still = o.required("still", JSONReader::record<Still>);
    f.from = o.requiredDouble("from");
    f.to = o.requiredDouble("to");
    // A missing list becomes an empty vector, and `write` then emits it as an empty array.
    f.highlights = o.arrayOr("highlights", JSONReader::record<Highlight>);
    f.cameraFrom = o.optional("cameraFrom", JSONReader::record<Camera>);
    f.cameraTo = o.optional("cameraTo", JSONReader::record<Camera>);
    f.focusY = o.optionalDouble("focusY");
    f.pushIn = o.optionalDouble("pushIn");
    f.photo = o.optionalBool("photo");
    return f;
}

void Freeze::write(JSONWriter& w) const {
    w.beginObject();
    // Upper case sorts before lower case in byte order, but here only "F" before "T" and "focusY"
    // before "from" decide.
    w.optionalRecord("cameraFrom", cameraFrom);
    w.optionalRecord("cameraTo", cameraTo);
    w.optionalField("focusY", focusY);
    w.field("from", from);
    w.records("highlights", highlights);
    w.optionalField("photo", photo);
    w.optionalField("pushIn", pushIn);
    w.record("still", still);
    w.field("to", to);
    w.endObject();
}

// TextBlock

TextBlock TextBlock::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    TextBlock t;
    t.lines = o.requiredStrings("lines");
    t.size = o.requiredDouble("size");
    t.top = o.requiredDouble("top");
    t.from = o.requiredDouble("from");
    t.to = o.requiredDouble("to");
    t.delay = o.optionalDouble("delay");
    return t;
}

void TextBlock::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("delay", delay);
    w.field("from", from);
    w.field("lines", lines);
    w.field("size", size);
    // "to" is a prefix of "top" and so sorts before it.
    w.field("to", to);
    w.field("top", top);
    w.endObject();
}

// Span

Span Span::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Span s;
    s.from = o.requiredDouble("from");
    s.to = o.requiredDouble("to");
    // The default of true is not filled in here, so an absent key stays absent when the span is
    // written again.
    s.person = o.optionalBool("person");
    return s;
}

void Span::write(JSONWriter& w) const {
    w.beginObject();
    w.field("from", from);
    w.optionalField("person", person);
    w.field("to", to);
    w.endObject();
}

}  // namespace kestrune::edit
