#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/JSONPath.h"

namespace kestrune {

class JSONWriter;

namespace edit {

/// An audio track laid under the video: a recording, music or the sound of a video clip. Read leniently:
/// only `clip` is required, every other key takes its default when missing or null.
struct AudioTrack {
    std::string clip;
    double srcIn = 0;                 // seconds in the clip where playback starts
    double from = 0;                  // output time where the track starts
    std::optional<double> to;         // output time where it stops; absent: where the clip's sound ends
    double gainDb = 0;
    double fadeMs = 300;              // linear fade in and out at both ends

    static AudioTrack read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const AudioTrack&) const = default;
};

/// A sound of the built-in sound library placed on the timeline. Only `sound` is required.
struct Sound {
    std::string sound;
    double at = 0;                    // output time where the sound starts
    double gainDb = 0;
    std::optional<double> dur;        // seconds to play; absent: the whole sound
    std::optional<double> fadeMs;     // fade-out at the end; absent: 40 ms when `dur` cuts short, else none

    static Sound read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Sound&) const = default;
};

/// The sound of a video: loudness targets, the fade at piece edges, the limiter ceiling, tracks and sounds.
/// Every key is optional and takes its default; all six are always written.
struct AudioPlan {
    double targetLufs = -14;          // integrated loudness of the finished mix
    double clipLevelLufs = -20;       // level every clip and track is brought to before its gain
    double fadeMs = 12;               // fade at both ends of every piece's audio
    double limiter = 0.76;            // peak limiter ceiling, linear amplitude
    std::vector<AudioTrack> tracks;
    std::vector<Sound> sounds;

    static AudioPlan read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const AudioPlan&) const = default;
};

}  // namespace edit

}  // namespace kestrune
