/*
 * Turns the summary of a chunked render into JSON and back. Reading passes the path along so that
 * a bad value can be placed, and takes the nested stage times through a helper; writing emits the
 * members in one fixed order.
 */
#include "KestruneCore/render/ChunkedReport.h"

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune {

namespace {

std::map<std::string, double> readNumbers(const nlohmann::json& v, const JSONPath& path) {
    if (!v.is_object()) JSONReader::typeMismatch(path, "an object");
    std::map<std::string, double> out;
    // Each number is read under the path of its own key, so a wrong value is tied to its stage; an
    // empty object gives an empty map.
    for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), JSONReader::asDouble(it.value(), path.member(it.key())));
    return out;
}

}  // namespace

ChunkedReport ChunkedReport::read(const nlohmann::json& value, const JSONPath& path) {
    const JSONReader::Object o(value, path);
    ChunkedReport r;
    r.chunks = o.requiredInteger("chunks");
    r.rendered = o.requiredInteger("rendered");
    r.reused = o.requiredInteger("reused");
    r.seconds = o.requiredDouble("seconds");
    r.renderSeconds = o.requiredDouble("renderSeconds");
    r.stageSeconds = o.required("stageSeconds", readNumbers);
    r.lufs = o.requiredDouble("lufs");
    return r;
}

void ChunkedReport::write(JSONWriter& w) const {
    w.beginObject();
    // Keys go out in byte order: "renderSeconds" precedes "rendered" because 'S' (0x53) sorts
    // before 'e' (0x65).
    w.field("chunks", chunks);
    w.field("lufs", lufs);
    w.field("renderSeconds", renderSeconds);
    w.field("rendered", rendered);
    w.field("reused", reused);
    w.field("seconds", seconds);
    w.key("stageSeconds");
    w.beginObject();
    for (const auto& [stage, value] : stageSeconds) w.field(stage, value);  // std::map keeps byte order
    w.endObject();
    w.endObject();
}

}  // namespace kestrune
