/*
 * Converts the analysis records to and from JSON, one read and write pair per record.
 * ProjectAnalysis::parse turns text into a JSON tree and starts read at the root; each read wraps
 * its value in an Object and hands nested values to the readers of their own types, carrying a
 * path so that an error names the place. text() goes the other way through the write methods.
 * Reads follow the declaration order, while writes list their keys by hand in ascending byte
 * order, so a new field needs a line in both, at its sorted place in the write.
 */
#include "KestruneCore/document/ProjectAnalysis.h"

#include <utility>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/ISODate.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune {

using JSONReader::Object;
using JSONReader::record;

namespace {

// Takes a value and its path because Object::optional calls it as a value reader. A value that is
// no string fails in asString; a string that names no kind fails here, with the raw text in the
// message.
MediaKind readMediaKind(const nlohmann::json& v, const JSONPath& path) {
    std::string raw = JSONReader::asString(v, path);
    auto kind = mediaKindFromRaw(raw);
    if (!kind) throw DocumentError(path.text(), "unknown media kind \"" + raw + "\"");
    return *kind;
}

// ISODate::parse reports failure as an empty optional, which carries no place; throwing here adds
// the path and the text that was found.
ProjectAnalysis::Clock::time_point readDate(const nlohmann::json& v, const JSONPath& path) {
    std::string raw = JSONReader::asString(v, path);
    auto date = ISODate::parse(raw);
    if (!date)
        throw DocumentError(path.text(),
                            "expected an ISO-8601 date with a time zone and whole seconds, found \"" + raw + "\"");
    return *date;
}

// Reads an object whose keys are data rather than declared names, so it walks all entries instead
// of asking for known ones.
std::map<std::string, double> readNumberMap(const nlohmann::json& v, const JSONPath& path) {
    // Has to come before the loop, since it.key() is valid only on the iterators of an object.
    if (!v.is_object()) JSONReader::typeMismatch(path, std::string("an object, found ") + v.type_name());
    std::map<std::string, double> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        // The path is extended by the entry's own key, so a bad number is reported under that key
        // and not under the map as a whole.
        out.emplace(key, JSONReader::asDouble(it.value(), path.member(key)));
    }
    return out;
}

}  // namespace

// MediaInfo

MediaInfo MediaInfo::read(const nlohmann::json& value, const JSONPath& path) {
    // The seven keys are all required. A file without video therefore still stores zeros for its
    // size and frame rate, not missing keys.
    Object o(value, path);
    MediaInfo m;
    m.width = o.requiredInteger("width");
    m.height = o.requiredInteger("height");
    m.fps = o.requiredDouble("fps");
    m.hdr = o.requiredBool("hdr");
    m.rotationDegrees = o.requiredInteger("rotationDegrees");
    m.codec = o.requiredString("codec");
    m.audioChannels = o.requiredInteger("audioChannels");
    return m;
}

// The order is by byte, not by meaning: "hdr" stands before "height" because 'd' sorts before 'e',
// and "width" ends up far from "height".
void MediaInfo::write(JSONWriter& w) const {
    w.beginObject();
    w.field("audioChannels", audioChannels);
    w.field("codec", codec);
    w.field("fps", fps);
    w.field("hdr", hdr);
    w.field("height", height);
    w.field("rotationDegrees", rotationDegrees);
    w.field("width", width);
    w.endObject();
}

// OrientationCheck

OrientationCheck OrientationCheck::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    OrientationCheck c;
    c.taggedDegrees = o.requiredInteger("taggedDegrees");
    c.faceRollsDegrees = o.requiredDoubles("faceRollsDegrees");
    // Read as any integer; the four values named at the field are not enforced here.
    c.suggestedExtraRotation = o.requiredInteger("suggestedExtraRotation");
    return c;
}

void OrientationCheck::write(JSONWriter& w) const {
    w.beginObject();
    w.field("faceRollsDegrees", faceRollsDegrees);
    w.field("suggestedExtraRotation", suggestedExtraRotation);
    w.field("taggedDegrees", taggedDegrees);
    w.endObject();
}

// Thumbnail

Thumbnail Thumbnail::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Thumbnail t;
    t.t = o.requiredDouble("t");
    t.file = o.requiredString("file");
    return t;
}

void Thumbnail::write(JSONWriter& w) const {
    w.beginObject();
    w.field("file", file);
    w.field("t", t);
    w.endObject();
}

// Envelope

Envelope Envelope::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Envelope e;
    e.hop = o.requiredDouble("hop");
    // required takes the reader for the value as its second argument; asFloats makes the whole
    // list in one go, where records go through record<T>.
    e.db = o.required("db", JSONReader::asFloats);
    return e;
}

void Envelope::write(JSONWriter& w) const {
    w.beginObject();
    w.field("db", db);
    w.field("hop", hop);
    w.endObject();
}

// SpeechChunk

SpeechChunk SpeechChunk::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    SpeechChunk c;
    c.a = o.requiredDouble("a");
    c.b = o.requiredDouble("b");
    // An absent text stays an empty optional, which differs from an empty string both in
    // operator== and in what write emits.
    c.text = o.optionalString("text");
    return c;
}

void SpeechChunk::write(JSONWriter& w) const {
    w.beginObject();
    w.field("a", a);
    w.field("b", b);
    w.optionalField("text", text);
    w.endObject();
}

// Dip

Dip Dip::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Dip d;
    d.t = o.requiredDouble("t");
    // Levels are kept as float and times as double, here and in PauseMap, so the reader called
    // must match the field's type.
    d.db = o.requiredFloat("db");
    return d;
}

void Dip::write(JSONWriter& w) const {
    w.beginObject();
    w.field("db", db);
    w.field("t", t);
    w.endObject();
}

// PauseMap

PauseMap PauseMap::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    PauseMap p;
    p.floorDb = o.requiredFloat("floorDb");
    p.thresholdDb = o.requiredFloat("thresholdDb");
    p.minPause = o.requiredDouble("minPause");
    // record<SpeechChunk> adapts SpeechChunk::read to an element reader. One bad chunk fails the
    // whole pause map, and with it the clip.
    p.chunks = o.requiredArray("chunks", record<SpeechChunk>);
    p.dips = o.requiredArray("dips", record<Dip>);
    return p;
}

// The lists come first only because "chunks" and "dips" sort before "floorDb"; read takes the
// three numbers first.
void PauseMap::write(JSONWriter& w) const {
    w.beginObject();
    w.records("chunks", chunks);
    w.records("dips", dips);
    w.field("floorDb", floorDb);
    w.field("minPause", minPause);
    w.field("thresholdDb", thresholdDb);
    w.endObject();
}

// Word

Word Word::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Word word;
    word.w = o.requiredString("w");
    word.a = o.requiredDouble("a");
    word.b = o.requiredDouble("b");
    // Optional for a spoken word, while OCRWord requires its conf.
    word.conf = o.optionalFloat("conf");
    return word;
}

// The writer is called out because a parameter named w would hide the member w that is written
// below. FaceSample and OCRWord do the same.
void Word::write(JSONWriter& out) const {
    out.beginObject();
    out.field("a", a);
    out.field("b", b);
    out.optionalField("conf", conf);
    out.field("w", w);
    out.endObject();
}

// Transcript

std::string Transcript::text() const {
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The space goes before each word but the first, so none trails. "so", "it", "goes" give
        // "so it goes"; an empty word in the middle still gets its own space and leaves two in a
        // row.
        if (i > 0) joined.push_back(' ');
        joined += words[i].w;
    }
    return joined;
}

Transcript Transcript::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Transcript t;
    t.engine = o.requiredString("engine");
    t.locale = o.requiredString("locale");
    // The words keep the order of the file; nothing sorts them here, so the ascending start times
    // are up to whoever produced it.
    t.words = o.requiredArray("words", record<Word>);
    return t;
}

void Transcript::write(JSONWriter& w) const {
    w.beginObject();
    w.field("engine", engine);
    w.field("locale", locale);
    w.records("words", words);
    w.endObject();
}

// FaceSample

FaceSample FaceSample::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    FaceSample s;
    s.t = o.requiredDouble("t");
    // The four box values are read independently of each other, so code that uses the box should
    // test each one it needs.
    s.x = o.optionalDouble("x");
    s.y = o.optionalDouble("y");
    s.w = o.optionalDouble("w");
    s.h = o.optionalDouble("h");
    return s;
}

void FaceSample::write(JSONWriter& out) const {
    out.beginObject();
    // A frame without a face comes out as its time alone, such as {"t":1.5}, because the four
    // optional keys are left out.
    out.optionalField("h", h);
    out.field("t", t);
    out.optionalField("w", w);
    out.optionalField("x", x);
    out.optionalField("y", y);
    out.endObject();
}

// FaceTrack

FaceTrack FaceTrack::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    FaceTrack f;
    f.step = o.requiredDouble("step");
    f.frameWidth = o.requiredInteger("frameWidth");
    f.frameHeight = o.requiredInteger("frameHeight");
    f.samples = o.requiredArray("samples", record<FaceSample>);
    return f;
}

void FaceTrack::write(JSONWriter& w) const {
    w.beginObject();
    w.field("frameHeight", frameHeight);
    w.field("frameWidth", frameWidth);
    w.records("samples", samples);
    w.field("step", step);
    w.endObject();
}

// OCRWord

OCRWord OCRWord::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    OCRWord word;
    word.w = o.requiredString("w");
    word.line = o.requiredInteger("line");
    word.conf = o.requiredFloat("conf");
    // The corners are plain lists of numbers, in the order x, y; the list length is not checked
    // here.
    word.tl = o.requiredDoubles("tl");
    word.tr = o.requiredDoubles("tr");
    word.bl = o.requiredDoubles("bl");
    word.br = o.requiredDoubles("br");
    return word;
}

void OCRWord::write(JSONWriter& out) const {
    out.beginObject();
    out.field("bl", bl);
    out.field("br", br);
    out.field("conf", conf);
    out.field("line", line);
    out.field("tl", tl);
    out.field("tr", tr);
    out.field("w", w);
    out.endObject();
}

// LabelFrame

LabelFrame LabelFrame::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    LabelFrame f;
    f.t = o.requiredDouble("t");
    f.sharpness = o.requiredDouble("sharpness");
    f.width = o.requiredInteger("width");
    f.height = o.requiredInteger("height");
    // The key is required even when a frame has no words; an empty list stands for that.
    f.words = o.requiredArray("words", record<OCRWord>);
    return f;
}

void LabelFrame::write(JSONWriter& w) const {
    w.beginObject();
    w.field("height", height);
    w.field("sharpness", sharpness);
    w.field("t", t);
    w.field("width", width);
    w.records("words", words);
    w.endObject();
}

// ClipAnalysis

ClipAnalysis ClipAnalysis::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    ClipAnalysis c;
    c.id = o.requiredString("id");
    c.source = o.requiredString("source");
    // A missing kind stays absent instead of being filled in with the video kind, so rewriting a
    // file does not add the key. A text that is present but unknown still fails the read.
    c.kind = o.optional("kind", readMediaKind);
    c.duration = o.requiredDouble("duration");
    c.media = o.required("media", record<MediaInfo>);
    c.orientation = o.optional("orientation", record<OrientationCheck>);
    c.proxy = o.optionalString("proxy");
    // Thumbnails and labels must be present, if only as empty lists, whereas the optional parts
    // below may be left out.
    c.thumbnails = o.requiredArray("thumbnails", record<Thumbnail>);
    c.envelope = o.optional("envelope", record<Envelope>);
    c.pauses = o.optional("pauses", record<PauseMap>);
    c.transcript = o.optional("transcript", record<Transcript>);
    c.faces = o.optional("faces", record<FaceTrack>);
    c.labels = o.requiredArray("labels", record<LabelFrame>);
    // The optional around the vector keeps a missing list apart from an empty one, and write
    // preserves that difference.
    c.moments = o.optionalArray("moments", record<Moment>);
    c.timings = o.required("timings", readNumberMap);
    return c;
}

void ClipAnalysis::write(JSONWriter& w) const {
    w.beginObject();
    w.field("duration", duration);
    w.optionalRecord("envelope", envelope);
    w.optionalRecord("faces", faces);
    w.field("id", id);
    // Written by hand because the enum has to be turned into its raw text first; the condition
    // does the work of optionalField.
    if (kind) w.field("kind", rawValue(*kind));
    w.records("labels", labels);
    w.record("media", media);
    w.optionalRecords("moments", moments);
    w.optionalRecord("orientation", orientation);
    w.optionalRecord("pauses", pauses);
    w.optionalField("proxy", proxy);
    w.field("source", source);
    w.records("thumbnails", thumbnails);
    // The map is not a record with a write method, so its key and braces are written here. The key
    // must come before beginObject, and an empty map gives {}, which satisfies the required key on
    // reading.
    w.key("timings");
    w.beginObject();
    for (const auto& [stage, seconds] : timings) w.field(stage, seconds);  // std::map keeps byte order
    w.endObject();
    w.optionalRecord("transcript", transcript);
    w.endObject();
}

// ProjectAnalysis

ProjectAnalysis::ProjectAnalysis() : createdAt(Clock::now()) {}

// Takes the clips by value and moves them in, so a caller that passes a temporary or std::move
// copies no clip. In the initialisers the outer name is the member and the inner one the
// parameter.
ProjectAnalysis::ProjectAnalysis(std::int64_t version, Clock::time_point createdAt, std::vector<ClipAnalysis> clips)
    : version(version), createdAt(createdAt), clips(std::move(clips)) {}

// Collects the parts in locals and uses the three-argument constructor, because the default one
// would take the current time as createdAt.
ProjectAnalysis ProjectAnalysis::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    std::int64_t version = o.requiredInteger("version");
    Clock::time_point createdAt = o.required("createdAt", readDate);
    std::vector<ClipAnalysis> clips = o.requiredArray("clips", record<ClipAnalysis>);
    return ProjectAnalysis(version, createdAt, std::move(clips));
}

void ProjectAnalysis::write(JSONWriter& w) const {
    w.beginObject();
    w.records("clips", clips);
    // A time point has no field overload in use here, so key and string are paired by hand. The
    // text written must be one that readDate accepts.
    w.key("createdAt");
    w.string(ISODate::format(createdAt));
    w.field("version", version);
    w.endObject();
}

// The empty JSONPath stands for the root of the document; the paths in error messages grow from it
// as the readers descend.
ProjectAnalysis ProjectAnalysis::parse(std::string_view text) {
    return read(JSONReader::parse(text), JSONPath());
}

std::string ProjectAnalysis::text() const {
    return JSONWriter::textOf(*this);
}

}  // namespace kestrune
