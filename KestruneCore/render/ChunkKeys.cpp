#include "KestruneCore/render/ChunkKeys.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/TransitionWindow.h"

namespace kestrune::ChunkedRender {

namespace {

/// Shortest decimal spelling that reads back as the same double, with at least one digit after the point.
std::string shortest(double x) {
    if (!std::isfinite(x)) return std::isnan(x) ? "nan" : (x > 0 ? "inf" : "-inf");
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string out(buf, res.ptr);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string printed(const char* format, double a) {
    char buf[400];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

std::string fixed4(double x) { return printed("%.4f", x); }

/// A whole number from floor(x), spelled without a fraction whatever its size.
std::string floorSpelled(double x) { return std::isfinite(x) ? printed("%.0f", std::floor(x)) : shortest(x); }

/// A free text as a JSON string, so that no text can pass for the separators around it.
std::string jsonString(std::string_view text) {
    JSONWriter w;
    w.string(text);
    return w.take();
}

template <class R>
std::string encoded(const R& record) {
    try {
        JSONWriter w;
        record.write(w);
        return w.take();
    } catch (const std::exception&) {
        return {};
    }
}

bool covers(double from, double to, double t) { return from <= t && t < to; }

double frameRate(const EditDocument& doc) { return static_cast<double>(doc.format.fps); }

const EditDocument::Freeze* freezeAt(const EditDocument& doc, double t) {
    for (const EditDocument::Freeze& f : doc.freezes)
        if (covers(f.from, f.to, t)) return &f;
    return nullptr;
}

bool inCutout(const EditDocument& doc, double t) {
    return std::any_of(doc.cutouts.begin(), doc.cutouts.end(),
                       [t](const EditDocument::Span& s) { return covers(s.from, s.to, t); });
}

/// The `rotate` of a clip's entry; 0 without one.
std::int64_t rotation(const EditDocument& doc, const std::string& clip) {
    const auto it = doc.clips.find(clip);
    return it != doc.clips.end() && it->second.rotate ? *it->second.rotate : 0;
}

/// A source picture: clip "#" N "|" crop "|r" rotation, with N the source time in frames of 30000/1001 s.
std::string spelled(const EditDocument& doc, const TimelineLookups::Source& source) {
    const double fps = frameRate(doc);
    std::string out = source.clip + "#" + floorSpelled((source.time + 0.5 / fps) * 30000.0 / 1001.0) + "|";
    if (source.crop) {
        const EditDocument::Rect& c = *source.crop;
        out += shortest(c.x) + "," + shortest(c.y) + "," + shortest(c.w) + "," + shortest(c.h);
    } else {
        out += "c";
    }
    return out + "|r" + std::to_string(rotation(doc, source.clip));
}

/// The main source part of a frame key without the freeze case: "src:" and the source spelled out.
std::string sourcePart(const TimelineLookups& lookups, double t) {
    const auto source = lookups.mainSource(t);
    return source ? "src:" + spelled(lookups.document(), *source) : std::string();
}

/// Every picture the frame reads, as TimelineLookups::reads gives them: the freeze (its record, the time
/// into it and the rotation of its still's clip) or the main source, then the cards, the piece inside a
/// layer frame and the layer frames' grounds.
std::string picturesPart(const TimelineLookups& lookups, double t) {
    using Use = TimelineLookups::Read::Use;
    const EditDocument& doc = lookups.document();
    std::string out;
    for (const TimelineLookups::Read& read : lookups.reads(t)) {
        switch (read.use) {
            case Use::freeze: {
                const EditDocument::Freeze& f = doc.freezes[read.index];
                out += "fz:" + json(f) + "@" + fixed4(t - f.from);
                if (f.still.clip) out += "|r" + std::to_string(rotation(doc, *f.still.clip));
                break;
            }
            case Use::main:
                out += "src:" + spelled(doc, read.source);
                break;
            case Use::card:
                out += "|card" + std::to_string(read.index) + ":" + spelled(doc, read.source);
                break;
            case Use::speaker:
                out += "|speaker:" + spelled(doc, read.source);
                break;
            case Use::ground:
                out += "|ground" + std::to_string(read.index) + ":" + read.source.clip + "|r" +
                       std::to_string(rotation(doc, read.source.clip));
                break;
        }
    }
    return out;
}

std::string lookKeyAt(const TimelineLookups& lookups, double t, bool withOutgoing);

/// The picture a cut transition blends from: what shows one frame before its cut, as the source and look
/// of that time; "none" when that time is before the start or under a freeze (no picture is blended).
std::string outgoingPart(const TimelineLookups& lookups, const EditDocument::Transition& transition) {
    const EditDocument& doc = lookups.document();
    const double before = transition.at - 1.0 / frameRate(doc);
    if (!(before >= 0) || freezeAt(doc, before)) return "<none";
    return "<" + sourcePart(lookups, before) + "~" + lookKeyAt(lookups, before, false);
}

std::string lookKeyAt(const TimelineLookups& lookups, double t, bool withOutgoing) {
    const EditDocument& doc = lookups.document();
    std::string out = fixed4(t);
    if (doc.grade) out += json(*doc.grade);
    for (const EditDocument::Move& m : doc.moves)
        if (covers(m.from, m.to, t)) out += json(m);
    for (const EditDocument::Transition& tr : doc.transitions) {
        const TransitionWindow window = TransitionWindow::of(tr);
        if (!window.covers(t)) continue;
        out += json(tr);
        if (window.cut && withOutgoing) out += outgoingPart(lookups, tr);
    }
    for (const EditDocument::Effect& e : doc.effects)
        if (covers(e.from, e.to, t)) out += json(e);
    for (const EditDocument::Frame& f : doc.frames)
        if (covers(f.from, f.to, t)) out += json(f);
    for (const TimelineLookups::ActiveBRoll& b : lookups.activeBRolls(t))
        out += json(b.broll) + "@" + fixed4(t + b.broll.srcIn - b.broll.from);
    if (const auto g = lookups.grade(t)) out += json(*g);
    return out;
}

/// The clips whose media files frame time t shows, and the picture files its freeze names.
void collectFiles(const TimelineLookups& lookups, double t, std::set<std::string>& clips,
                  std::set<std::string>& files) {
    const EditDocument& doc = lookups.document();
    for (const TimelineLookups::Read& read : lookups.reads(t)) {
        if (!read.source.clip.empty()) clips.insert(read.source.clip);
        if (read.use == TimelineLookups::Read::Use::freeze)
            if (const auto& file = doc.freezes[read.index].still.file) files.insert(*file);
    }
    for (const EditDocument::Transition& tr : doc.transitions) {
        const TransitionWindow window = TransitionWindow::of(tr);
        if (!window.cut || !window.covers(t)) continue;
        const double before = tr.at - 1.0 / frameRate(doc);
        if (before >= 0 && !freezeAt(doc, before))
            if (const auto source = lookups.mainSource(before)) clips.insert(source->clip);
    }
}

/// The stamps of the named files: each name, "=" and its stamp, or "?" when it has none.
std::string stamps(const std::set<std::string>& names, const std::map<std::string, MediaStamp>& known) {
    std::string out;
    for (const std::string& name : names) {
        out += jsonString(name) + "=";
        if (const auto it = known.find(name); it != known.end())
            out += std::to_string(it->second.size) + ":" + std::to_string(it->second.modified);
        else
            out += "?";
        out += ";";
    }
    return out;
}

}  // namespace

std::string json(const EditDocument::Grade& record) { return encoded(record); }
std::string json(const EditDocument::Move& record) { return encoded(record); }
std::string json(const EditDocument::Transition& record) { return encoded(record); }
std::string json(const EditDocument::Effect& record) { return encoded(record); }
std::string json(const EditDocument::Frame& record) { return encoded(record); }
std::string json(const EditDocument::BRoll& record) { return encoded(record); }
std::string json(const EditDocument::Freeze& record) { return encoded(record); }
std::string json(const EditDocument::TextBlock& record) { return encoded(record); }

std::string settingsPrefix(const EditDocument& doc, const KeySettings& settings) {
    std::string out = std::to_string(doc.format.width) + "x" + std::to_string(doc.format.height) + "@" +
                      std::to_string(doc.format.fps) + "|k" + shortest(settings.scale) + "|b" +
                      std::to_string(settings.bitrate) + "|v3|e" + jsonString(settings.encoder);
    // The background fills whatever a picture leaves uncovered.
    out += doc.background ? "|bg" + jsonString(*doc.background) : std::string("|bg-");
    return out;
}

std::string lookKey(const TimelineLookups& lookups, double t) { return lookKeyAt(lookups, t, true); }

std::string frameKey(const TimelineLookups& lookups, std::int64_t frame, std::string_view graphics) {
    const EditDocument& doc = lookups.document();
    const double t = static_cast<double>(frame) / frameRate(doc);
    std::string out = picturesPart(lookups, t);
    for (const EditDocument::TextBlock& text : doc.texts) {
        const double start = text.from + text.delay.value_or(0.0);
        if (!(start <= t && t < text.to)) continue;
        const double p = std::min((t - start) / 0.3, 1.0);
        const double e = 1.0 - (1.0 - p) * (1.0 - p) * (1.0 - p);
        const double fade = t <= text.to - 0.12 ? 1.0 : std::max((text.to - t) / 0.12, 0.0);
        char state[800];
        std::snprintf(state, sizeof state, "%.3f,%.2f", e * fade, (1.0 - e) * 28.0);
        out += "|tx:" + json(text) + "@" + state;
    }
    const bool cut = inCutout(doc, t);
    if (lookups.needsLook() || cut) {
        out += "|look:" + lookKey(lookups, t);
        if (cut) out += "|cut";
    }
    out += "|g:";
    out += graphics;
    return out;
}

std::string keyText(const TimelineLookups& lookups, const Chunk& chunk, const KeySettings& settings,
                    const std::function<std::string(std::int64_t)>& graphicsKey) {
    const EditDocument& doc = lookups.document();
    std::string frames;
    std::set<std::string> clips, files;
    for (std::int64_t f = chunk.start; f < chunk.end; ++f) {
        if (f > chunk.start) frames += '\n';
        frames += frameKey(lookups, f, graphicsKey ? graphicsKey(f) : std::string());
        collectFiles(lookups, static_cast<double>(f) / frameRate(doc), clips, files);
    }
    // A media or picture file replaced under the same name shows other pictures: its stamp is part of the
    // version.
    std::string text = settingsPrefix(doc, settings) + "|m" + stamps(clips, settings.media);
    if (!files.empty()) text += "|f" + stamps(files, settings.stillFiles);
    return text + frames;
}

std::string hashKey(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 12)
        throw RenderError("SHA-256 is not available");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 12; ++i) out += hex[digest[i] >> 4], out += hex[digest[i] & 15];
    return out;
}

std::string voiceKeyText(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media,
                         const std::map<std::string, MediaStamp>& stamps) {
    // The mix's own version and the audio file's format: another mix or encoding misses.
    std::string out = "voice|v1|aac48000x2@192000|d";
    out += shortest(doc.duration());
    out += "|p";
    std::set<std::string> clips;
    for (const EditDocument::Piece& p : doc.pieces) {
        for (const std::string& part : {jsonString(p.clip), shortest(p.in), shortest(p.out),
                                        p.gainDb ? shortest(*p.gainDb) : std::string("-")}) {
            out += part;
            out += ',';
        }
        out += ';';
        clips.insert(p.clip);
    }
    for (const EditDocument::AudioTrack& t : doc.audio.tracks) clips.insert(t.clip);
    out += "|a";
    out += encoded(doc.audio);
    out += "|m";
    // A clip's file name decides whether it is a photo (without sound); its stamp, whether its sound changed.
    for (const std::string& clip : clips) {
        out += jsonString(clip);
        out += '=';
        const auto file = media.find(clip);
        out += file == media.end() ? std::string("-") : jsonString(file->second.string());
        out += ':';
        if (const auto it = stamps.find(clip); it != stamps.end()) {
            out += std::to_string(it->second.size);
            out += ':';
            out += std::to_string(it->second.modified);
        } else {
            out += '?';
        }
        out += ';';
    }
    return out;
}

std::string voiceKey(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media,
                     const std::map<std::string, MediaStamp>& stamps) {
    return hashKey(voiceKeyText(doc, media, stamps));
}

std::string chunkKey(const TimelineLookups& lookups, const Chunk& chunk, const KeySettings& settings,
                     const std::function<std::string(std::int64_t)>& graphicsKey) {
    return hashKey(keyText(lookups, chunk, settings, graphicsKey));
}

}  // namespace kestrune::ChunkedRender
