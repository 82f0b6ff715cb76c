/*
 * Turns a hand edit, held as JSON, into the slide document of an editor and merges the edited
 * document back. buildEditorDocument makes slides from usable pieces and audio clips from usable
 * tracks, with ids that carry their 1-based position in the edit. mergeEditorDocument follows
 * these ids to the old entries and replaces the values that differ from what was offered, so
 * unchanged points keep their old numbers. When the cut changes, spans and remapTime move timed
 * items along with the footage they sat on. Additions that the edit cannot hold are returned as a
 * list of problems.
 */
#include "Kestrune/handedit/HandEdit.h"

#include "Kestrune/handedit/HandEditJSON.h"
#include "Kestrune/handedit/HandEditLook.h"
#include "KestruneCore/document/MediaKind.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace kestrune {

using namespace handeditjson;
using json = nlohmann::json;

// For a repeated id the first clip stays, because emplace does not overwrite.
std::map<std::string, std::filesystem::path> HandEditProject::clipFiles() const {
    std::map<std::string, std::filesystem::path> files;
    for (const Clip& clip : clips) files.emplace(clip.id, clip.file);
    return files;
}

// Returns the first match of a linear search. The pointer aims into `analysis` and is good until
// that list changes; null means there is no analysis for the clip.
const ClipAnalysis* HandEditProject::clipAnalysis(const std::string& id) const {
    for (const ClipAnalysis& record : analysis)
        if (record.id == id) return &record;
    return nullptr;
}

namespace HandEdit {

namespace {

/// Seconds as whole milliseconds, held as a double.
double ms(double seconds) { return std::round(seconds * 1000); }

/// The canvas size: the format's width (or w) and height (or h), truncated; 1080 x 1920 when absent.
std::pair<std::int64_t, std::int64_t> canvasSize(const json& edit) {
    const json& format = objectAt(edit, "format");
    const auto side = [&](const char* key, const char* shortKey, std::int64_t fallback) -> std::int64_t {
        // The long key decides as soon as it is present: a "width" that yields no number gives the
        // fallback, even beside a good "w".
        std::optional<double> v = member(format, key) ? numberAt(format, key) : numberAt(format, shortKey);
        // A size beyond any screen is no size.
        if (!v || !std::isfinite(*v) || std::fabs(*v) > 1e9) return fallback;
        // The limit above also keeps this cast within the range of a 64-bit integer. Fractions are
        // cut, so 1080.9 becomes 1080.
        return static_cast<std::int64_t>(std::trunc(*v));
    };
    return {side("width", "w", 1080), side("height", "h", 1920)};
}

/// The clip, in and out of a piece that makes a slide: an object whose string clip has a media file and
/// whose numbers in < out.
struct UsablePiece {
    std::string clip;
    double in = 0;
    double out = 0;
};
// Slides, pages, slide lengths and the merge share this one test, so they agree on which pieces
// count. The negated comparison also refuses a NaN.
std::optional<UsablePiece> usablePiece(const json& piece,
                                       const std::map<std::string, std::filesystem::path>& files) {
    if (!piece.is_object()) return std::nullopt;
    std::optional<std::string> clip = stringAt(piece, "clip");
    std::optional<double> in = numberAt(piece, "in"), out = numberAt(piece, "out");
    if (!clip || !files.count(*clip) || !in || !out || !(*in < *out)) return std::nullopt;
    return UsablePiece{*clip, *in, *out};
}

std::string fileName(const std::filesystem::path& file) { return file.filename().string(); }

// IMG.MOV gives "mov", and a name without an extension gives an empty text. The lambda takes an
// unsigned char because tolower is undefined for negative values.
std::string lowerExtension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

double analysedDuration(const HandEditProject& project, const std::string& clip) {
    const ClipAnalysis* record = project.clipAnalysis(clip);
    return record ? record->duration : 0;
}

/// The audio clip that a track of the edit becomes (at 1-based position n), or nothing when the track is
/// automatic, has no media file, or is empty. `totalMs` is the video's length.
std::optional<json> audioClipOf(const json& track, size_t n, const std::map<std::string, std::filesystem::path>& files,
                                const HandEditProject& project, double totalMs) {
    if (!track.is_object() || isTrue(member(track, "auto"))) return std::nullopt;
    std::optional<std::string> clip = stringAt(track, "clip");
    if (!clip) return std::nullopt;
    auto file = files.find(*clip);
    if (file == files.end()) return std::nullopt;
    const double srcIn = numberAt(track, "srcIn").value_or(0);
    const double from = numberAt(track, "from").value_or(0);
    const double available = analysedDuration(project, *clip);
    // `from` and `to` are seconds of the video, `srcIn` a second of the source. With srcIn 2, from
    // 5, no `to`, a source of 10 s and a video of 12 s, `to` is min(5 + 8, 12) = 12: the clip
    // lasts 7000 ms and is trimmed from 2000 to 9000.
    double to = 0;
    if (std::optional<double> t = numberAt(track, "to"))
        to = *t;
    else
        to = std::min(from + std::max(available - srcIn, 0.0), totalMs / 1000);
    if (!(to > from)) return std::nullopt;
    const double fade = numberAt(track, "fadeMs").value_or(300);
    double volume = 1;
    // Decibels become a linear factor: -20 dB gives 0.1. The cap of 4 is reached at about +12 dB,
    // so a track at +20 dB is offered as 4 and not 10.
    if (std::optional<double> gain = numberAt(track, "gainDb")) volume = std::pow(10.0, *gain / 20);
    volume = std::min(volume, 4.0);
    json audio = json::object();
    audio["id"] = "kv-track-" + std::to_string(n);
    audio["name"] = fileName(file->second);
    audio["src"] = mediaURL(project.name, file->second);
    audio["startMs"] = ms(from);
    audio["durationMs"] = ms(to - from);
    audio["sourceDurationMs"] = ms(std::max(srcIn + to - from, available));
    audio["trimStartMs"] = ms(srcIn);
    audio["trimEndMs"] = ms(srcIn + to - from);
    audio["playbackRate"] = 1;
    audio["volume"] = volume;
    audio["fadeInMs"] = fade;
    audio["fadeOutMs"] = fade;
    return audio;
}

/// The length (ms) of the document's slides for an edit: the sum of the usable pieces' (out - in).
double slidesLengthMs(const json& edit, const std::map<std::string, std::filesystem::path>& files) {
    // Rounds piece by piece, as the slides' durationMs values are rounded. Two pieces of 1.0004 s
    // give 1000 + 1000 = 2000, while rounding their sum would give 2001.
    double total = 0;
    for (const json& piece : listAt(edit, "pieces"))
        if (auto p = usablePiece(piece, files)) total += ms(p->out - p->in);
    return total;
}

/// The 1-based position in "<prefix><n>", or nothing.
std::optional<size_t> positionIn(const json* id, std::string_view prefix) {
    // "kv-piece-12" with the prefix "kv-piece-" gives 12. A bare prefix, a position of 0 and
    // trailing text as in "kv-piece-1x" give nothing.
    if (!id || !id->is_string()) return std::nullopt;
    const std::string& text = id->get_ref<const std::string&>();
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    size_t n = 0;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        // The bound is tested before the multiplication, so a long run of digits is refused before
        // it can overflow.
        if (!std::isdigit(static_cast<unsigned char>(text[i])) || n > 1'000'000'000) return std::nullopt;
        n = n * 10 + static_cast<size_t>(text[i] - '0');
    }
    if (n == 0) return std::nullopt;
    return n;
}

// An absent rate counts as normal speed. The tolerance lets 1.0005 pass as 1, while 1.01 differs.
bool rateDiffers(const json& object, std::string_view key) {
    std::optional<double> rate = numberAt(object, key);
    return rate && std::fabs(*rate - 1) > 0.001;
}

}  // namespace

namespace {

/// Percent-encodes everything but the characters a URL path allows in one component.
std::string encodePathComponent(std::string_view text) {
    // "/", "?", "#" and "%" are left out of this set, so a name that holds them stays one
    // component. Encoding goes byte by byte: a space becomes %20, and a two-byte UTF-8 letter
    // becomes two escapes.
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || allowed.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

/// The percent-decoded text; nothing for a malformed escape.
std::optional<std::string> decodePercent(std::string_view text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%2" at the end is malformed, while "a%20" passes
        // and the index then skips the two digits.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

std::string mediaURL(std::string_view projectName, const std::filesystem::path& file) {
    return "kestrune-media://" + encodePathComponent(projectName) + "/media/" + encodePathComponent(fileName(file));
}

// Undoes mediaURL: it cuts the query and the host part and decodes the last path component.
// Another scheme, a value that is no string, and a path ending in "/" give nothing.
std::optional<std::string> mediaFileName(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    std::string_view url = value->get_ref<const std::string&>();
    static constexpr std::string_view scheme = "kestrune-media:";
    if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
    // No address holds spaces or control characters.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    url.remove_prefix(scheme.size());
    url = url.substr(0, url.find_first_of("?#"));
    if (url.substr(0, 2) == "//") {
        url.remove_prefix(2);
        const size_t slash = url.find('/');
        url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    }
    const size_t last = url.rfind('/');
    const std::string_view component = last == std::string_view::npos ? url : url.substr(last + 1);
    if (component.empty()) return std::nullopt;
    // Decoding comes after the splitting, so an encoded "/" inside a name is not taken for a
    // separator. If an escape is malformed the raw text is used: "100%.mov" stays as it is.
    return decodePercent(component).value_or(std::string(component));
}

std::string mimeType(const std::filesystem::path& file) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {"mov", "video/quicktime"}, {"mp4", "video/mp4"},  {"m4v", "video/mp4"},   {"m4a", "audio/mp4"},
        {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},  {"heic", "image/heic"}, {"png", "image/png"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    };
    auto it = types.find(lowerExtension(file));
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<double> number(const json* value) { return numberOf(value); }

std::vector<HandEditMotion::Page> piecePages(const json& edit,
                                             const std::map<std::string, std::filesystem::path>& clipFiles) {
    std::vector<HandEditMotion::Page> pages;
    double start = 0;
    size_t n = 0;
    for (const json& piece : listAt(edit, "pieces")) {
        // Counts unusable pieces too, so the ids match those of the slides: with the second of
        // three pieces unusable, the pages are kv-piece-1 and kv-piece-3.
        ++n;
        std::optional<UsablePiece> p = usablePiece(piece, clipFiles);
        if (!p) continue;
        const double duration = roundTo(p->out - p->in, 1000);
        pages.push_back({"kv-piece-" + std::to_string(n), start, duration, {}});
        // Adds the rounded duration, so a page starts exactly where the durations handed out
        // before it end.
        start += duration;
    }
    return pages;
}

std::optional<std::pair<double, double>> clipPixelSize(const HandEditProject& project, const std::string& clip) {
    const ClipAnalysis* record = project.clipAnalysis(clip);
    if (!record) return std::nullopt;
    return std::pair<double, double>(static_cast<double>(record->media.width),
                                     static_cast<double>(record->media.height));
}

// An edit that is no object is treated as an empty one and gives a document without slides or
// audio clips. The order below matters: looks are applied to the finished slides, graphics are
// appended after that, and the total length is then taken for the audio.
json buildEditorDocument(const json& editIn, const HandEditProject& project) {
    const json& edit = editIn.is_object() ? editIn : emptyObject();
    const auto [width, height] = canvasSize(edit);
    const json canvas = {{"version", 1}, {"width", width}, {"height", height}};
    const auto files = project.clipFiles();

    json slides = json::array();
    size_t n = 0;
    for (const json& piece : listAt(edit, "pieces")) {
        ++n;
        std::optional<UsablePiece> p = usablePiece(piece, files);
        if (!p) continue;
        const std::filesystem::path& file = files.at(p->clip);
        const std::string id = "kv-piece-" + std::to_string(n);
        json layer = {{"kind", "image"}, {"id", id + "-clip"},      {"name", fileName(file)},
                      {"src", mediaURL(project.name, file)},        {"x", 0},
                      {"y", 0},          {"width", width},           {"height", height},
                      {"fit", "cover"}};
        if (mediaKind(file) == MediaKind::photo) {
            layer["mediaType"] = "image";
        } else {
            const ClipAnalysis* record = project.clipAnalysis(p->clip);
            // The source is stated to be at least as long as the piece's out point, so the trim
            // end does not lie beyond it. With an analysed length of 9.8 s and an out of 10 s,
            // 10000 ms is written.
            const double source = record ? std::max(record->duration, p->out) : std::max(p->out, 0.0);
            layer["mediaType"] = "video";
            layer["mediaMimeType"] = lowerExtension(file) == "mov" ? "video/quicktime" : "video/mp4";
            layer["videoTrimStartMs"] = ms(p->in);
            layer["videoTrimEndMs"] = ms(p->out);
            layer["videoDurationMs"] = ms(source);
            layer["videoPlaybackRate"] = 1;
            layer["videoVolume"] = 1;
            layer["videoMuted"] = false;
            layer["videoLoop"] = false;
            layer["videoAutoplay"] = false;
            layer["videoPlayheadMs"] = 0;
        }
        slides.push_back({{"id", id},
                          {"label", std::to_string(n)},
                          {"title", ""},
                          {"reference", ""},
                          {"background", ""},
                          {"backgroundMode", "color"},
                          {"backgroundColor", "#000000"},
                          {"canvas", canvas},
                          {"durationMs", ms(p->out - p->in)},
                          {"layers", json::array({layer})}});
    }

    slides = HandEditLook::applyLooks(std::move(slides), edit,
                                      [&](const std::string& clip) { return clipPixelSize(project, clip); });

    const std::vector<HandEditMotion::Page> pages = piecePages(edit, files);
    const std::vector<std::vector<json>> motion = HandEditMotion::layers(edit, pages);
    // pages and slides come from the same pieces through the same filter, so index i means the
    // same piece in both. The double bound guards against lists of different length.
    for (size_t i = 0; i < motion.size() && i < slides.size(); ++i)
        for (const json& layer : motion[i]) slides[i]["layers"].push_back(layer);

    double totalMs = 0;
    for (const json& slide : slides) totalMs += numberAt(slide, "durationMs").value_or(0);

    json audioClips = json::array();
    const json& audio = objectAt(edit, "audio");
    size_t t = 0;
    for (const json& track : listAt(audio, "tracks")) {
        // Counted before the track is tested, so "kv-track-3" is the third track of the edit even
        // when the second makes no clip. The merge relies on this to find the track again.
        ++t;
        if (std::optional<json> clip = audioClipOf(track, t, files, project, totalMs))
            audioClips.push_back(std::move(*clip));
    }

    json assets = json::array();
    // Lists the project's clips whether or not a piece uses them.
    for (const HandEditProject::Clip& clip : project.clips)
        assets.push_back({{"id", "kv-media-" + clip.id},
                          {"name", fileName(clip.file)},
                          {"src", mediaURL(project.name, clip.file)},
                          {"mimeType", mimeType(clip.file)},
                          {"createdAt", project.created},
                          {"source", "upload"}});

    json document = {{"version", 1},
                     {"canvas", canvas},
                     {"slides", std::move(slides)},
                     {"audioClips", std::move(audioClips)},
                     {"uploadedAssets", std::move(assets)},
                     {"designFormat", {{"kind", "video"}, {"label", "Video"}, {"categoryId", nullptr}}}};
    if (std::optional<json> library = HandEditMotion::motionLibrary(edit)) document["motionLibrary"] = *library;
    return document;
}

// Merging back.

std::vector<Span> spans(const json& pieces) {
    // Lays the pieces end to end: A from 2 to 5 and B from 0 to 4 get the starts 0 and 3. Unlike
    // usablePiece, this does not ask for a media file, so a piece without one still takes up its
    // time.
    std::vector<Span> out;
    if (!pieces.is_array()) return out;
    double start = 0;
    for (const json& piece : pieces) {
        if (!piece.is_object()) continue;
        std::optional<std::string> clip = stringAt(piece, "clip");
        std::optional<double> a = numberAt(piece, "in"), b = numberAt(piece, "out");
        if (!clip || !a || !b || !(*a < *b)) continue;
        out.push_back({*clip, *a, *b, start});
        start += *b - *a;
    }
    return out;
}

namespace {
double lengthOf(const std::vector<Span>& spans) {
    // The spans follow one another without gaps, so the last one's end is the whole length.
    return spans.empty() ? 0 : spans.back().start + (spans.back().b - spans.back().a);
}
}  // namespace

// Goes through the source: the old span that holds `t` gives a time in its clip, and the new span
// that shows this moment gives the result. If B, 0 to 4, started at 3 and now starts at 0 trimmed
// to 0.5 to 4, then t = 4 is second 1 of B and maps to 0.5. A moment that was cut away gives
// nothing.
std::optional<double> remapTime(const std::vector<Span>& oldSpans, const std::vector<Span>& newSpans, double t) {
    const Span* from = nullptr;
    for (const Span& s : oldSpans)
        if (s.start <= t && t < s.start + (s.b - s.a)) {
            from = &s;
            break;
        }
    // No break here: a time past the end belongs to the last span that starts before it. With no
    // spans, or a time before the first start, `t` comes back unchanged.
    if (!from)
        for (const Span& s : oldSpans)
            if (s.start <= t) from = &s;
    if (!from) return t;
    const double u = from->a + (t - from->start);
    // The first matching span wins when the clip's moment appears twice. The margin of a
    // millisecond keeps items at a cut from being lost to rounding.
    for (const Span& s : newSpans)
        if (s.clip == from->clip && s.a - 0.001 <= u && u <= s.b + 0.001) return roundTo(u - s.a + s.start, 1000);
    return std::nullopt;
}

// An item whose `at` or `from` no longer has footage under it is left out of the result. Items
// without either time, entries that are no objects, and the ids in `leave` pass through untouched.
json retimeItems(const json& items, const std::set<std::string>& leave, const std::vector<Span>& oldSpans,
                 const std::vector<Span>& newSpans, double newLength) {
    json out = json::array();
    for (const json& item : items) {
        if (!item.is_object()) {
            out.push_back(item);
            continue;
        }
        std::optional<std::string> id = stringAt(item, "id");
        if (id && leave.count(*id)) {
            out.push_back(item);
            continue;
        }
        json moved = item;
        if (std::optional<double> at = numberAt(item, "at")) {
            std::optional<double> mapped = remapTime(oldSpans, newSpans, *at);
            if (!mapped) continue;
            moved["at"] = *mapped;
        }
        if (std::optional<double> from = numberAt(item, "from")) {
            std::optional<double> mapped = remapTime(oldSpans, newSpans, *from);
            if (!mapped) continue;
            moved["from"] = *mapped;
            // Keeps the item's length and stops at the end of the new cut: 4 to 6 moved to 0.5
            // ends at 2.5, or at 2 when the new cut lasts 2 s.
            if (std::optional<double> to = numberAt(item, "to")) moved["to"] = std::min(*to - *from + *mapped, newLength);
        }
        out.push_back(std::move(moved));
    }
    return out;
}

// Changes `edit` in place, and takes both lists of pieces as arguments because its own `pieces`
// may already have been replaced. Audio tracks are not moved here, but the audio's sounds are.
void retimeEdit(json& edit, const json& oldPieces, const json& newPieces, const std::set<std::string>& leave) {
    if (!edit.is_object()) return;
    const std::vector<Span> before = spans(oldPieces), after = spans(newPieces);
    const double length = lengthOf(after);
    static const char* const keys[] = {"broll", "freezes", "texts", "frames", "cutouts",
                                       "effects", "moves", "transitions", "blocks"};
    static const std::set<std::string> none;
    // A list with even one entry that is no object is left as it is. An empty list passes and
    // stays empty.
    const auto isObjectList = [](const json* v) {
        return v && v->is_array() && std::all_of(v->begin(), v->end(), [](const json& e) { return e.is_object(); });
    };
    for (const char* key : keys) {
        const json* list = member(edit, key);
        if (!isObjectList(list)) continue;
        // `leave` applies to blocks alone, so an equal id in another list does not hold that item
        // back.
        edit[key] = retimeItems(*list, std::string_view(key) == "blocks" ? leave : none, before, after, length);
    }
    if (json* audio = edit.contains("audio") && edit["audio"].is_object() ? &edit["audio"] : nullptr) {
        const json* sounds = member(*audio, "sounds");
        if (isObjectList(sounds)) (*audio)["sounds"] = retimeItems(*sounds, none, before, after, length);
    }
}

// For a piece from 2 to 5 and a range from 4 to 8 this is 1; for ranges that do not meet, the
// lower bound makes it 0.
double overlap(const json& piece, double from, double to) {
    const double in = numberAt(piece, "in").value_or(0), out = numberAt(piece, "out").value_or(0);
    return std::max(0.0, std::min(out, to) - std::max(in, from));
}

// Skips automatic tracks, as audioClipOf does. The pointer aims into `tracks`, which must outlive
// it.
const json* oldTrack(const json& tracks, const std::string& clip) {
    if (!tracks.is_array()) return nullptr;
    for (const json& track : tracks)
        if (track.is_object() && stringAt(track, "clip") == clip && !isTrue(member(track, "auto"))) return &track;
    return nullptr;
}

// Holds one entry for a clip however many pieces use it. Photos and clips without a transcript or
// without words get no entry.
std::map<std::string, ClipSpeech> speechMap(const json& pieces, const HandEditProject& project) {
    std::map<std::string, ClipSpeech> speech;
    if (!pieces.is_array()) return speech;
    for (const json& piece : pieces) {
        std::optional<std::string> clip = stringAt(piece, "clip");
        if (!clip || speech.count(*clip)) continue;
        const ClipAnalysis* record = project.clipAnalysis(*clip);
        if (!record || record->kind == MediaKind::photo || !record->transcript || record->transcript->words.empty())
            continue;
        ClipSpeech s;
        s.id = *clip;
        s.duration = record->duration;
        s.envelope = record->envelope;
        s.words = record->transcript->words;
        // The words are sorted before chunkIndices below reads them, so chunkOf lines up with the
        // sorted list. Words that start together keep their order.
        std::stable_sort(s.words.begin(), s.words.end(), [](const Word& x, const Word& y) { return x.a < y.a; });
        if (record->pauses) {
            s.chunks = record->pauses->chunks;
            s.dips = record->pauses->dips;
            s.threshold = record->pauses->thresholdDb;
        } else {
            s.threshold = -50;
        }
        s.chunkOf = ClipSpeech::chunkIndices(s.words, s.chunks);
        speech.emplace(*clip, std::move(s));
    }
    return speech;
}

bool sameJSON(const json& a, const json& b) { return canonicalText(a) == canonicalText(b); }

// Works on copies and leaves `base` as it is, which later steps need: oldPieces and oldTracks
// point into it and serve as the old state to the end.
Merge mergeEditorDocument(const json& documentIn, const json& baseIn, const HandEditProject& project) {
    const json& document = documentIn.is_object() ? documentIn : emptyObject();
    const json& base = baseIn.is_object() ? baseIn : emptyObject();
    const auto files = project.clipFiles();
    // A set, so that a problem met on several slides is reported once; the texts come out in
    // alphabetical order.
    std::set<std::string> problems;

    // 1. File name to clip id (the first clip of a name wins).
    std::map<std::string, std::string> clipOfFile;
    // `files` is ordered by clip id, so the first clip of a name is the one with the lowest id and
    // not the first in the project's list.
    for (const auto& [clip, file] : files) clipOfFile.emplace(fileName(file), clip);

    // 2. The old pieces; those that made no slide (no media file, empty) are carried through.
    const json& oldPieces = listAt(base, "pieces");
    // Decides how motion layers are treated: with a motion object they go to the graphics merge,
    // without one they count like other layers and can be reported as additions.
    const bool hasMotion = member(base, "motion") && base["motion"].is_object();
    std::vector<bool> usable(oldPieces.size());
    bool anyUsable = false;
    for (size_t i = 0; i < oldPieces.size(); ++i) anyUsable |= (usable[i] = usablePiece(oldPieces[i], files).has_value());

    // 3. Slides to pieces.
    std::vector<HandEditMotion::Page> pages;
    std::vector<json> newPieces;
    std::vector<std::string> pieceSlide;  // the slide id of each new piece
    std::vector<int> pageOfPiece;         // the page of each new piece
    for (const json& slide : listAt(document, "slides")) {
        if (!slide.is_object()) continue;
        const json& layers = listAt(slide, "layers");
        std::vector<const json*> examined;
        HandEditMotion::Page page;
        page.id = stringAt(slide, "id").value_or("");
        if (hasMotion) {
            for (const json& layer : layers)
                if (layer.is_object() && stringAt(layer, "kind") != "motion") examined.push_back(&layer);
            page.layers = HandEditMotion::motionLayers(layers);
        } else {
            for (const json& layer : layers)
                if (layer.is_object()) examined.push_back(&layer);
        }
        // The page is added before it is known whether the slide gives a piece, so `pages` may be
        // longer than newPieces. pageOfPiece links the two.
        pages.push_back(page);

        const json* clipLayer = nullptr;
        std::string clip;
        for (const json* layer : examined) {
            std::optional<std::string> name = mediaFileName(member(*layer, "src"));
            if (!name) continue;
            auto it = clipOfFile.find(*name);
            if (it == clipOfFile.end()) continue;
            clipLayer = layer;
            clip = it->second;
            break;
        }
        if (!clipLayer) {
            problems.insert("clips added in the editor");
            continue;
        }
        if (examined.size() >= 2) problems.insert("text and elements added in the editor");

        // The piece the slide was made from, when it keeps its id and clip; else the piece of the clip that
        // the new range overlaps most (the first one of the clip when none does).
        const json* chosen = nullptr;
        // The position comes from the document, so it is checked against the list before it is
        // used as an index, and the clip must still be the same.
        if (std::optional<size_t> n = positionIn(member(slide, "id"), "kv-piece-");
            n && *n <= oldPieces.size() && oldPieces[*n - 1].is_object() && stringAt(oldPieces[*n - 1], "clip") == clip)
            chosen = &oldPieces[*n - 1];

        const bool video = stringAt(*clipLayer, "mediaType") == "video";
        double in = 0, out = 0;
        std::optional<json> keepIn, keepOut;  // the old values, when the page left the point where it was
        if (video) {
            const double inMs = std::round(numberAt(*clipLayer, "videoTrimStartMs").value_or(0));
            const double outMs = std::round(numberAt(*clipLayer, "videoTrimEndMs").value_or(0));
            in = inMs / 1000;
            out = outMs / 1000;
            if (rateDiffers(*clipLayer, "videoPlaybackRate")) problems.insert("speed changes");
            if (!(in < out)) continue;
            if (!chosen) {
                // Starting at -1 lets an overlap of 0 win, so the clip's first piece is chosen
                // when none overlaps. The strict comparison keeps the earlier piece on a tie.
                double best = -1;
                for (const json& old : oldPieces)
                    if (old.is_object() && stringAt(old, "clip") == clip) {
                        const double o = overlap(old, in, out);
                        if (o > best) best = o, chosen = &old;
                    }
            }
            if (chosen) {
                // Compared in milliseconds, the unit the editor was given. An old in point of
                // 1.2346 s was sent as 1235; when 1235 comes back, 1.2346 is kept and not replaced
                // by 1.235.
                if (std::optional<double> v = numberAt(*chosen, "in"); v && ms(*v) == inMs) keepIn = (*chosen)["in"];
                if (std::optional<double> v = numberAt(*chosen, "out"); v && ms(*v) == outMs) keepOut = (*chosen)["out"];
            }
        } else {
            const double durationMs = std::round(numberAt(slide, "durationMs").value_or(0));
            if (!(durationMs > 0)) continue;
            if (!chosen) {
                double best = -1;
                for (const json& old : oldPieces)
                    if (old.is_object() && stringAt(old, "clip") == clip) {
                        const double o = overlap(old, 0, durationMs / 1000);
                        if (o > best) best = o, chosen = &old;
                    }
            }
            // A picture keeps where its piece began; only its length is the page's.
            const std::optional<double> oldIn = chosen ? numberAt(*chosen, "in") : std::nullopt;
            const std::optional<double> oldOut = chosen ? numberAt(*chosen, "out") : std::nullopt;
            in = oldIn.value_or(0);
            // For a picture with in 1 and a slide of 5000 ms, out becomes 6. If the old out was
            // already 6, the next lines keep the old values.
            out = roundTo(in + durationMs / 1000, 1000);
            if (oldIn) keepIn = (*chosen)["in"];
            if (oldIn && oldOut && ms(*oldOut - *oldIn) == durationMs) keepOut = (*chosen)["out"];
        }
        // Starting from a copy of the old piece keeps its other fields, which the slide does not
        // carry.
        json piece = chosen ? *chosen : json::object();
        piece["clip"] = clip;
        piece["in"] = keepIn ? *keepIn : json(in);
        piece["out"] = keepOut ? *keepOut : json(out);
        // newPieces, pieceSlide and pageOfPiece grow together, so one index serves them; a slide
        // skipped above must not add to any of them.
        newPieces.push_back(std::move(piece));
        pieceSlide.push_back(page.id);
        pageOfPiece.push_back(static_cast<int>(pages.size()) - 1);
    }

    // 4. Cut points the user moved go to the nearest speech-safe point within 0.3 s.
    {
        // A separate copy, because newPieces is moved away in the same call that needs its clips
        // for speechMap.
        const json asList = json(newPieces);
        std::vector<json> before;
        for (const json& old : oldPieces)
            if (old.is_object()) before.push_back(old);
        newPieces = snapPiecesToSpeech(std::move(newPieces), before, speechMap(asList, project), 0.3);
    }

    // 5. Page times.
    {
        // Runs after the snapping, so the pages get the final lengths. A page without a piece
        // takes no time: with pieces of 2 s and 3 s around it, the three pages start at 0, 2 and
        // 2.
        double t = 0;
        size_t k = 0;
        for (size_t p = 0; p < pages.size(); ++p) {
            pages[p].start = t;
            if (k < pageOfPiece.size() && pageOfPiece[k] == static_cast<int>(p)) {
                const double a = numberAt(newPieces[k], "in").value_or(0), b = numberAt(newPieces[k], "out").value_or(0);
                pages[p].duration = b - a;
                t += b - a;
                ++k;
            }
        }
    }

    // The pieces that made no slide come back after the piece of the slide that preceded them, or first.
    json allPieces = json::array();
    {
        // With the second of three old pieces unusable, it is tied to kv-piece-1. If the slides
        // come back in the order 3, 1, the result is 3, 1, 2.
        std::vector<std::pair<std::string, json>> carried;  // anchor slide id, piece
        std::string anchor;
        for (size_t i = 0; i < oldPieces.size(); ++i) {
            if (usable[i])
                anchor = "kv-piece-" + std::to_string(i + 1);
            else
                carried.emplace_back(anchor, oldPieces[i]);
        }
        std::set<std::string> present(pieceSlide.begin(), pieceSlide.end());
        const auto emitAnchored = [&](const std::string& slide) {
            for (const auto& [a, piece] : carried)
                if (a == slide) allPieces.push_back(piece);
        };
        emitAnchored("");
        // Several pieces may share a slide id; the set brings the carried pieces back after the
        // first of them and not again.
        std::set<std::string> emitted{""};
        for (size_t k = 0; k < newPieces.size(); ++k) {
            allPieces.push_back(newPieces[k]);
            if (!pieceSlide[k].empty() && emitted.insert(pieceSlide[k]).second) emitAnchored(pieceSlide[k]);
        }
        // Carried pieces whose slide gave no new piece go to the end, so removing a slide does not
        // drop them as well.
        for (const auto& [a, piece] : carried)
            if (!a.empty() && !present.count(a)) allPieces.push_back(piece);
    }

    // 6. Audio clips to tracks.
    const json& audio = objectAt(base, "audio");
    const json& oldTracks = listAt(audio, "tracks");
    const double oldTotalMs = slidesLengthMs(base, files);
    // Rebuilds the audio clips that the old tracks give, with nothing for a track that was
    // withheld. Values coming back from the editor are compared with these and not with the
    // tracks.
    std::vector<std::optional<json>> offered(oldTracks.size());
    for (size_t i = 0; i < oldTracks.size(); ++i) offered[i] = audioClipOf(oldTracks[i], i + 1, files, project, oldTotalMs);
    json newTracks = json::array();
    for (const json& clipIn : listAt(document, "audioClips")) {
        if (!clipIn.is_object()) continue;
        std::optional<std::string> name = mediaFileName(member(clipIn, "src"));
        auto found = name ? clipOfFile.find(*name) : clipOfFile.end();
        if (found == clipOfFile.end()) {
            problems.insert("audio added in the editor");
            continue;
        }
        const std::string& clip = found->second;
        const double durationMs = std::round(numberAt(clipIn, "durationMs").value_or(0));
        if (!(durationMs > 0)) continue;
        // The track the clip was made from (by its id), else the clip's first track.
        const json* old = nullptr;
        const json* built = nullptr;
        if (std::optional<size_t> n = positionIn(member(clipIn, "id"), "kv-track-");
            n && *n <= oldTracks.size() && offered[*n - 1] && stringAt(oldTracks[*n - 1], "clip") == clip) {
            old = &oldTracks[*n - 1];
            built = &*offered[*n - 1];
        }
        // A track found this way leaves `built` null, so `same` is false below and its times, gain
        // and fade are written anew.
        if (!old) old = oldTrack(oldTracks, clip);
        json track = old ? *old : json::object();
        track["clip"] = clip;
        const double trimMs = std::round(numberAt(clipIn, "trimStartMs").value_or(0));
        const double startMs = std::round(numberAt(clipIn, "startMs").value_or(0));
        const auto same = [&](const char* key, double value) { return built && numberAt(*built, key) == value; };
        if (!same("trimStartMs", trimMs)) track["srcIn"] = trimMs / 1000;
        const bool fromKept = same("startMs", startMs);
        if (!fromKept) track["from"] = startMs / 1000;
        // `to` depends on start and length, so a change of either rewrites it: a 7 s clip moved
        // from 5 to 6 gets to = 13. When neither changed, a track without a `to` stays without
        // one.
        if (!(fromKept && same("durationMs", durationMs))) track["to"] = (startMs + durationMs) / 1000;
        const std::optional<double> volume = numberAt(clipIn, "volume");
        const std::optional<double> builtVolume = built ? numberAt(*built, "volume") : std::nullopt;
        // The comparison uses the offered volume, so a track at +20 dB, offered at the cap of 4,
        // keeps its gain when 4 comes back. The lower bound avoids the logarithm of 0: silence
        // becomes -80 dB.
        if (!(builtVolume && volume && std::fabs(*volume - *builtVolume) < 1e-9))
            track["gainDb"] = volume ? roundTo(20 * std::log10(std::max(*volume, 0.0001)), 10) : 0.0;
        const double fadeIn = numberAt(clipIn, "fadeInMs").value_or(0), fadeOut = numberAt(clipIn, "fadeOutMs").value_or(0);
        // The edit has one fade for both ends, so after a change the longer one is stored: 300 and
        // 500 give 500.
        if (!(same("fadeInMs", fadeIn) && same("fadeOutMs", fadeOut))) track["fadeMs"] = std::max(fadeIn, fadeOut);
        if (rateDiffers(clipIn, "playbackRate")) problems.insert("speed changes");
        newTracks.push_back(std::move(track));
    }

    // 7. What changed.
    const bool piecesChanged = !sameJSON(allPieces, oldPieces);
    // Splits the old tracks by whether they were offered. The new tracks are compared with the
    // offered ones, so the withheld ones do not look like deletions.
    json offeredTracks = json::array(), keptTracks = json::array();
    for (size_t i = 0; i < oldTracks.size(); ++i) (offered[i] ? offeredTracks : keptTracks).push_back(oldTracks[i]);
    const bool tracksChanged = !sameJSON(newTracks, offeredTracks);

    // 8. Every slide deleted: nothing is saved.
    if (newPieces.empty() && anyUsable) return {base, false, {"an empty video"}};

    // 9, 10. Graphics and captions.
    json result = base;
    bool motionChanged = false;
    std::set<std::string> placed;
    if (hasMotion) {
        // The pages as they follow from the old edit, given to the graphics merge beside the pages
        // that came back.
        const std::vector<HandEditMotion::Page> opened = piecePages(base, files);
        HandEditMotion::TimeMap timeMap;
        if (piecesChanged)
            timeMap = [before = spans(oldPieces), after = spans(allPieces)](double t) {
                return remapTime(before, after, t);
            };
        HandEditMotion::MotionMerge motion = HandEditMotion::mergeMotion(std::move(result), opened, pages, timeMap);
        result = std::move(motion.edit);
        motionChanged = motion.changed;
        // Ids of blocks the graphics merge has already placed in the new cut. retimeEdit gets them
        // as its `leave` set, so that they are not moved a second time.
        placed = std::move(motion.placedBlocks);
        problems.insert(motion.refusals.begin(), motion.refusals.end());
    }

    // 11. The new cut, and every timed item moved with it.
    if (piecesChanged) {
        result["pieces"] = allPieces;
        // oldPieces still refers to `base`, so replacing the pieces in `result` just above does
        // not disturb the old times needed here.
        retimeEdit(result, oldPieces, allPieces, placed);
    }

    // 12. The new tracks, then the ones the page was not given (automatic, without media) in their order.
    if (tracksChanged) {
        // Taken from `result` and not from `base`, because retimeEdit may have moved the sounds
        // that sit beside the tracks.
        json audioOut = objectAt(result, "audio");
        json tracks = newTracks;
        for (const json& t : keptTracks) tracks.push_back(t);
        audioOut["tracks"] = std::move(tracks);
        result["audio"] = std::move(audioOut);
    }

    return {std::move(result), piecesChanged || tracksChanged || motionChanged,
            std::vector<std::string>(problems.begin(), problems.end())};
}

}  // namespace HandEdit
}  // namespace kestrune
