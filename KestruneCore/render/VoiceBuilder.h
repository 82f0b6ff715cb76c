#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune {

/// The sound of an edit: every clip's audio under the cut pieces, levelled to the plan's clip level and
/// faded at the piece edges, the audio tracks and built-in sounds laid on top, and the whole brought to the
/// plan's target loudness (measured as the two equal channels the movie carries) through the peak limiter.
/// All of it at 48 kHz, one channel, single precision. The render loop, the chunked render's voice track and
/// listening all mix through here, so they hear the same thing.
struct VoiceBuilder {
    /// The media file of a clip id; throws (for example RenderError "no media for clip <id>") when there is none.
    using AssetLookup = std::function<std::filesystem::path(const std::string& clip)>;

    /// The finished mix.
    struct Mix {
        std::vector<float> samples;             // mono, 48 kHz, the whole timeline
        double lufs = -70.0;                    // integrated loudness of samples given as two equal channels
        double limiterTouched = 0.0;            // the last pass's share of 20 ms blocks the limiter held down by over 1 dB
        std::map<std::string, double> clipGainsDb;  // levelling gain, 0.1 dB, per clip id and per "track:" + clip id
    };

    static constexpr double sampleRate = 48000.0;
    /// Raising a measured mono mix by this many LU gives its measurement as two equal channels.
    static constexpr double stereoAllowance = 3.01;
    static constexpr int maxPasses = 3;
    static constexpr double stopDistance = 0.2;
    static constexpr double lookaheadMs = 1.0;
    static constexpr double releaseMs = 60.0;
    /// The fade-out of a sound cut short by its `dur` when it names no fade of its own.
    static constexpr double cutSoundFadeMs = 40.0;
    /// The longest timeline mixed (6 hours); a longer edit is refused rather than allocated.
    static constexpr double maxSeconds = 6 * 3600.0;
    static constexpr const char* trackKeyPrefix = "track:";

    EditDocument doc;
    AssetLookup asset;

    /// The mix before its loudness is set: pieces, tracks and sounds added up, and the levelling gains.
    struct Voice {
        std::vector<float> samples;
        std::map<std::string, double> clipGainsDb;
    };

    /// Mixes the whole edit: voice() brought to the plan's loudness by normalised(). Throws the first failure
    /// of an asset lookup or a clip decode (MediaError), and RenderError for a timeline longer than
    /// maxSeconds; returns nothing partial. A sound whose name is not in the built-in library is left out.
    Mix mix() const;

    /// The pieces (levelled, faded), tracks and sounds added up over the timeline, before normalisation.
    /// Throws as mix() does.
    Voice voice() const;

    /// The voice scaled towards `plan`'s target loudness and limited at its ceiling, in at most three passes
    /// of gain, limiter and a measurement as two equal channels, stopping once within 0.2 LU.
    static Mix normalised(Voice voice, const EditDocument::AudioPlan& plan);

    /// The ids of `clips` that may carry sound: every id but those whose media file is a photo by its
    /// extension. An id whose lookup throws is kept (its error comes when it is decoded).
    std::set<std::string> audibleClips(const std::set<std::string>& clips) const;

    /// The lookup of a media map: the clip's file, or RenderError "no media for clip " followed by the id.
    static AssetLookup mediaLookup(std::map<std::string, std::filesystem::path> media);

    /// Mono samples as interleaved stereo frames (left, right, left, ...), each sample on both channels.
    static std::vector<float> interleavedStereo(std::span<const float> mono);
};

}  // namespace kestrune
