/*
 * Turns JSON into the edit document and back, and answers questions about its timeline. Text is
 * parsed to a JSON value, from which each key is read in turn, nested values going to their own
 * records along with the path that errors will name. Writing makes its calls in sorted key order.
 * The motion member takes a route of its own through JSONValue, which yields both its stored text
 * and the few figures drawn from it. The timeline queries add up piece lengths, and the photo
 * freezes are placed by those starts on a copy.
 */
#include "KestruneCore/document/EditDocument.h"

#include <cmath>
#include <limits>

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONValue.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/MediaKind.h"

namespace kestrune {

using JSONReader::Object;
using JSONReader::record;

namespace {

// A whole number from a double, cut toward zero and held inside the 64-bit range.
std::int64_t truncatedInteger(double d) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // Casting a double outside the 64-bit range is undefined, so the ends are tested first. 2^63
    // itself does not fit, hence >=, while -2^63 does, hence a plain < below. So 2.9 gives 2, -2.9
    // gives -2 and 1e19 gives the largest integer.
    if (d >= limit) return std::numeric_limits<std::int64_t>::max();
    if (d < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(d));
}

// Whether an item's `behind` marks it as drawn behind: true, the number 1, or any string.
bool marksBehind(const JSONValue* v) {
    if (!v) return false;
    switch (v->kind()) {
        case JSONValue::Kind::boolean: return v->boolValue();
        case JSONValue::Kind::number: return v->number() == 1;
        // The string's content is not looked at, so even "false" counts as behind.
        case JSONValue::Kind::string: return true;
        default: return false;
    }
}

const JSONValue* member(const JSONValue::Object& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

// The motion document's figures, from its untyped value, with `text` as its json.
EditDocument::MotionDoc motionFrom(const JSONValue& value, std::string text) {
    // The path stays empty even for a call from MotionDoc::read, since none is passed in.
    if (value.kind() != JSONValue::Kind::object) throw DocumentError({}, "motion isn't an object");
    const auto& object = value.object();
    EditDocument::MotionDoc doc;
    doc.json = std::move(text);

    if (const JSONValue* core = member(object, "core")) {
        // A core of 2.9 becomes 2 and true becomes 1; a string, null or any other kind leaves the
        // default of 1.
        if (core->kind() == JSONValue::Kind::number) doc.core = truncatedInteger(core->number());
        else if (core->kind() == JSONValue::Kind::boolean) doc.core = core->boolValue() ? 1 : 0;
    }

    const JSONValue* items = member(object, "items");
    if (items && items->kind() == JSONValue::Kind::array) {
        const auto& list = items->array();
        // One entry that is not an object rules out the whole list: [{"id":"a","behind":true}, 5]
        // leaves itemCount at 0 and `behind` empty. That is why the entries are all checked before
        // any is used.
        bool allObjects = true;
        for (const auto& item : list)
            if (item.kind() != JSONValue::Kind::object) allObjects = false;
        if (allObjects) {
            doc.itemCount = static_cast<std::int64_t>(list.size());
            for (const auto& item : list) {
                const JSONValue* id = member(item.object(), "id");
                // An item without a string id still counts in itemCount but cannot enter `behind`.
                // Items sharing an id collapse to one entry in the set.
                if (id && id->kind() == JSONValue::Kind::string && marksBehind(member(item.object(), "behind")))
                    doc.behind.insert(id->string());
            }
        }
    }
    return doc;
}

std::map<std::string, EditDocument::ClipOptions> readClips(const nlohmann::json& v, const JSONPath& path) {
    if (!v.is_object()) JSONReader::typeMismatch(path, std::string("an object, found ") + v.type_name());
    std::map<std::string, EditDocument::ClipOptions> clips;
    // Each clip's path carries its id, so a bad option is reported under the clip it belongs to.
    for (const auto& [id, options] : v.items())
        clips.emplace(id, EditDocument::ClipOptions::read(options, path.member(id)));
    return clips;
}

}  // namespace

// Format

EditDocument::Format EditDocument::Format::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Format f;
    // The long name wins when both are there: {"width":1280,"w":720} gives 1280. With neither, the
    // struct's default stays.
    if (o.find("width")) f.width = o.requiredInteger("width");
    else if (o.find("w")) f.width = o.requiredInteger("w");
    if (o.find("height")) f.height = o.requiredInteger("height");
    else if (o.find("h")) f.height = o.requiredInteger("h");
    f.fps = o.optionalInteger("fps").value_or(30);
    return f;
}

void EditDocument::Format::write(JSONWriter& w) const {
    w.beginObject();
    w.field("fps", fps);
    w.field("height", height);
    w.field("width", width);
    w.endObject();
}

// ClipOptions

EditDocument::ClipOptions EditDocument::ClipOptions::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    ClipOptions c;
    c.rotate = o.optionalInteger("rotate");
    return c;
}

void EditDocument::ClipOptions::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("rotate", rotate);
    w.endObject();
}

// GraphicsPage

EditDocument::GraphicsPage EditDocument::GraphicsPage::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    GraphicsPage g;
    g.html = o.requiredString("html");
    return g;
}

void EditDocument::GraphicsPage::write(JSONWriter& w) const {
    w.beginObject();
    w.field("html", html);
    w.endObject();
}

// MotionDoc

EditDocument::MotionDoc EditDocument::MotionDoc::parse(std::string_view text) {
    // The text is stored as given, spacing included, whereas read() stores the writer's compact
    // form. As == compares `json` too, "{ }" parsed here is not equal to the "{}" that read()
    // would store.
    return motionFrom(JSONValue::parse(text), std::string(text));
}

EditDocument::MotionDoc EditDocument::MotionDoc::read(const nlohmann::json& value, const JSONPath& path) {
    // The value goes through the writer's compact text, so that the figures and the text agree exactly with
    // what a later parse of `json` gives.
    JSONValue untyped = JSONValue::read(value, path);
    std::string text = untyped.text();
    return motionFrom(untyped, std::move(text));
}

void EditDocument::MotionDoc::write(JSONWriter& w) const {
    // Only `json` is written. A change to `core`, `behind` or `itemCount` alone is lost on saving,
    // so a new motion has to be made from new text.
    JSONValue::parse(json).write(w);
}

// The document

EditDocument EditDocument::read(const nlohmann::json& value) {
    const JSONPath root;
    Object o(value, root);
    EditDocument doc;
    doc.version = o.optionalInteger("version").value_or(1);
    doc.format = o.optional("format", record<Format>).value_or(Format());
    // Clips form an object keyed by id rather than an array, so they have their own reader instead
    // of arrayOr.
    if (const nlohmann::json* clips = o.find("clips")) doc.clips = readClips(*clips, root.member("clips"));
    doc.pieces = o.arrayOr("pieces", record<Piece>);
    doc.broll = o.arrayOr("broll", record<BRoll>);
    doc.freezes = o.arrayOr("freezes", record<Freeze>);
    doc.texts = o.arrayOr("texts", record<TextBlock>);
    doc.audio = o.optional("audio", record<AudioPlan>).value_or(AudioPlan());
    doc.graphics = o.optional("graphics", record<GraphicsPage>);
    // The handler encloses this one member only; a DocumentError from any other key ends the whole
    // read.
    try {
        doc.motion = o.optional("motion", record<MotionDoc>);
    } catch (const DocumentError&) {
        // A motion member that is not an object (or does not read at all) is dropped, not reported.
        doc.motion.reset();
    }
    doc.length = o.optionalDouble("length");
    doc.motionBlur = o.optionalInteger("motionBlur");
    doc.moves = o.arrayOr("moves", record<Move>);
    doc.transitions = o.arrayOr("transitions", record<Transition>);
    doc.grade = o.optional("grade", record<Grade>);
    doc.effects = o.arrayOr("effects", record<Effect>);
    doc.frames = o.arrayOr("frames", record<Frame>);
    doc.cutouts = o.arrayOr("cutouts", record<Span>);
    doc.style = o.optionalString("style");
    doc.background = o.optionalString("background");
    return doc;
}

EditDocument EditDocument::parse(std::string_view text) {
    return read(JSONReader::parse(text));
}

void EditDocument::write(JSONWriter& w) const {
    // The calls below follow the alphabetical order of the keys, with "motion" before "motionBlur"
    // before "moves". A new member has to be put in at its sorted place, and in read() as well.
    w.beginObject();
    w.record("audio", audio);
    w.optionalField("background", background);
    w.records("broll", broll);
    w.key("clips");
    w.beginObject();
    // std::map walks its ids in ascending order, which keeps the clip keys sorted too.
    for (const auto& [id, options] : clips) w.record(id, options);
    w.endObject();
    w.records("cutouts", cutouts);
    w.records("effects", effects);
    w.record("format", format);
    w.records("frames", frames);
    w.records("freezes", freezes);
    w.optionalRecord("grade", grade);
    w.optionalRecord("graphics", graphics);
    w.optionalField("length", length);
    w.optionalRecord("motion", motion);
    w.optionalField("motionBlur", motionBlur);
    w.records("moves", moves);
    w.records("pieces", pieces);
    w.optionalField("style", style);
    w.records("texts", texts);
    w.records("transitions", transitions);
    w.field("version", version);
    w.endObject();
}

std::string EditDocument::text() const {
    return JSONWriter::textOf(*this);
}

// Timeline queries. Both add the pieces' lengths in list order, so that the last start plus the last
// piece's length is exactly the duration.

double EditDocument::duration() const {
    // `length` matters only while there are no pieces; a single piece is enough for it to be
    // ignored.
    if (pieces.empty()) return length && *length >= 0 ? *length : 0;
    double total = 0;
    for (const Piece& p : pieces) total += p.out - p.in;
    return total;
}

// A piece starts where the ones before it end: pieces cut from 0 to 2 and from 5 to 6.5 start at 0
// and 2, and duration() gives 3.5. The subtraction and the order of adding must stay the same in
// both functions, or rounding could make them disagree.
std::vector<double> EditDocument::pieceStarts() const {
    std::vector<double> starts;
    starts.reserve(pieces.size());
    double total = 0;
    for (const Piece& p : pieces) {
        starts.push_back(total);
        total += p.out - p.in;
    }
    return starts;
}

// Photo freezes

EditDocument EditDocument::withPhotoFreezes(const std::map<std::string, std::filesystem::path>& media) const {
    // New freezes go into the copy while this document's own list is left alone, so the coverage
    // test below keeps seeing the list as it was on entry.
    EditDocument result = *this;
    if (media.empty()) return result;

    auto isPhoto = [&](const std::string& clip) {
        auto it = media.find(clip);
        // A clip id that is missing from `media` is treated as not being a photo.
        return it != media.end() && mediaKind(it->second) == MediaKind::photo;
    };
    // Only the freezes the document held on entry count as covering.
    auto covered = [&](const std::string& clip, double from) {
        // Clip and start alone decide; the end is not compared, so a photo freeze that stops
        // earlier still covers. The small tolerance absorbs rounding in summed starts, such as 0.1
        // + 0.2 against 0.3.
        for (const Freeze& f : freezes)
            if (f.photo == true && f.still.clip == clip && std::fabs(f.from - from) < 1e-6) return true;
        return false;
    };
    auto photoFreeze = [](const std::string& clip, double from, double to) {
        Freeze f;
        f.still.clip = clip;
        f.from = from;
        f.to = to;
        f.photo = true;
        return f;
    };

    const std::vector<double> starts = pieceStarts();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        if (!isPhoto(p.clip)) continue;
        const double s = starts[i];
        // `in` and `out` are positions in the clip, so they are shifted to the timeline: a piece
        // starting at 2 and cut from 1 to 4 ends at 5.
        const double e = (s + p.out) - p.in;
        // Written as a negated less-than so that a NaN bound is skipped along with empty and
        // reversed pieces.
        if (!(s < e) || covered(p.clip, s)) continue;
        result.freezes.push_back(photoFreeze(p.clip, s, e));
    }
    for (const BRoll& b : broll) {
        // A b-roll with no layout counts as full screen; one with a box or another layout gets no
        // freeze. Its from and to serve as timeline times as they are, without the shift that
        // pieces need.
        if (!isPhoto(b.clip) || b.box || (b.layout && *b.layout != "full") || !(b.from < b.to)) continue;
        if (covered(b.clip, b.from)) continue;
        result.freezes.push_back(photoFreeze(b.clip, b.from, b.to));
    }
    return result;
}

}  // namespace kestrune
