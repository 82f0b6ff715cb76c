/*
 * Converts a BeatGrid to and from its JSON object. Reading goes through a JSONReader object that
 * carries the path of the value, and writing mirrors it key by key, so a field added to one side
 * has to be added to the other. The two lists of pairs share one helper in each direction.
 */
#include "KestruneCore/analysis/BeatGrid.h"

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune {

using JSONReader::Object;

namespace {

BeatGrid::Pair readPair(const nlohmann::json& v, const JSONPath& path) {
    // A pair has exactly two elements, so [1.5] and [1, 2, 3] are both reported as a mismatch
    // before any element is read.
    if (!v.is_array() || v.size() != 2) JSONReader::typeMismatch(path, "an array of two numbers");
    // Each number is read under its own element path, so an error can point at the half of the
    // pair that is wrong.
    return {JSONReader::asDouble(v[0], path.element(0)), JSONReader::asDouble(v[1], path.element(1))};
}

void writePairs(JSONWriter& w, std::string_view name, const std::vector<BeatGrid::Pair>& pairs) {
    w.key(name);
    w.beginArray();
    for (const BeatGrid::Pair& p : pairs) {
        w.beginArray();
        w.number(p[0]);
        w.number(p[1]);
        w.endArray();
    }
    w.endArray();
}

}  // namespace

BeatGrid BeatGrid::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    BeatGrid g;
    g.bpm = o.requiredDouble("bpm");
    g.interval = o.requiredDouble("interval");
    g.firstBeat = o.requiredDouble("firstBeat");
    g.firstDownbeat = o.requiredDouble("firstDownbeat");
    g.beats = o.requiredDoubles("beats");
    g.downbeats = o.requiredDoubles("downbeats");
    g.musicStarts = o.requiredDouble("musicStarts");
    g.confidence = o.requiredDouble("confidence");
    g.downbeatConfidence = o.requiredDouble("downbeatConfidence");
    g.accents = o.requiredArray("accents", readPair);
    g.offGrid = o.requiredArray("offGrid", readPair);
    return g;
}

void BeatGrid::write(JSONWriter& w) const {
    // The keys go out in alphabetical order, which gives a new field its place.
    w.beginObject();
    writePairs(w, "accents", accents);
    w.field("beats", beats);
    w.field("bpm", bpm);
    w.field("confidence", confidence);
    w.field("downbeatConfidence", downbeatConfidence);
    w.field("downbeats", downbeats);
    w.field("firstBeat", firstBeat);
    w.field("firstDownbeat", firstDownbeat);
    w.field("interval", interval);
    w.field("musicStarts", musicStarts);
    writePairs(w, "offGrid", offGrid);
    w.endObject();
}

}  // namespace kestrune
