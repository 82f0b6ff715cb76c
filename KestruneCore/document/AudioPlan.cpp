/*
 * Converts the audio part of an edit between JSON and structs. Each read fills missing optional
 * values with defaults, and AudioPlan passes its two arrays on to the element types' own read and
 * write. The writers emit keys in alphabetical order, whatever the order of the struct's members,
 * so a new key belongs at its sorted place.
 */
#include "KestruneCore/document/AudioPlan.h"

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune::edit {

using JSONReader::Object;

// An object with only clip "a" gives srcIn 0, from 0, gainDb 0, fadeMs 300 and no to. These
// fallbacks repeat the member initialisers in the header; change both together, or a default-built
// track will differ from one read without those keys.
AudioTrack AudioTrack::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    AudioTrack t;
    t.clip = o.requiredString("clip");
    t.srcIn = o.optionalDouble("srcIn").value_or(0);
    t.from = o.optionalDouble("from").value_or(0);
    t.to = o.optionalDouble("to");
    t.gainDb = o.optionalDouble("gainDb").value_or(0);
    t.fadeMs = o.optionalDouble("fadeMs").value_or(300);
    return t;
}

void AudioTrack::write(JSONWriter& w) const {
    w.beginObject();
    w.field("clip", clip);
    w.field("fadeMs", fadeMs);
    w.field("from", from);
    w.field("gainDb", gainDb);
    w.field("srcIn", srcIn);
    w.optionalField("to", to);
    w.endObject();
}

Sound Sound::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Sound s;
    s.sound = o.requiredString("sound");
    s.at = o.optionalDouble("at").value_or(0);
    s.gainDb = o.optionalDouble("gainDb").value_or(0);
    // dur and fadeMs stay optional instead of taking a number, because absence has its own meaning
    // for each.
    s.dur = o.optionalDouble("dur");
    s.fadeMs = o.optionalDouble("fadeMs");
    return s;
}

void Sound::write(JSONWriter& w) const {
    w.beginObject();
    w.field("at", at);
    w.optionalField("dur", dur);
    w.optionalField("fadeMs", fadeMs);
    w.field("gainDb", gainDb);
    w.field("sound", sound);
    w.endObject();
}

AudioPlan AudioPlan::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    AudioPlan p;
    // These four fallbacks also mirror the struct's initialisers and must stay equal to them.
    p.targetLufs = o.optionalDouble("targetLufs").value_or(-14);
    p.clipLevelLufs = o.optionalDouble("clipLevelLufs").value_or(-20);
    p.fadeMs = o.optionalDouble("fadeMs").value_or(12);
    p.limiter = o.optionalDouble("limiter").value_or(0.76);
    p.tracks = o.arrayOr("tracks", JSONReader::record<AudioTrack>);
    p.sounds = o.arrayOr("sounds", JSONReader::record<Sound>);
    return p;
}

void AudioPlan::write(JSONWriter& w) const {
    w.beginObject();
    w.field("clipLevelLufs", clipLevelLufs);
    w.field("fadeMs", fadeMs);
    w.field("limiter", limiter);
    w.records("sounds", sounds);
    w.field("targetLufs", targetLufs);
    w.records("tracks", tracks);
    w.endObject();
}

}  // namespace kestrune::edit
