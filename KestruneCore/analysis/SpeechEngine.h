#pragma once

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "KestruneCore/media/MonoAudio.h"

namespace kestrune {

/// A speech recogniser that the transcriber drives: it names the locale it serves for a requested one and
/// turns one channel of audio at its own sample rate into timed words. The transcriber does the rest (file
/// decoding, offsets, rounding, order), so another recogniser can take this one's place.
class SpeechEngine {
public:
    /// One recognised word: its text as the recogniser spells it, start and end in seconds from the first
    /// sample of the audio, and the recogniser's confidence from 0 to 1 when it gives one.
    struct Word {
        std::string text;
        double start = 0;
        double end = 0;
        std::optional<double> confidence;

        bool operator==(const Word&) const = default;
    };

    virtual ~SpeechEngine() = default;

    /// The identifier of the locale this engine recognises in place of `requested` (a locale identifier
    /// such as "en-US"), or none when it serves no equivalent. Loads nothing.
    virtual std::optional<std::string> supportedLocale(const std::string& requested) const = 0;

    /// The sample rate, in Hz, of the audio that recognise() takes.
    virtual double sampleRate() const = 0;

    /// The words spoken in `audio` (at sampleRate()), in the locale that supportedLocale() returned. No
    /// speech gives no words. Throws SpeechEngineError when the recogniser cannot be loaded or fails.
    virtual std::vector<Word> recognise(const MonoAudio& audio, const std::string& locale) = 0;

    /// recognise(), given up early when `stop` is requested: then SpeechEngineError. An engine that cannot
    /// stop part-way runs to its end.
    virtual std::vector<Word> recogniseUnlessStopped(const MonoAudio& audio, const std::string& locale,
                                                     std::stop_token stop) {
        (void)stop;
        return recognise(audio, locale);
    }
};

/// A recogniser that cannot be loaded (its model is missing or broken) or that fails while recognising.
class SpeechEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kestrune
