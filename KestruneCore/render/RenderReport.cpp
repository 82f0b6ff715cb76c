/*
 * Turns a render's report into JSON and back. Both directions name the seven keys by hand and
 * handle the two number maps through a helper pair, so a field added on one side has to be added
 * on the other as well.
 */
#include "KestruneCore/render/RenderReport.h"

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune {

namespace {

std::map<std::string, double> readNumbers(const nlohmann::json& v, const JSONPath& path) {
    if (!v.is_object()) JSONReader::typeMismatch(path, "an object");
    std::map<std::string, double> out;
    // The path grows by the key here, so the check of a value is made against its own entry and
    // not against the map as a whole.
    for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), JSONReader::asDouble(it.value(), path.member(it.key())));
    return out;
}

void writeNumbers(JSONWriter& w, std::string_view name, const std::map<std::string, double>& values) {
    w.key(name);
    w.beginObject();
    for (const auto& [key, value] : values) w.field(key, value);  // std::map keeps byte order
    w.endObject();
}

}  // namespace

RenderReport RenderReport::read(const nlohmann::json& value, const JSONPath& path) {
    const JSONReader::Object o(value, path);
    RenderReport r;
    r.frames = o.requiredInteger("frames");
    r.seconds = o.requiredDouble("seconds");
    r.renderSeconds = o.requiredDouble("renderSeconds");
    r.lufs = o.requiredDouble("lufs");
    r.limiterTouched = o.requiredDouble("limiterTouched");
    r.clipGainsDb = o.required("clipGainsDb", readNumbers);
    r.stageSeconds = o.required("stageSeconds", readNumbers);
    return r;
}

void RenderReport::write(JSONWriter& w) const {
    // The keys go out in byte order, as the entries of the maps do; a new field belongs at its
    // sorted place.
    w.beginObject();
    writeNumbers(w, "clipGainsDb", clipGainsDb);
    w.field("frames", frames);
    w.field("limiterTouched", limiterTouched);
    w.field("lufs", lufs);
    w.field("renderSeconds", renderSeconds);
    w.field("seconds", seconds);
    writeNumbers(w, "stageSeconds", stageSeconds);
    w.endObject();
}

}  // namespace kestrune
