// Speech recognised by pocketsphinx on espeak-ng's voices: sentences spoken by several voices at two
// speeds, each clip transcribed by a fresh engine and again by one engine that has already heard all the
// clips. Prints, per clip, the words right (the longest run of the sentence's words found in order) both
// ways and whether the two transcripts differ; then the totals.
//
// Usage: bench_speech [folder]   (the spoken clips are made there and kept; without an argument they are
// made in a temporary folder and removed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "KestruneCore/analysis/PocketSphinxEngine.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "bench/analysis/BenchProcess.h"

using namespace kestrune;

namespace {

const std::vector<std::string> sentences = {
    "the quick brown fox jumps over the lazy dog",
    "please call me back when you get home tonight",
    "we are going to the market to buy some bread",
    "my name is john and i live in a small house",
    "the weather today is cold and windy with some rain",
    "she sold her old car and bought a new bike",
};

const std::vector<std::string> voices = {"en-us", "en-us+klatt", "en-us+f3", "en-gb"};
const std::vector<std::string> speeds = {"140", "170"};

std::vector<std::string> split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The length of the longest common subsequence of the two word lists.
std::size_t inOrder(const std::vector<std::string>& said, const std::vector<SpeechEngine::Word>& heard) {
    std::vector<std::size_t> row(heard.size() + 1, 0), next(heard.size() + 1, 0);
    for (const auto& s : said) {
        for (std::size_t j = 0; j < heard.size(); ++j)
            next[j + 1] = s == heard[j].text ? row[j] + 1 : std::max(next[j], row[j + 1]);
        std::swap(row, next);
    }
    return row.back();
}

struct Clip {
    std::string label;
    std::vector<std::string> said;
    MonoAudio audio;
};

}  // namespace

int main(int argc, char** argv) {
    const bool keep = argc > 1;
    const std::filesystem::path folder =
        keep ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "bench_speech";
    std::filesystem::create_directories(folder);

    std::vector<Clip> clips;
    for (const auto& voice : voices)
        for (const auto& speed : speeds)
            for (std::size_t s = 0; s < sentences.size(); ++s) {
                const std::string label = voice + " " + speed + " #" + std::to_string(s + 1);
                const auto file = folder / (voice + "-" + speed + "-" + std::to_string(s + 1) + ".wav");
                if (!std::filesystem::exists(file) &&
                    !bench::run({"espeak-ng", "-v", voice, "-s", speed, "-w", file.string(), sentences[s]})) {
                    std::fprintf(stderr, "espeak-ng could not speak (%s)\n", label.c_str());
                    return 1;
                }
                clips.push_back({label, split(sentences[s]), AudioDecoder::decode(file, 16000)});
            }

    std::size_t total = 0, freshRight = 0, afterRight = 0, differ = 0;
    std::vector<std::vector<SpeechEngine::Word>> fresh;
    const auto start = std::chrono::steady_clock::now();
    for (const Clip& clip : clips) {
        PocketSphinxEngine engine;
        fresh.push_back(engine.recognise(clip.audio, PocketSphinxEngine::servedLocale));
    }
    const double freshSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PocketSphinxEngine shared;
    for (const Clip& clip : clips) shared.recognise(clip.audio, PocketSphinxEngine::servedLocale);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto after = shared.recognise(clips[i].audio, PocketSphinxEngine::servedLocale);
        const std::size_t a = inOrder(clips[i].said, fresh[i]), b = inOrder(clips[i].said, after);
        const bool same = after == fresh[i];
        total += clips[i].said.size();
        freshRight += a;
        afterRight += b;
        differ += same ? 0 : 1;
        std::printf("  %-20s fresh %2zu/%zu, after the others %2zu/%zu%s\n", clips[i].label.c_str(), a,
                    clips[i].said.size(), b, clips[i].said.size(), same ? "" : "  (transcripts differ)");
    }
    std::printf("words right, fresh engine:        %zu of %zu (%.1f %%)\n", freshRight, total,
                100.0 * freshRight / total);
    std::printf("words right, after the others:    %zu of %zu (%.1f %%)\n", afterRight, total,
                100.0 * afterRight / total);
    std::printf("clips whose transcript differs:   %zu of %zu\n", differ, clips.size());
    std::printf("seconds per clip, fresh engine:   %.2f\n", freshSeconds / clips.size());
    if (!keep) std::filesystem::remove_all(folder);
    return 0;
}
