#include "KestruneCore/analysis/PocketSphinxEngine.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <malloc.h>
#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include "KestruneCore/analysis/UtteranceSplitter.h"
#include "KestruneCore/media/WorkerThread.h"

#ifndef KESTRUNE_POCKETSPHINX_MODELDIR
#define KESTRUNE_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

namespace kestrune {

namespace {

// Samples handed to the decoder per call: 0.1 s at 16 kHz.
constexpr std::size_t piece = 1600;

// Decoders are set up and freed one at a time: setting one up writes a few process-wide tables of the
// front end (with the same values each time). Each decodes on its own thread without a lock.
std::mutex& decoderMutex() {
    static std::mutex mutex;
    return mutex;
}

// Pocketsphinx logs through one process-wide file that a decoder given a log file would close and replace
// while others write to it: its log is switched off once for the process, before the first decoder, and no
// decoder is given a file.
void silenceLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        err_set_callback(nullptr, nullptr);
        err_set_logfp(nullptr);
    });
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

/// The mean of the cepstra of every utterance's audio, computed by the decoder's own front end; none when
/// the audio gives no frames.
std::optional<std::vector<mfcc_t>> cepstralMean(fe_t* fe, const MonoAudio& audio,
                                                const std::vector<UtteranceSplitter::Utterance>& utterances) {
    const int size = fe_get_output_size(fe);
    if (size <= 0) return std::nullopt;
    std::vector<double> sum(static_cast<std::size_t>(size), 0.0);
    long frames = 0;
    std::vector<mfcc_t> cepstra;
    std::vector<mfcc_t*> rows;
    std::vector<std::int16_t> samples;
    const auto add = [&](int count) {
        for (int f = 0; f < count; ++f)
            for (int c = 0; c < size; ++c) sum[std::size_t(c)] += double(rows[std::size_t(f)][c]);
        frames += count;
    };
    for (const UtteranceSplitter::Utterance& utterance : utterances) {
        fe_start_stream(fe);
        if (fe_start_utt(fe) < 0) return std::nullopt;
        samples.clear();
        for (std::size_t i = utterance.first; i < utterance.end; ++i) samples.push_back(pcm(audio.samples[i]));
        int frameShift = 0, frameSize = 0;
        fe_get_input_size(fe, &frameShift, &frameSize);
        const std::size_t capacity = samples.size() / std::size_t(std::max(1, frameShift)) + 2;
        cepstra.assign(capacity * std::size_t(size), 0);
        rows.resize(capacity);
        for (std::size_t r = 0; r < capacity; ++r) rows[r] = cepstra.data() + r * std::size_t(size);
        const std::int16_t* at = samples.data();
        std::size_t left = samples.size();
        while (left > 0) {
            int32 count = int32(capacity);
            if (fe_process_frames(fe, &at, &left, rows.data(), &count, nullptr) < 0) return std::nullopt;
            if (count <= 0) break;
            add(count);
        }
        int32 last = 0;
        if (fe_end_utt(fe, rows[0], &last) < 0) return std::nullopt;
        add(last);
    }
    if (frames == 0) return std::nullopt;
    std::vector<mfcc_t> mean(static_cast<std::size_t>(size));
    for (int c = 0; c < size; ++c) mean[std::size_t(c)] = mfcc_t(sum[std::size_t(c)] / double(frames));
    return mean;
}

/// A fifth of a second of quiet noise, the same on every call.
const std::vector<std::int16_t>& primingSound() {
    static const std::vector<std::int16_t> sound = [] {
        std::vector<std::int16_t> out(3200);
        std::uint32_t state = 12345;
        for (auto& sample : out) {
            state = state * 1664525u + 1013904223u;
            sample = static_cast<std::int16_t>(static_cast<int>(state >> 24) - 128);
        }
        return out;
    }();
    return sound;
}

/// Sets the decoder's running cepstral mean to `mean` with the weight of a full window, as if it had heard
/// only audio of that mean; without a mean (audio too short for a frame) to the model's initial one.
void startFrom(feat_t* features, const std::optional<std::vector<mfcc_t>>& mean, const std::vector<mfcc_t>& initial) {
    cmn_t* state = features ? features->cmn_struct : nullptr;
    if (!state) return;
    const std::vector<mfcc_t>& from = mean && int(mean->size()) == state->veclen ? *mean : initial;
    if (int(from.size()) != state->veclen) return;
    for (int c = 0; c < state->veclen; ++c) {
        state->cmn_mean[c] = from[std::size_t(c)];
        state->sum[c] = from[std::size_t(c)] * CMN_WIN;
    }
    state->nframe = CMN_WIN;
}

}  // namespace

struct PocketSphinxEngine::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    double frameRate = 100;
    std::vector<mfcc_t> initialMean;  // the model's own starting cepstral mean

    /// The words of one utterance of `audio`, its times from the audio's first sample, decoded from the same
    /// state whatever this decoder decoded before; every utterance starts from the cepstral mean `mean`.
    std::vector<Word> decode(const MonoAudio& audio, const UtteranceSplitter::Utterance& utterance,
                             const std::optional<std::vector<mfcc_t>>& mean, const std::stop_token& stop);

    // Freed with the decoder mutex held.
    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }
};

std::filesystem::path PocketSphinxEngine::defaultModelFolder() {
    return std::filesystem::path(KESTRUNE_POCKETSPHINX_MODELDIR) / "en-us";
}

std::size_t PocketSphinxEngine::defaultThreads() {
    return std::min(static_cast<std::size_t>(usableProcessors()), mostThreads);
}

PocketSphinxEngine::PocketSphinxEngine(std::filesystem::path modelFolder, std::size_t threads)
    : modelFolder_(std::move(modelFolder)), threads_(std::max<std::size_t>(threads, 1)) {}

PocketSphinxEngine::~PocketSphinxEngine() {
    std::lock_guard lock(decoderMutex());
    decoders_.clear();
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
    return recogniseUnlessStopped(audio, locale, {});
}

std::vector<SpeechEngine::Word> PocketSphinxEngine::recogniseUnlessStopped(const MonoAudio& audio,
                                                                           const std::string& locale,
                                                                           std::stop_token stop) {
    if (locale != servedLocale) throw SpeechEngineError("pocketsphinx has no model for the locale " + locale);
    if (audio.sampleRate != sampleRate())
        throw SpeechEngineError("pocketsphinx takes audio at 16000 Hz, not " + (std::ostringstream() << audio.sampleRate).str());

    const std::vector<UtteranceSplitter::Utterance> utterances = UtteranceSplitter::split(audio);
    std::vector<Word> words;
    if (utterances.empty()) return words;

    // The cepstral mean comes from this audio alone, never from what a decoder heard before.
    Decoder& first = decoder(0);
    const std::optional<std::vector<mfcc_t>> mean = cepstralMean(ps_get_fe(first.ps), audio, utterances);

    // The utterances are shared out among the decoders, the longest first so that the last to end is a short
    // one; each is decoded on its own, and the words are put back in time order.
    std::vector<std::size_t> order(utterances.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return utterances[a].end - utterances[a].first > utterances[b].end - utterances[b].first;
    });
    const std::size_t workers = std::min(utterances.size(), threads_);
    std::vector<std::vector<Word>> heard(utterances.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto work = [&](std::size_t worker) {
        try {
            Decoder* own = nullptr;
            try {
                own = &decoder(worker);
            } catch (const SpeechEngineError&) {
                if (worker == 0) throw;
                return;  // a helper that cannot load its model leaves its share to the others
            }
            for (std::size_t k = next++; k < order.size() && !failed; k = next++)
                heard[order[k]] = own->decode(audio, utterances[order[k]], mean, stop);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(workers - 1);
        for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(work, w);
        work(0);
    }
    {
        // The helpers' models go with the audio (each is a large part of the memory an analysis holds), and
        // the memory their threads held is given back to the system rather than kept for threads that are
        // gone; the first decoder stays for the next audio.
        std::lock_guard lock(decoderMutex());
        if (decoders_.size() > 1) {
            decoders_.resize(1);
            malloc_trim(0);
        }
    }
    if (failure) std::rethrow_exception(failure);
    for (std::vector<Word>& part : heard)
        words.insert(words.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    return words;
}

PocketSphinxEngine::Decoder& PocketSphinxEngine::decoder(std::size_t worker) {
    std::lock_guard lock(decoderMutex());
    if (decoders_.size() <= worker) decoders_.resize(worker + 1);
    std::unique_ptr<Decoder>& slot = decoders_[worker];
    if (slot) return *slot;
    const std::filesystem::path acoustic = modelFolder_ / "en-us";
    const std::filesystem::path languageModel = modelFolder_ / "en-us.lm.bin";
    const std::filesystem::path dictionary = modelFolder_ / "cmudict-en-us.dict";
    for (const auto& part : {acoustic, languageModel, dictionary}) {
        std::error_code error;
        if (!std::filesystem::exists(part, error))
            throw SpeechEngineError("the US English speech model is not installed (missing " + part.string() +
                                    ")");
    }
    silenceLog();
    auto made = std::make_unique<Decoder>();
    // Word times come from our own utterance bounds, so pocketsphinx must keep every frame it is given.
    made->config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", languageModel.c_str(), "-dict",
                    dictionary.c_str(), "-remove_silence", "no", "-samprate", "16000", nullptr);
    if (!made->config) throw SpeechEngineError("pocketsphinx refused its settings");
    made->ps = ps_init(made->config);
    if (!made->ps)
        throw SpeechEngineError("pocketsphinx could not load the US English speech model from " +
                                modelFolder_.string());
    const long frameRate = cmd_ln_int32_r(made->config, "-frate");
    if (frameRate > 0) made->frameRate = double(frameRate);
    if (const feat_t* features = ps_get_feat(made->ps); features && features->cmn_struct)
        made->initialMean.assign(features->cmn_struct->cmn_mean,
                                 features->cmn_struct->cmn_mean + features->cmn_struct->veclen);
    slot = std::move(made);
    return *slot;
}

std::vector<SpeechEngine::Word> PocketSphinxEngine::Decoder::decode(
    const MonoAudio& audio, const UtteranceSplitter::Utterance& utterance,
    const std::optional<std::vector<mfcc_t>>& mean, const std::stop_token& stop) {
    feat_t* features = ps_get_feat(ps);
    // The acoustic scorer starts each utterance from the best codewords of the last frames it scored, so an
    // utterance would hear the end of the audio decoded before it: a fixed sound decoded first leaves it the
    // same last frames whatever came before.
    if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0)
        throw SpeechEngineError("pocketsphinx could not start an utterance");
    startFrom(features, std::nullopt, initialMean);
    const std::vector<std::int16_t>& primer = primingSound();
    if (ps_process_raw(ps, primer.data(), primer.size(), FALSE, FALSE) < 0 || ps_end_utt(ps) < 0)
        throw SpeechEngineError("pocketsphinx could not decode the audio");

    // Pocketsphinx counts segment frames from the start of its stream: one stream per utterance keeps them
    // relative to the utterance's first sample.
    if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0)
        throw SpeechEngineError("pocketsphinx could not start an utterance");
    startFrom(features, mean, initialMean);
    std::vector<std::int16_t> samples;
    samples.reserve(piece);
    for (std::size_t at = utterance.first; at < utterance.end; at += piece) {
        if (stop.stop_requested()) {
            ps_end_utt(ps);
            throw SpeechEngineError("the recognition was stopped");
        }
        const std::size_t end = std::min(utterance.end, at + piece);
        samples.clear();
        for (std::size_t i = at; i < end; ++i) samples.push_back(pcm(audio.samples[i]));
        if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE) < 0) {
            ps_end_utt(ps);
            throw SpeechEngineError("pocketsphinx could not decode the audio");
        }
    }
    if (ps_end_utt(ps) < 0) throw SpeechEngineError("pocketsphinx could not finish an utterance");

    std::vector<Word> words;
    logmath_t* logmath = ps_get_logmath(ps);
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
        word.start = start + double(first) / frameRate;
        word.end = start + double(last + 1) / frameRate;
        if (std::isfinite(posterior)) word.confidence = std::clamp(posterior, 0.0, 1.0);
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace kestrune
