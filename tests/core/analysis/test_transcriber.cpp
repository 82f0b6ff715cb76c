/*
 * Tests the path from an audio file to a transcript in two layers. A scripted engine first pins
 * down the rules that don't depend on recognition: locale and offset checks come before decoding,
 * then words are trimmed, shifted, rounded and sorted. The pocketsphinx engine is then run on
 * speech synthesised with espeak-ng, where the checks allow for misheard words but hold times to
 * the known layout of the audio. Those tests share one folder of generated files, and also compare
 * engines with each other for repeatability across clips and thread counts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "KestruneCore/analysis/PocketSphinxEngine.h"
#include "KestruneCore/analysis/Transcriber.h"
#include "KestruneCore/analysis/UtteranceSplitter.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/MediaError.h"
#include "tests/support/core/MediaFixtures.h"

extern char** environ;

using kestrune::PocketSphinxEngine;
using kestrune::SpeechEngine;
using kestrune::Transcript;
namespace Transcriber = kestrune::Transcriber;

namespace {

// A scripted recogniser: serves one locale and answers with fixed words; counts its calls.
class FakeEngine : public SpeechEngine {
public:
    // Setting this to nullopt makes the engine refuse whatever locale it is asked for; otherwise
    // the requested identifier is ignored.
    std::optional<std::string> served = "en_US";
    std::vector<Word> words;
    int recognised = 0;
    // Stays at −1 until recognise() runs, a value no real clip can have.
    double lastDuration = -1;

    std::optional<std::string> supportedLocale(const std::string&) const override { return served; }
    double sampleRate() const override { return 16000; }
    std::vector<Word> recognise(const kestrune::MonoAudio& audio, const std::string&) override {
        ++recognised;
        lastDuration = audio.duration();
        return words;
    }
};

std::vector<std::string> split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// How many of `expected` appear among the transcript's words (each expected word counted once).
std::size_t found(const Transcript& t, const std::vector<std::string>& expected) {
    // A multiset keeps repeats, so a word expected twice has to be heard twice to score two hits.
    std::multiset<std::string> heard;
    for (const auto& w : t.words) heard.insert(w.w);
    std::size_t hits = 0;
    for (const auto& e : expected) {
        auto at = heard.find(e);
        if (at == heard.end()) continue;
        // Erasing through the iterator removes one copy; erasing by value would remove every equal
        // word and undercount repeats.
        heard.erase(at);
        ++hits;
    }
    return hits;
}

}  // namespace

// The rules that turn an engine's words into a transcript, independent of any recogniser.

TEST(Transcriber, WordTimesGetTheOffsetAndAreRoundedToTheMillisecond) {
    struct Case {
        double start, end, offset, a, b;
    };
    // The offset is added before rounding: 0.1234 + 12.5 = 12.6234, which becomes 12.623. In the
    // second row 0.0625 s is exactly 62.5 ms in binary, so it tests the half case without
    // representation error. The last row shows that a negative offset may push a time below zero
    // without clamping.
    const Case cases[] = {
        {0.1234, 0.5, 12.5, 12.623, 13.0},
        {0.0625, 0.0625, 0, 0.063, 0.063},     // halves away from zero
        {0.0005, 1.2344999, 0, 0.001, 1.234},
        {0.25, 0.75, -0.5, -0.25, 0.25},
    };
    for (const Case& c : cases) {
        const Transcript t = Transcriber::transcript({{"word", c.start, c.end, std::nullopt}}, "en_US", c.offset);
        ASSERT_EQ(t.words.size(), 1u);
        EXPECT_DOUBLE_EQ(t.words[0].a, c.a) << c.start << " + " << c.offset;
        EXPECT_DOUBLE_EQ(t.words[0].b, c.b) << c.end << " + " << c.offset;
    }
}

TEST(Transcriber, WordsAreTrimmedSortedAndKeepTheirConfidence) {
    // "world" and "again" share the start 0.6, so their order in the result depends on a stable
    // sort. The two blank entries must vanish rather than become empty words.
    const std::vector<SpeechEngine::Word> words = {
        {" world\n", 0.6, 0.9, 0.25},
        {"  \t\n", 0.2, 0.3, 0.9},      // white space only: dropped
        {"", 0.3, 0.4, std::nullopt},  // empty: dropped
        {"Hello,", 0.1, 0.5, std::nullopt},
        {"again", 0.6, 1.0, 1.0 / 3.0},  // same start as "world": stays after it
    };
    const Transcript t = Transcriber::transcript(words, "en_US", 0);
    // The engine label is fixed: transcript() is given words, a locale and an offset, but no
    // engine.
    EXPECT_EQ(t.engine, "SpeechTranscriber");
    EXPECT_EQ(t.locale, "en_US");
    ASSERT_EQ(t.words.size(), 3u);
    EXPECT_EQ(t.words[0], (kestrune::Word{"Hello,", 0.1, 0.5, std::nullopt}));
    EXPECT_EQ(t.words[1], (kestrune::Word{"world", 0.6, 0.9, 0.25f}));
    EXPECT_EQ(t.words[2], (kestrune::Word{"again", 0.6, 1.0, float(1.0 / 3.0)}));
}

TEST(Transcriber, UsesTheEngineLocaleAndDecodesTheFileAtTheEngineRate) {
    kestrune::testing::MediaFixtures media;
    FakeEngine engine;
    // The words are listed out of order so that the result also shows the sorting; the 2 s offset
    // then moves "first" from 0.1 to 2.1.
    engine.words = {{"later", 0.5, 0.7, std::nullopt}, {"first", 0.1, 0.3, 0.5}};
    const Transcript t = Transcriber::transcribe(media.pcmWAV(), "en-US", 2.0, engine);
    EXPECT_EQ(engine.recognised, 1);
    EXPECT_NEAR(engine.lastDuration, 1.0, 0.01);
    // The request was for "en-US"; the transcript carries the identifier that the engine returned.
    EXPECT_EQ(t.locale, "en_US");
    ASSERT_EQ(t.words.size(), 2u);
    EXPECT_EQ(t.words[0].w, "first");
    EXPECT_DOUBLE_EQ(t.words[0].a, 2.1);
    EXPECT_EQ(t.words[1].w, "later");
}

TEST(Transcriber, AnUnsupportedLocaleFailsBeforeTheFileIsRead) {
    FakeEngine engine;
    engine.served = std::nullopt;
    try {
        // The path doesn't exist, so reading the file before checking the locale would end in a
        // MediaError, as the last test here shows, and not in the Failure caught below.
        Transcriber::transcribe("/nonexistent/speech.wav", "fr-FR", 0, engine);
        FAIL() << "no failure";
    } catch (const Transcriber::Failure& failure) {
        EXPECT_EQ(failure.kind(), Transcriber::Failure::Kind::unsupportedLocale);
        // The failure names the locale as the caller wrote it, since the engine had none to offer.
        EXPECT_EQ(failure.locale(), "fr-FR");
        EXPECT_STREQ(failure.what(),
                     "On-device speech recognition for fr-FR isn't available here (no speech model for it is "
                     "installed on this computer).");
    }
    EXPECT_EQ(engine.recognised, 0);

    // The pocketsphinx engine refuses other languages the same way, without loading its model.
    EXPECT_THROW(Transcriber::transcribe("/nonexistent/speech.wav", "de-DE"), Transcriber::Failure);
}

TEST(Transcriber, AnOffsetThatIsNotANumberIsRefusedBeforeTheFileIsRead) {
    FakeEngine engine;
    // A NaN offset would turn every word time into NaN, and an infinite one would lose the times
    // altogether, so both are refused up front. The missing path again proves that the check comes
    // before decoding.
    EXPECT_THROW(Transcriber::transcribe("/nonexistent/speech.wav", "en-US", std::nan(""), engine), std::invalid_argument);
    EXPECT_THROW(Transcriber::transcribe("/nonexistent/speech.wav", "en-US", INFINITY, engine), std::invalid_argument);
    EXPECT_EQ(engine.recognised, 0);
}

// The pocketsphinx engine.

TEST(PocketSphinxEngine, ServesUSEnglishOnly) {
    const PocketSphinxEngine engine;
    // Case, the separator, a script subtag and an encoding or modifier suffix make no difference,
    // and a bare "en" counts as US English.
    for (const char* id : {"en-US", "en_US", "en-us", "EN_us", "en", "en_US.UTF-8", "en-Latn-US", "en_US@posix"})
        EXPECT_EQ(engine.supportedLocale(id), std::optional<std::string>("en_US")) << id;
    // "english" and "en-USA" rule out matching by prefix, and "es-US" shows that the region alone
    // is not enough.
    for (const char* id : {"en-GB", "en_AU", "fr-FR", "de", "", "english", "en-USA", "es-US"})
        EXPECT_EQ(engine.supportedLocale(id), std::nullopt) << id;
}

TEST(PocketSphinxEngine, FillersAndAlternateMarksAreStripped) {
    // Three rules are covered: fully bracketed or plus-marked tokens are fillers and give nothing;
    // a trailing number in parentheses is cut off; anything else is left as it is. "(2)" has no
    // word before the mark, and "word()" and "a(b)" hold no number, so they pass through
    // unchanged.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"<s>", std::nullopt},       {"</s>", std::nullopt},      {"<sil>", std::nullopt},
        {"[NOISE]", std::nullopt},   {"[SPEECH]", std::nullopt},  {"++UH++", std::nullopt},
        {"", std::nullopt},          {"the(2)", "the"},          {"to(3)", "to"},
        {"don't(12)", "don't"},      {"hello", "hello"},         {"'cause", "'cause"},
        {"(2)", "(2)"},              {"word()", "word()"},       {"a(b)", "a(b)"},
    };
    for (const auto& [raw, clean] : cases) EXPECT_EQ(PocketSphinxEngine::cleanWord(raw), clean) << raw;
}

TEST(PocketSphinxEngine, AMissingModelFailsClearly) {
    // Constructed outside the try block: a bad model folder must not be reported until recognise()
    // is called.
    PocketSphinxEngine engine("/nonexistent/model");
    kestrune::MonoAudio audio{16000, std::vector<float>(16000, 0.0f)};
    // The tone runs from 0.25 to 0.75 s with silence around it, which the utterance splitter takes
    // for speech. Pure silence would give no utterance to recognise.
    for (std::size_t i = 4000; i < 12000; ++i) audio.samples[i] = 0.3f * float(std::sin(double(i) * 0.2));
    try {
        engine.recognise(audio, "en_US");
        FAIL() << "no failure";
    } catch (const kestrune::SpeechEngineError& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr("speech model is not installed"));
    }
    EXPECT_THROW(engine.recognise(kestrune::MonoAudio{8000, {}}, "en_US"), kestrune::SpeechEngineError);
}

// Real recognition of speech made with espeak-ng.

class PocketSphinxSpeech : public testing::Test {
protected:
    // One fixture serves the whole suite, so files made by one test can be reused by the next and
    // are released together at the end.
    static void SetUpTestSuite() { media_ = new kestrune::testing::MediaFixtures(); }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    static std::filesystem::path speak(const std::string& name, const std::string& text) {
        const auto file = media_->folder() / name;
        // An existing file is returned without speaking again, so a name must stay tied to one
        // text across the suite. Reusing it with other words would quietly return the old
        // recording.
        if (!std::filesystem::exists(file) &&
            !kestrune::testing::runQuietly({"espeak-ng", "-v", "en-us+klatt", "-s", "140", "-w", file.string(), text}))
            throw std::runtime_error("espeak-ng could not speak: " + text);
        return file;
    }

    static kestrune::testing::MediaFixtures* media_;
};

kestrune::testing::MediaFixtures* PocketSphinxSpeech::media_ = nullptr;

TEST_F(PocketSphinxSpeech, FindsSpokenWordsWithIncreasingTimesInsideTheAudio) {
    const std::string first = "my name is john and i live in a small house";
    const std::string second = "one two three four five six seven";
    const auto a = speak("first.wav", first);
    const auto b = speak("second.wav", second);
    // Half a second of silence, the first sentence, a second of silence, the second sentence.
    const auto file = media_->make(
        "two-sentences.wav",
        {"-f", "lavfi", "-t", "0.5", "-i", "anullsrc=r=16000:cl=mono", "-i", a.string(), "-f", "lavfi", "-t", "1", "-i",
         "anullsrc=r=16000:cl=mono", "-i", b.string(), "-filter_complex",
         "[1]aresample=16000[s1];[3]aresample=16000[s2];[0][s1][2][s2]concat=n=4:v=0:a=1", "-ac", "1", "-c:a",
         "pcm_s16le"});
    // The length of synthetic speech isn't known in advance, so it is measured to place the second
    // sentence. A first sentence of 3 s would put secondStart at 0.5 + 3 + 1 = 4.5 s.
    const double firstLength = kestrune::AudioDecoder::decode(a, 16000).duration();
    const double duration = kestrune::AudioDecoder::decode(file, 16000).duration();
    const double firstStart = 0.5;
    const double secondStart = firstStart + firstLength + 1.0;

    const Transcript t = Transcriber::transcribe(file, "en-US");
    EXPECT_EQ(t.engine, "SpeechTranscriber");
    EXPECT_EQ(t.locale, "en_US");
    std::vector<std::string> heard;
    for (const auto& w : t.words) heard.push_back(w.w);
    const std::string said = testing::PrintToString(heard);
    RecordProperty("words", t.text());

    // Synthetic speech is not recognised perfectly: a good share of the words must be there.
    const auto firstWords = split(first);
    const auto secondWords = split(second);
    // Multiplying before dividing keeps the integer share: 11 words need 66 / 10 = 6 hits, and the
    // 7 words of the second sentence need 4.
    EXPECT_GE(found(t, firstWords), firstWords.size() * 6 / 10) << said;
    EXPECT_GE(found(t, secondWords), secondWords.size() * 6 / 10) << said;

    double previous = -1;
    for (const auto& w : t.words) {
        EXPECT_GE(w.a, previous) << said;
        EXPECT_GT(w.b, w.a) << w.w;
        EXPECT_LT(w.b - w.a, 1.5) << w.w;
        EXPECT_GE(w.a, firstStart - 0.1) << w.w << " starts inside the leading silence";
        EXPECT_LE(w.b, duration + 0.001) << w.w;
        // Fails for a word lying wholly within the pause; one that merely reaches into it from
        // either sentence is allowed.
        EXPECT_FALSE(w.a > firstStart + firstLength + 0.1 && w.b < secondStart - 0.1) << w.w << " inside the pause";
        // Must be an ASSERT, because the next two lines dereference the optional.
        ASSERT_TRUE(w.conf.has_value()) << w.w;
        EXPECT_GE(*w.conf, 0.0f);
        EXPECT_LE(*w.conf, 1.0f);
        // Fillers and alternate-pronunciation marks never reach the transcript.
        EXPECT_EQ(w.w.find_first_of("<>[]()+"), std::string::npos) << w.w;
        previous = w.a;
    }
    // The words of each sentence land on its own stretch of the audio.
    for (const auto& w : t.words) {
        // Restricted to words that belong to the second sentence alone, since a shared or misheard
        // word would not reveal which stretch it came from.
        if (std::find(secondWords.begin(), secondWords.end(), w.w) != secondWords.end() &&
            std::find(firstWords.begin(), firstWords.end(), w.w) == firstWords.end()) {
            EXPECT_GE(w.a, secondStart - 0.2) << w.w;
        }
    }
    // The first word starts with the speech, the last ends before the audio does.
    ASSERT_FALSE(t.words.empty());
    EXPECT_NEAR(t.words.front().a, firstStart, 0.3);
    EXPECT_GT(t.words.back().b, secondStart + 0.5);
}

TEST_F(PocketSphinxSpeech, AClipGivesTheSameWordsAndTimesWhateverWasHeardBefore) {
    // Different voices and levels move the decoder's running cepstral mean: a decoder that carried it from
    // one clip to the next would hear the first clip differently the second time.
    const auto clip = [&](const std::string& name, const std::vector<std::string>& voice, const std::string& text) {
        // Works like speak(), with the voice options as a parameter and the decoded samples as the
        // result. Each name must likewise stay with one voice and text.
        const auto file = media_->folder() / name;
        std::vector<std::string> argv = {"espeak-ng"};
        argv.insert(argv.end(), voice.begin(), voice.end());
        argv.insert(argv.end(), {"-w", file.string(), text});
        if (!std::filesystem::exists(file) && !kestrune::testing::runQuietly(argv))
            throw std::runtime_error("espeak-ng could not speak: " + text);
        return kestrune::AudioDecoder::decode(file, 16000);
    };
    const auto first = clip("same-first.wav", {"-v", "en-us", "-s", "140"}, "we are going to the market to buy some bread");
    const kestrune::MonoAudio others[] = {
        clip("same-other-1.wav", {"-v", "en-us+f3", "-s", "170", "-a", "60"}, "she sold her old car and bought a new bike"),
        clip("same-other-2.wav", {"-v", "en-gb", "-s", "120", "-p", "20"}, "the weather today is cold and windy with some rain"),
    };

    PocketSphinxEngine fresh;
    const auto alone = fresh.recognise(first, "en_US");
    // Without this, the comparisons below could pass with every result empty.
    ASSERT_FALSE(alone.empty());
    PocketSphinxEngine engine;
    EXPECT_EQ(engine.recognise(first, "en_US"), alone);
    // The results are dropped: these calls matter for the state they might leave in the engine.
    for (const auto& other : others) engine.recognise(other, "en_US");
    EXPECT_EQ(engine.recognise(first, "en_US"), alone) << "heard differently after other clips";
    EXPECT_EQ(fresh.recognise(first, "en_US"), alone) << "heard differently the second time";
}

TEST_F(PocketSphinxSpeech, TheUtterancesSharedOutAmongThreadsGiveTheWordsOfOneThread) {
    // Three sentences apart from each other by a second of silence are three utterances of different lengths.
    const auto a = speak("threads-1.wav", "the quick brown fox jumps over the lazy dog");
    const auto b = speak("threads-2.wav", "please call me back");
    const auto c = speak("threads-3.wav", "we are going to the market to buy some bread and cheese");
    const auto file = media_->make(
        "three-sentences.wav",
        {"-i", a.string(), "-f", "lavfi", "-t", "1", "-i", "anullsrc=r=16000:cl=mono", "-i", b.string(), "-f", "lavfi",
         "-t", "1", "-i", "anullsrc=r=16000:cl=mono", "-i", c.string(), "-filter_complex",
         "[0]aresample=16000[s0];[2]aresample=16000[s2];[4]aresample=16000[s4];[s0][1][s2][3][s4]concat=n=5:v=0:a=1",
         "-ac", "1", "-c:a", "pcm_s16le"});
    const kestrune::MonoAudio audio = kestrune::AudioDecoder::decode(file, 16000);
    // Confirms the premise: with a single utterance there would be nothing to share out among
    // threads.
    ASSERT_EQ(kestrune::UtteranceSplitter::split(audio).size(), 3u);

    PocketSphinxEngine one(PocketSphinxEngine::defaultModelFolder(), 1);
    const auto alone = one.recognise(audio, "en_US");
    // A floor on the 25 spoken words, so that the threaded runs are compared with a substantial
    // result.
    ASSERT_GE(alone.size(), 10u);
    // Two threads are fewer than the three utterances, so one must take more than one; three allow
    // one each. Either way the words must come back in the order of the audio.
    for (const std::size_t threads : {2, 3}) {
        PocketSphinxEngine shared(PocketSphinxEngine::defaultModelFolder(), threads);
        EXPECT_EQ(shared.recognise(audio, "en_US"), alone) << threads << " threads";
        // The helpers' decoders are loaded again for the next audio.
        EXPECT_EQ(shared.recognise(audio, "en_US"), alone) << threads << " threads, the second time";
    }
}

TEST_F(PocketSphinxSpeech, SilenceGivesNoWords) {
    const auto file = media_->make("silence.wav", {"-f", "lavfi", "-t", "2", "-i", "anullsrc=r=16000:cl=mono", "-c:a",
                                                   "pcm_s16le"});
    // Finding no words is a normal result, not a failure: the transcript still carries its engine
    // and locale, and the offset has nothing to shift.
    const Transcript t = Transcriber::transcribe(file, "en-US", 3.0);
    EXPECT_EQ(t.engine, "SpeechTranscriber");
    EXPECT_EQ(t.locale, "en_US");
    EXPECT_TRUE(t.words.empty()) << t.text();
}

TEST_F(PocketSphinxSpeech, AMissingOrBrokenFileFailsWithAClearError) {
    // Three ways to fail: no file, a file that isn't audio, and a file without content.
    const std::filesystem::path files[] = {media_->folder() / "missing.wav", media_->randomBytes(), media_->emptyFile()};
    for (const auto& file : files) {
        try {
            Transcriber::transcribe(file, "en-US");
            // ADD_FAILURE lets the loop go on to the remaining files, where FAIL would leave the
            // test at the first one.
            ADD_FAILURE() << file << " gave a transcript";
        } catch (const kestrune::MediaError& error) {
            EXPECT_EQ(error.file(), file);
            EXPECT_THAT(error.what(), testing::HasSubstr(file.filename().string()));
        }
    }
}
