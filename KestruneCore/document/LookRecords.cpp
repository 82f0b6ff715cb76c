/*
 * Converts the look records between JSON objects and structs. Each read wraps the value in an
 * Object together with its path and pulls the members out by key, while each write emits the same
 * keys through the JSONWriter. Absent optional members stay empty on reading and are left out on
 * writing, so no default slips into the document. The write methods list keys in ascending byte
 * order, not in struct order, because the writer throws std::logic_error otherwise. A new field
 * therefore needs a line in read and one at its sorted place in write.
 */
#include "KestruneCore/document/LookRecords.h"

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune::edit {

using JSONReader::Object;
using JSONReader::record;

Rect Rect::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Rect r;
    r.x = o.requiredDouble("x");
    r.y = o.requiredDouble("y");
    r.w = o.requiredDouble("w");
    r.h = o.requiredDouble("h");
    return r;
}

// The parameter is named wr because w would hide the width field, which is written below.
void Rect::write(JSONWriter& wr) const {
    wr.beginObject();
    wr.field("h", h);
    wr.field("w", w);
    wr.field("x", x);
    wr.field("y", y);
    wr.endObject();
}

// Keyframe lists are taken over as they are: their lengths are not compared with each other, and
// from is not checked against to.
Move Move::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Move m;
    m.from = o.requiredDouble("from");
    m.to = o.requiredDouble("to");
    m.zoom = o.optionalDoubles("zoom");
    m.x = o.optionalDoubles("x");
    m.y = o.optionalDoubles("y");
    m.rot = o.optionalDoubles("rot");
    m.ease = o.optionalString("ease");
    m.focus = o.optionalDoubles("focus");
    return m;
}

void Move::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("ease", ease);
    // "focus" comes before "from" since the two differ at the second byte, where 'o' sorts below
    // 'r'.
    w.optionalField("focus", focus);
    w.field("from", from);
    w.optionalField("rot", rot);
    w.field("to", to);
    w.optionalField("x", x);
    w.optionalField("y", y);
    w.optionalField("zoom", zoom);
    w.endObject();
}

Transition Transition::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Transition t;
    t.at = o.requiredDouble("at");
    // The kind stays a plain string and is not matched against a list, so an unfamiliar name
    // survives a round trip.
    t.kind = o.requiredString("kind");
    t.dur = o.optionalDouble("dur");
    t.dir = o.optionalString("dir");
    t.color = o.optionalString("color");
    t.over = o.optionalBool("over");
    return t;
}

void Transition::write(JSONWriter& w) const {
    w.beginObject();
    w.field("at", at);
    w.optionalField("color", color);
    w.optionalField("dir", dir);
    w.optionalField("dur", dur);
    w.field("kind", kind);
    // Presence is tested, not truth: a stored false is written as false, and only an empty
    // optional drops the key.
    w.optionalField("over", over);
    w.endObject();
}

Effect Effect::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Effect e;
    e.kind = o.requiredString("kind");
    e.from = o.requiredDouble("from");
    e.to = o.requiredDouble("to");
    e.amount = o.optionalDouble("amount");
    e.color = o.optionalString("color");
    e.style = o.optionalString("style");
    e.under = o.optionalBool("under");
    // Read as a whole number and held as std::int64_t, so write picks the integer overload of
    // field and the value never passes through a double.
    e.count = o.optionalInteger("count");
    // Rect::read does the nested parsing through record<Rect>; an absent box leaves the optional
    // empty instead of giving a zero-sized rectangle.
    e.box = o.optional("box", record<Rect>);
    e.radius = o.optionalDouble("radius");
    return e;
}

void Effect::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("amount", amount);
    // The nested record opens and closes its own object, so its keys are ordered separately: "h"
    // inside the box may follow "box" outside it.
    w.optionalRecord("box", box);
    w.optionalField("color", color);
    w.optionalField("count", count);
    w.field("from", from);
    w.field("kind", kind);
    w.optionalField("radius", radius);
    w.optionalField("style", style);
    w.field("to", to);
    w.optionalField("under", under);
    w.endObject();
}

LayerMotion LayerMotion::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    LayerMotion m;
    m.kind = o.requiredString("kind");
    // One record type serves both directions of motion, so delay is read for an exit as well,
    // although it has a meaning only on entering.
    m.dir = o.optionalString("dir");
    m.dur = o.optionalDouble("dur");
    m.delay = o.optionalDouble("delay");
    return m;
}

void LayerMotion::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("delay", delay);
    w.optionalField("dir", dir);
    w.optionalField("dur", dur);
    w.field("kind", kind);
    w.endObject();
}

Border Border::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Border b;
    // Only the width is required; zero and negative widths are accepted here and kept.
    b.width = o.requiredDouble("width");
    b.color = o.optionalString("color");
    return b;
}

void Border::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("color", color);
    w.field("width", width);
    w.endObject();
}

Backing Backing::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Backing b;
    b.color = o.requiredString("color");
    b.offset = o.optionalDoubles("offset");
    b.tilt = o.optionalDouble("tilt");
    return b;
}

void Backing::write(JSONWriter& w) const {
    w.beginObject();
    w.field("color", color);
    // The list is written with the length it was read with; a single value is not expanded into a
    // pair.
    w.optionalField("offset", offset);
    w.optionalField("tilt", tilt);
    w.endObject();
}

Frame Frame::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Frame f;
    f.from = o.requiredDouble("from");
    f.to = o.requiredDouble("to");
    // The box is the one nested record a frame must have, hence required here and the
    // unconditional record call in write.
    f.box = o.required("box", record<Rect>);
    f.shape = o.optionalString("shape");
    f.radius = o.optionalDouble("radius");
    f.border = o.optional("border", record<Border>);
    f.shadow = o.optionalBool("shadow");
    f.tilt = o.optionalDouble("tilt");
    f.background = o.optionalString("background");
    f.image = o.optionalString("image");
    f.pattern = o.optionalString("pattern");
    f.patternColor = o.optionalString("patternColor");
    f.zoom = o.optionalDoubles("zoom");
    // Enter and exit are independent of each other; either may be present alone.
    f.enter = o.optional("enter", record<LayerMotion>);
    f.exit = o.optional("exit", record<LayerMotion>);
    f.cutout = o.optionalBool("cutout");
    f.overBroll = o.optionalBool("overBroll");
    f.opacity = o.optionalDouble("opacity");
    f.device = o.optionalString("device");
    f.focus = o.optionalDoubles("focus");
    return f;
}

void Frame::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("background", background);
    w.optionalRecord("border", border);
    w.record("box", box);
    w.optionalField("cutout", cutout);
    w.optionalField("device", device);
    w.optionalRecord("enter", enter);
    w.optionalRecord("exit", exit);
    w.optionalField("focus", focus);
    w.field("from", from);
    w.optionalField("image", image);
    w.optionalField("opacity", opacity);
    w.optionalField("overBroll", overBroll);
    // A key that is a prefix of another sorts first, so "pattern" must precede "patternColor".
    w.optionalField("pattern", pattern);
    w.optionalField("patternColor", patternColor);
    w.optionalField("radius", radius);
    // "shadow" goes before "shape" because 'd' sorts below 'p' at the fourth byte.
    w.optionalField("shadow", shadow);
    w.optionalField("shape", shape);
    w.optionalField("tilt", tilt);
    w.field("to", to);
    w.optionalField("zoom", zoom);
    w.endObject();
}

}  // namespace kestrune::edit
