#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/analysis/SpeechEngine.h"

namespace kestrune {

/// Speech recognition with pocketsphinx and its US English model (acoustic model, pronouncing dictionary
/// and language model). Audio at 16 kHz is decoded utterance by utterance (UtteranceSplitter), fed in
/// small pieces of 16-bit samples, and every word time is counted from the first sample of the whole
/// audio. Pocketsphinx's silence, noise and filler entries ("<s>", "<sil>", "[NOISE]", "++UH++") are
/// left out and alternate-pronunciation marks ("word(2)") removed; words are lower case without
/// punctuation, with the word's posterior probability as confidence. The model is loaded on the first
/// recognise() and kept for the object's life; one object recognises on one thread at a time. What the
/// decoder heard before never changes what it hears next: every utterance starts from the cepstral mean
/// of the whole audio's utterances, measured by a first pass of the decoder's front end, and the acoustic
/// scorer is first run over a fixed fifth of a second of quiet noise; so the words and times of an audio
/// are the same whatever was recognised before it.
class PocketSphinxEngine : public SpeechEngine {
public:
    /// The locale identifier that this engine serves.
    static constexpr const char* servedLocale = "en_US";

    /// The folder of the installed US English model: the acoustic model "en-us", "en-us.lm.bin" and
    /// "cmudict-en-us.dict" inside it.
    static std::filesystem::path defaultModelFolder();

    explicit PocketSphinxEngine(std::filesystem::path modelFolder = defaultModelFolder());
    ~PocketSphinxEngine() override;
    PocketSphinxEngine(const PocketSphinxEngine&) = delete;
    PocketSphinxEngine& operator=(const PocketSphinxEngine&) = delete;

    /// "en_US" for English identifiers without a region or with the region US ("en", "en-US", "en_US",
    /// "en-Latn-US", "en_US.UTF-8", any letter case); none for every other.
    std::optional<std::string> supportedLocale(const std::string& requested) const override;

    double sampleRate() const override { return 16000; }

    /// Throws SpeechEngineError when the audio is not at 16 kHz, the model cannot be loaded, or the
    /// decoder fails.
    std::vector<Word> recognise(const MonoAudio& audio, const std::string& locale) override;
    /// The same, looking at `stop` between pieces of audio.
    std::vector<Word> recogniseUnlessStopped(const MonoAudio& audio, const std::string& locale,
                                             std::stop_token stop) override;

    /// A word of pocketsphinx's output as it belongs in a transcript: none for a silence, noise or filler
    /// entry (enclosed in <>, [] or ++), otherwise the word without a trailing alternate mark "(N)".
    static std::optional<std::string> cleanWord(const std::string& raw);

private:
    struct Decoder;

    std::filesystem::path modelFolder_;
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace kestrune
