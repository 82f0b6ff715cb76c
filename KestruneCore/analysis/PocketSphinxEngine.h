#pragma once

#include <cstddef>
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
/// punctuation, with the word's posterior probability as confidence. The utterances are decoded side by
/// side by up to `threads` decoders of their own, the longest first; the first decoder is loaded on the
/// first recognise() and kept for the object's life, the others are loaded for an audio of several
/// utterances and freed with it. One object recognises one audio at a time. What a decoder heard before never
/// changes what it hears next: every utterance starts from the cepstral mean of the whole audio's utterances,
/// measured by a first pass of the front end, and the acoustic scorer is first run over a fixed fifth of a
/// second of quiet noise before each utterance; so the words and times of an audio are the same whatever
/// was recognised before it and however many threads share it out.
class PocketSphinxEngine : public SpeechEngine {
public:
    /// The locale identifier that this engine serves.
    static constexpr const char* servedLocale = "en_US";

    /// The folder of the installed US English model: the acoustic model "en-us", "en-us.lm.bin" and
    /// "cmudict-en-us.dict" inside it.
    static std::filesystem::path defaultModelFolder();

    /// Most decoders an engine runs side by side (each holds its own copy of the model, about 90 MB).
    static constexpr std::size_t mostThreads = 3;
    /// The decoders side by side here: the processors the process may run on, at least 1, at most
    /// mostThreads.
    static std::size_t defaultThreads();

    explicit PocketSphinxEngine(std::filesystem::path modelFolder = defaultModelFolder(),
                                std::size_t threads = defaultThreads());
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

    /// The decoder of worker `worker`, loaded on its first use.
    Decoder& decoder(std::size_t worker);

    std::filesystem::path modelFolder_;
    std::size_t threads_;
    std::vector<std::unique_ptr<Decoder>> decoders_;
};

}  // namespace kestrune
