#include "KestruneCore/render/VoiceBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/Loudness.h"
#include "KestruneCore/render/SoundLibrary.h"

namespace kestrune {

namespace {

constexpr double rate = VoiceBuilder::sampleRate;
/// Sample positions are held within ±2^53, where every double is a whole number that converts exactly.
constexpr double positionLimit = 9007199254740992.0;

std::int64_t toPosition(double samples) {
    if (std::isnan(samples)) return 0;
    return static_cast<std::int64_t>(std::clamp(samples, -positionLimit, positionLimit));
}

/// The whole part (toward zero) of `seconds` × 48,000.
std::int64_t wholeSamples(double seconds) { return toPosition(std::trunc(seconds * rate)); }
/// `seconds` × 48,000 rounded to the nearest sample, halves away from zero.
std::int64_t roundedSamples(double seconds) { return toPosition(std::round(seconds * rate)); }

/// The part of a clip's sound that the edit uses: the samples from position `first` on. `size()` is where
/// the decoded part ends, which is the end of the sound when it ends before the part asked for.
struct HeardPart {
    std::int64_t first = 0;
    std::vector<float> samples;
    std::int64_t size() const { return first + static_cast<std::int64_t>(samples.size()); }
};

/// The samples of a decoded clip for source times a…b: from the whole part of a × 48,000 (at least 0) up
/// to, not including, the whole part of b × 48,000 (at most the sample count).
std::span<const float> sourceSlice(const HeardPart& decoded, double a, double b) {
    const std::int64_t start = std::max<std::int64_t>(wholeSamples(a), decoded.first);
    const std::int64_t end = std::min<std::int64_t>(wholeSamples(b), decoded.size());
    if (start >= end) return {};
    return std::span<const float>(decoded.samples)
        .subspan(static_cast<std::size_t>(start - decoded.first), static_cast<std::size_t>(end - start));
}

double oneChannel(std::span<const float> samples) {
    const std::span<const float> channels[] = {samples};
    return Loudness::integrated(channels, rate);
}

double twoEqualChannels(std::span<const float> samples) {
    const std::span<const float> channels[] = {samples, samples};
    return Loudness::integrated(channels, rate);
}

/// The gain that brings a measured loudness to `level`, however far that is (the limiter of the final
/// mix holds the peaks that a large gain raises); none when nothing was measurable (silence, or too little
/// sound to measure), which would otherwise be raised by 50 dB or more.
double levellingGain(double level, double measured) {
    if (measured <= Loudness::silence) return 0.0;
    return level - measured;
}

double tenths(double db) { return std::round(db * 10.0) / 10.0; }

float factor(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

/// s · g with a linear fade-in over the first `fade` samples and a fade-out reaching 0 at the last one.
float faded(float s, float g, std::int64_t i, std::int64_t n, std::int64_t fade) {
    float v = s * g;
    if (fade > 0) {
        const double f = static_cast<double>(fade);
        if (i < fade) v *= static_cast<float>(static_cast<double>(i) / f);
        if (i >= n - fade) v *= static_cast<float>(static_cast<double>(n - 1 - i) / f);
    }
    return v;
}

const HeardPart& samplesOf(const std::map<std::string, HeardPart>& decoded, const std::string& clip) {
    static const HeardPart none;
    const auto it = decoded.find(clip);
    return it == decoded.end() ? none : it->second;
}

void checkLength(std::int64_t samples) {
    if (static_cast<double>(samples) > VoiceBuilder::maxSeconds * rate)
        throw RenderError("the edit's audio is too long to mix (more than 6 hours)");
}

}  // namespace

std::set<std::string> VoiceBuilder::audibleClips(const std::set<std::string>& clips) const {
    std::set<std::string> out;
    for (const std::string& id : clips) {
        try {
            if (mediaKind(asset(id)) == MediaKind::photo) continue;
        } catch (const std::exception&) {
            // A clip without media counts as audible; its lookup fails again, with its error, when it is decoded.
        }
        out.insert(id);
    }
    return out;
}

VoiceBuilder::AssetLookup VoiceBuilder::mediaLookup(std::map<std::string, std::filesystem::path> media) {
    return [media = std::move(media)](const std::string& clip) {
        const auto it = media.find(clip);
        if (it == media.end()) throw RenderError("no media for clip " + clip);
        return it->second;
    };
}

std::vector<float> VoiceBuilder::interleavedStereo(std::span<const float> mono) {
    std::vector<float> out(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = mono[i];
    return out;
}

VoiceBuilder::Mix VoiceBuilder::mix() const { return normalised(voice(), doc.audio); }

VoiceBuilder::Voice VoiceBuilder::voice() const {
    const edit::AudioPlan& plan = doc.audio;
    Voice result;

    // The length first, so that an edit too long to hold is refused before anything is decoded.
    std::int64_t total = 0;
    for (const EditDocument::Piece& p : doc.pieces) {
        total += std::max<std::int64_t>(roundedSamples(p.out - p.in), 0);
        checkLength(total);
    }
    const std::int64_t minimum = roundedSamples(doc.duration());
    checkLength(minimum);

    // Clip sets and decoding: the pieces' clips less photos are levelled; the tracks' clips are decoded too.
    std::set<std::string> pieceClips;
    for (const EditDocument::Piece& p : doc.pieces) pieceClips.insert(p.clip);
    const std::set<std::string> levelled = audibleClips(pieceClips);
    std::set<std::string> decoding = levelled;
    for (const EditDocument::AudioTrack& t : plan.tracks) decoding.insert(t.clip);
    double timelineEnd = 0;
    if (doc.pieces.empty()) {
        timelineEnd = std::max(doc.length.value_or(0.0), 0.0);
    } else {
        for (const EditDocument::Piece& p : doc.pieces) timelineEnd += p.out - p.in;
    }
    // Only the part of each clip that the pieces and tracks use is decoded and held: a few seconds of a long
    // recording take the memory of those seconds.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> spans;
    const auto use = [&spans](const std::string& clip, double a, double b) {
        const std::int64_t first = std::max<std::int64_t>(wholeSamples(a), 0);
        const std::int64_t last = wholeSamples(b);
        if (first >= last) return;
        const auto [it, fresh] = spans.try_emplace(clip, first, last);
        if (!fresh) it->second = {std::min(it->second.first, first), std::max(it->second.second, last)};
    };
    for (const EditDocument::Piece& p : doc.pieces)
        if (levelled.contains(p.clip)) use(p.clip, p.in, p.out);
    // A track is held a second past its end, so that its length reads the same as with the whole sound.
    for (const EditDocument::AudioTrack& t : plan.tracks)
        use(t.clip, t.srcIn, t.srcIn + (t.to ? std::min(*t.to, timelineEnd) : timelineEnd) - t.from + 1.0);
    std::map<std::string, HeardPart> decoded;
    for (const std::string& id : decoding) {
        const auto span = spans.find(id);
        // A clip that no piece or track hears is still opened, so that a missing or broken file says so.
        const auto [first, last] = span == spans.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : span->second;
        decoded[id] = HeardPart{first, AudioDecoder::decodeSpan(asset(id), rate, first, last).samples};
    }

    // Levelling: each clip measured over the slices its pieces use, joined in document order.
    for (const std::string& id : levelled) {
        const HeardPart& source = samplesOf(decoded, id);
        std::vector<float> used;
        for (const EditDocument::Piece& p : doc.pieces) {
            if (p.clip != id) continue;
            const std::span<const float> slice = sourceSlice(source, p.in, p.out);
            used.insert(used.end(), slice.begin(), slice.end());
        }
        result.clipGainsDb[id] = tenths(levellingGain(plan.clipLevelLufs, oneChannel(used)));
    }

    // Pieces, faded at both ends, one after another.
    std::vector<float> voice;
    voice.reserve(static_cast<std::size_t>(std::max(total, minimum)));
    const std::int64_t fade = wholeSamples(plan.fadeMs / 1000.0);
    for (const EditDocument::Piece& p : doc.pieces) {
        const std::span<const float> slice = sourceSlice(samplesOf(decoded, p.clip), p.in, p.out);
        const auto levelling = result.clipGainsDb.find(p.clip);
        const float g = factor(p.gainDb.value_or(0.0) + (levelling == result.clipGainsDb.end() ? 0.0 : levelling->second));
        const std::int64_t n = static_cast<std::int64_t>(slice.size());
        const std::int64_t length = std::max<std::int64_t>(roundedSamples(p.out - p.in), 0);
        const std::int64_t kept = std::min(n, length);
        for (std::int64_t i = 0; i < kept; ++i) voice.push_back(faded(slice[static_cast<std::size_t>(i)], g, i, n, fade));
        voice.resize(voice.size() + static_cast<std::size_t>(length - kept), 0.0f);
    }
    if (static_cast<std::int64_t>(voice.size()) < minimum) voice.resize(static_cast<std::size_t>(minimum), 0.0f);
    const auto voiceLength = static_cast<std::int64_t>(voice.size());

    // Audio tracks, added where they fall inside the voice.
    for (const EditDocument::AudioTrack& t : plan.tracks) {
        const HeardPart& source = samplesOf(decoded, t.clip);
        double end = t.to ? *t.to : t.from + static_cast<double>(source.size()) / rate - t.srcIn;
        end = std::min(end, timelineEnd);
        if (!(t.from < end)) continue;
        const std::span<const float> slice = sourceSlice(source, t.srcIn, t.srcIn + end - t.from);
        const double gainDb = levellingGain(plan.clipLevelLufs, oneChannel(slice));
        result.clipGainsDb[trackKeyPrefix + t.clip] = tenths(gainDb);
        const float g = factor(t.gainDb + gainDb);
        const std::int64_t trackFade = std::max<std::int64_t>(wholeSamples(t.fadeMs / 1000.0), 1);
        const std::int64_t n = static_cast<std::int64_t>(slice.size());
        const std::int64_t start = wholeSamples(t.from);
        const std::int64_t first = std::clamp<std::int64_t>(-start, 0, n);
        const std::int64_t last = std::clamp<std::int64_t>(voiceLength - start, 0, n);
        for (std::int64_t i = first; i < last; ++i)
            voice[static_cast<std::size_t>(start + i)] += faded(slice[static_cast<std::size_t>(i)], g, i, n, trackFade);
    }

    // Built-in sounds, their loudest sample on their time; only the library's own names are served.
    for (const EditDocument::Sound& s : plan.sounds) {
        const std::optional<SoundLibrary::Sound> sound = SoundLibrary::sound(s.sound, rate);
        if (!sound) continue;
        const std::int64_t n = static_cast<std::int64_t>(sound->samples.size());
        const float g = factor(s.gainDb);
        const std::int64_t start = roundedSamples(s.at) - static_cast<std::int64_t>(sound->peak);
        const std::int64_t played = s.dur ? std::clamp<std::int64_t>(roundedSamples(*s.dur), 0, n) : n;
        const double fadeMs = s.fadeMs ? *s.fadeMs : (played < n ? cutSoundFadeMs : 0.0);
        const std::int64_t fadeOut = std::min(played, wholeSamples(fadeMs / 1000.0));
        const std::int64_t first = std::clamp<std::int64_t>(-start, 0, played);
        const std::int64_t last = std::clamp<std::int64_t>(voiceLength - start, 0, played);
        for (std::int64_t i = first; i < last; ++i) {
            float v = sound->samples[static_cast<std::size_t>(i)] * g;
            if (fadeOut >= 1 && i >= played - fadeOut)
                v *= static_cast<float>(static_cast<double>(played - i) / static_cast<double>(fadeOut));
            voice[static_cast<std::size_t>(start + i)] += v;
        }
    }

    result.samples = std::move(voice);
    return result;
}

VoiceBuilder::Mix VoiceBuilder::normalised(Voice voice, const EditDocument::AudioPlan& plan) {
    Mix result;
    result.clipGainsDb = std::move(voice.clipGainsDb);
    const std::vector<float>& raw = voice.samples;
    double gain = (plan.targetLufs - stereoAllowance) - oneChannel(raw);
    const float ceiling = static_cast<float>(plan.limiter);
    std::vector<float> scaled(raw.size());
    for (int pass = 0; pass < maxPasses; ++pass) {
        const float g = factor(gain);
        for (std::size_t i = 0; i < raw.size(); ++i) scaled[i] = raw[i] * g;
        Loudness::Limited limited = Loudness::limit(scaled, ceiling, rate, lookaheadMs, releaseMs);
        result.lufs = twoEqualChannels(limited.samples);
        result.limiterTouched = limited.touched;
        result.samples = std::move(limited.samples);
        if (std::fabs(result.lufs - plan.targetLufs) < stopDistance) break;
        gain += plan.targetLufs - result.lufs;
    }
    return result;
}

}  // namespace kestrune
