/*
 * Turns an audio file into a transcript by driving a speech engine. The locale is settled first,
 * then the file is decoded at the engine's rate, recognised, and the raw words are passed to
 * transcript(), which cleans, shifts and orders them. The shorter overloads fill in a stop token
 * or an engine and forward to the full one.
 */
#include "KestruneCore/analysis/Transcriber.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/analysis/PocketSphinxEngine.h"
#include "KestruneCore/document/WhiteSpace.h"
#include "KestruneCore/media/AudioDecoder.h"

namespace kestrune::Transcriber {

namespace {

// For example 1.23456 becomes 1234.56, then 1235, then 1.235.
double roundMillis(double seconds) { return std::round(seconds * 1000) / 1000; }

}  // namespace

Failure::Failure(Kind kind, std::string locale, const std::string& message)
    : std::runtime_error(message), kind_(kind), locale_(std::move(locale)) {}

Failure Failure::unsupportedLocale(const std::string& locale) {
    return Failure(Kind::unsupportedLocale, locale,
                   "On-device speech recognition for " + locale +
                       " isn't available here (no speech model for it is installed on this computer).");
}

Transcript transcript(const std::vector<SpeechEngine::Word>& words, const std::string& locale, double offset) {
    Transcript result;
    result.engine = engineName;
    result.locale = locale;
    for (const SpeechEngine::Word& word : words) {
        const std::string_view text = WhiteSpace::trim(word.text);
        if (text.empty()) continue;
        Word w;
        w.w = std::string(text);
        w.a = roundMillis(word.start + offset);
        w.b = roundMillis(word.end + offset);
        // conf stays unset when the engine gives no confidence, so that differs from a confidence
        // of 0.
        if (word.confidence) w.conf = static_cast<float>(*word.confidence);
        result.words.push_back(std::move(w));
    }
    // Sorts on the rounded starts: 1.0001 and 1.0004 both become 1.0 and keep the engine's order.
    std::stable_sort(result.words.begin(), result.words.end(), [](const Word& x, const Word& y) { return x.a < y.a; });
    return result;
}

Transcript transcribe(const std::filesystem::path& file, const std::string& locale, double offset, SpeechEngine& engine) {
    // An empty stop token can never be asked to stop, so this runs to the end.
    return transcribe(file, locale, offset, engine, {});
}

Transcript transcribe(const std::filesystem::path& file, const std::string& locale, double offset, SpeechEngine& engine,
                      std::stop_token stop) {
    const std::optional<std::string> supported = engine.supportedLocale(locale);
    if (!supported) throw Failure::unsupportedLocale(locale);
    // A NaN offset would make every start NaN, which the sort cannot order.
    if (!std::isfinite(offset)) throw std::invalid_argument("the transcript offset must be a finite number of seconds");
    const MonoAudio audio = AudioDecoder::decode(file, engine.sampleRate());
    // Recognition and the transcript both use the engine's own locale identifier, not the
    // requested one.
    return transcript(engine.recogniseUnlessStopped(audio, *supported, stop), *supported, offset);
}

Transcript transcribe(const std::filesystem::path& file, const std::string& locale, double offset) {
    PocketSphinxEngine engine;
    return transcribe(file, locale, offset, engine);
}

}  // namespace kestrune::Transcriber
