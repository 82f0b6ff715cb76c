#pragma once

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "KestruneCore/analysis/SpeechEngine.h"
#include "KestruneCore/document/ProjectAnalysis.h"

namespace kestrune::Transcriber {

/// The engine name that every transcript records.
inline constexpr const char* engineName = "SpeechTranscriber";

/// A transcription that cannot be served: no recogniser for the requested locale.
class Failure : public std::runtime_error {
public:
    enum class Kind { unsupportedLocale };

    /// No recogniser for `locale` (the requested identifier).
    static Failure unsupportedLocale(const std::string& locale);

    Kind kind() const noexcept { return kind_; }
    /// The identifier of the locale that was asked for.
    const std::string& locale() const noexcept { return locale_; }

private:
    Failure(Kind kind, std::string locale, const std::string& message);

    Kind kind_;
    std::string locale_;
};

/// The words spoken in the audio file `file`, recognised by `engine` in the locale it serves for
/// `locale`, with `offset` seconds added to every time (0 for a whole file; the start of a stretch so
/// that the words land on the caller's timeline). The transcript records the engine name "SpeechTranscriber",
/// the engine's locale and the words in ascending start order.
/// Throws Failure::unsupportedLocale before reading anything when the engine serves no equivalent locale;
/// std::invalid_argument for an offset that is not a finite number; MediaError when the file cannot be
/// read or decoded (or is beyond MediaLimits); SpeechEngineError when the recogniser fails.
Transcript transcribe(const std::filesystem::path& file, const std::string& locale, double offset, SpeechEngine& engine);
/// The same, given up when `stop` is requested (SpeechEngineError from an engine that can stop part-way).
Transcript transcribe(const std::filesystem::path& file, const std::string& locale, double offset, SpeechEngine& engine,
                      std::stop_token stop);

/// transcribe() with a fresh pocketsphinx recogniser of the installed en-US model.
Transcript transcribe(const std::filesystem::path& file, const std::string& locale, double offset = 0);

/// The transcript of words that an engine recognised: each word's text without white space and line
/// breaks at its ends (a word left empty is dropped), its start and end plus `offset` rounded to the
/// millisecond (halves away from zero), its confidence in single precision; the words sorted by start,
/// words with equal starts in the engine's order.
Transcript transcript(const std::vector<SpeechEngine::Word>& words, const std::string& locale, double offset);

}  // namespace kestrune::Transcriber
