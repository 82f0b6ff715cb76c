#include "KestruneCore/analysis/PocketSphinxEngine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <sstream>

#include <pocketsphinx.h>

#include "KestruneCore/analysis/UtteranceSplitter.h"

#ifndef KESTRUNE_POCKETSPHINX_MODELDIR
#define KESTRUNE_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

namespace kestrune {

namespace {

// Samples handed to the decoder per call: 0.1 s at 16 kHz.
constexpr std::size_t piece = 1600;

// Pocketsphinx keeps its log file in a process-wide variable that every decoder set-up closes and
// replaces while other decoders may be writing to it: decoders are set up, run and freed one at a time.
std::mutex& decoderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool enclosed(const std::string& word, const std::string& open, const std::string& close) {
    return word.size() >= open.size() + close.size() && word.compare(0, open.size(), open) == 0 &&
           word.compare(word.size() - close.size(), close.size(), close) == 0;
}

std::int16_t pcm(float x) {
    if (!(x == x)) return 0;  // not a number
    const float scaled = std::round(x * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

struct PocketSphinxEngine::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    double frameRate = 100;

    // Freed with the decoder mutex held.
    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }
};

std::filesystem::path PocketSphinxEngine::defaultModelFolder() {
    return std::filesystem::path(KESTRUNE_POCKETSPHINX_MODELDIR) / "en-us";
}

PocketSphinxEngine::PocketSphinxEngine(std::filesystem::path modelFolder) : modelFolder_(std::move(modelFolder)) {}

PocketSphinxEngine::~PocketSphinxEngine() {
    std::lock_guard lock(decoderMutex());
    decoder_.reset();
}

std::optional<std::string> PocketSphinxEngine::supportedLocale(const std::string& requested) const {
    std::string id = lower(requested.substr(0, requested.find_first_of(".@")));
    std::replace(id.begin(), id.end(), '_', '-');
    if (id == "en" || id == "en-us" || id == "en-latn" || id == "en-latn-us") return std::string(servedLocale);
    return std::nullopt;
}

std::optional<std::string> PocketSphinxEngine::cleanWord(const std::string& raw) {
    if (raw.empty() || enclosed(raw, "<", ">") || enclosed(raw, "[", "]") || enclosed(raw, "++", "++")) return std::nullopt;
    std::string word = raw;
    if (word.back() == ')') {
        const std::size_t open = word.rfind('(');
        if (open != std::string::npos && open > 0 && open + 2 < word.size() &&
            std::all_of(word.begin() + long(open) + 1, word.end() - 1, [](unsigned char c) { return std::isdigit(c); }))
            word.erase(open);
    }
    if (word.empty()) return std::nullopt;
    return word;
}

std::vector<SpeechEngine::Word> PocketSphinxEngine::recognise(const MonoAudio& audio, const std::string& locale) {
    if (locale != servedLocale) throw SpeechEngineError("pocketsphinx has no model for the locale " + locale);
    if (audio.sampleRate != sampleRate())
        throw SpeechEngineError("pocketsphinx takes audio at 16000 Hz, not " + (std::ostringstream() << audio.sampleRate).str());

    const std::vector<UtteranceSplitter::Utterance> utterances = UtteranceSplitter::split(audio);
    std::vector<Word> words;
    if (utterances.empty()) return words;

    std::unique_lock lock(decoderMutex());
    if (!decoder_) {
        const std::filesystem::path acoustic = modelFolder_ / "en-us";
        const std::filesystem::path languageModel = modelFolder_ / "en-us.lm.bin";
        const std::filesystem::path dictionary = modelFolder_ / "cmudict-en-us.dict";
        for (const auto& part : {acoustic, languageModel, dictionary}) {
            std::error_code error;
            if (!std::filesystem::exists(part, error))
                throw SpeechEngineError("the US English speech model is not installed (missing " + part.string() + ")");
        }
        auto made = std::make_unique<Decoder>();
        // Word times come from our own utterance bounds, so pocketsphinx must keep every frame it is given.
        made->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", languageModel.c_str(),
                                   "-dict", dictionary.c_str(), "-logfn", "/dev/null", "-remove_silence", "no",
                                   "-samprate", "16000", nullptr);
        if (!made->config) throw SpeechEngineError("pocketsphinx refused its settings");
        made->ps = ps_init(made->config);
        if (!made->ps) throw SpeechEngineError("pocketsphinx could not load the US English speech model from " + modelFolder_.string());
        const long frameRate = cmd_ln_int32_r(made->config, "-frate");
        if (frameRate > 0) made->frameRate = double(frameRate);
        decoder_ = std::move(made);
    }

    ps_decoder_t* ps = decoder_->ps;
    logmath_t* logmath = ps_get_logmath(ps);
    std::vector<std::int16_t> samples;
    samples.reserve(piece);
    for (const UtteranceSplitter::Utterance& utterance : utterances) {
        // Pocketsphinx counts segment frames from the start of its stream: one stream per utterance keeps
        // them relative to the utterance's first sample.
        if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0)
            throw SpeechEngineError("pocketsphinx could not start an utterance");
        for (std::size_t at = utterance.first; at < utterance.end; at += piece) {
            const std::size_t end = std::min(utterance.end, at + piece);
            samples.clear();
            for (std::size_t i = at; i < end; ++i) samples.push_back(pcm(audio.samples[i]));
            if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE) < 0) {
                ps_end_utt(ps);
                throw SpeechEngineError("pocketsphinx could not decode the audio");
            }
        }
        if (ps_end_utt(ps) < 0) throw SpeechEngineError("pocketsphinx could not finish an utterance");

        const double start = double(utterance.first) / audio.sampleRate;
        for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
            const char* raw = ps_seg_word(seg);
            const std::optional<std::string> text = cleanWord(raw ? raw : "");
            if (!text) continue;
            int first = 0;
            int last = 0;
            ps_seg_frames(seg, &first, &last);
            int32 acoustic = 0;
            int32 language = 0;
            int32 backoff = 0;
            const double posterior = logmath_exp(logmath, ps_seg_prob(seg, &acoustic, &language, &backoff));
            Word word;
            word.text = *text;
            word.start = start + double(first) / decoder_->frameRate;
            word.end = start + double(last + 1) / decoder_->frameRate;
            if (std::isfinite(posterior)) word.confidence = std::clamp(posterior, 0.0, 1.0);
            words.push_back(std::move(word));
        }
    }
    return words;
}

}  // namespace kestrune
