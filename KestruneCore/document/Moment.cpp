/*
 * Reads and writes one stretch of a clip as a JSON object in which no member is optional, so write
 * emits all seven keys even when a list is empty.
 */
#include "KestruneCore/document/Moment.h"

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune {

Moment Moment::read(const nlohmann::json& value, const JSONPath& path) {
    JSONReader::Object o(value, path);
    Moment m;
    m.a = o.requiredDouble("a");
    m.b = o.requiredDouble("b");
    m.best = o.requiredDouble("best");
    m.labels = o.requiredStrings("labels");
    m.text = o.requiredStrings("text");
    m.faces = o.requiredInteger("faces");
    m.sharpness = o.requiredDouble("sharpness");
    return m;
}

void Moment::write(JSONWriter& w) const {
    w.beginObject();
    w.field("a", a);
    w.field("b", b);
    w.field("best", best);
    // Keys follow byte order, as the writer demands; "faces" and "labels" therefore stand before
    // "sharpness", unlike in read.
    w.field("faces", faces);
    w.field("labels", labels);
    w.field("sharpness", sharpness);
    w.field("text", text);
    w.endObject();
}

}  // namespace kestrune
