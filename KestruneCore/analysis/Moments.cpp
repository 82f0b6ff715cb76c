/*
 * Divides a clip into moments, stretches in which the visible content stays alike, and describes
 * each one. scan samples frames at the scanTimes, sample turns each upright and collects its words
 * and face count, and group walks the samples in time order and cuts wherever a neighbour differs
 * enough or the moment grows too long. Each run of samples goes to summarize, which picks the best
 * frame and merges the findings. Sharpness is scored against the sharpest sample of the whole
 * clip, so grouping can begin only when all samples are there. A photo takes the sampling step
 * alone and skips the grouping.
 */
#include "KestruneCore/analysis/Moments.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/LabelReader.h"
#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaLimits.h"

namespace kestrune {

using Moments::Sample;

namespace {

constexpr double firstTime = 0.25;      // seconds: the first sample, for clips of half a second or more
constexpr double endMargin = 0.05;      // seconds before the clip's end that sampling stops
constexpr double mostSamples = 400;     // the step grows so that a clip gets about this many
constexpr double frameTolerance = 0.1;  // seconds around each time
constexpr int frameSize = 960;          // pixels, both sides at most
constexpr double lineConfidence = 0.5;  // a recognised line counts above this
// A picture with fewer words than this counts as having no text.
constexpr std::size_t regionsForText = 2;
// Two samples differ when the share of labels they have in common falls below this.
constexpr double labelSimilarity = 0.4;
constexpr double longestMoment = 4;     // seconds from a moment's first sample
constexpr double scorePerWord = 0.03;
// Keeps the divisor above zero when every sample has a sharpness of 0, a value that summarize
// would reject.
constexpr double leastNormaliser = 0.000001;
constexpr std::size_t mostLabels = 6;
constexpr std::size_t mostWords = 24;

bool keepsCharacter(UChar32 c) { return c == '%' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

bool isMark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Covers all Unicode number categories, so a fraction sign such as ½ counts as well as 0 to 9.
bool isDigit(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

// Splits a recognised line at every character that is not a letter, a digit or a percent sign; a
// combining mark belongs to the character before it. Pieces of more than two characters, or holding a
// digit, are appended to `out`.
void appendWords(const std::string& text, std::vector<std::string>& out) {
    std::string word;
    std::size_t characters = 0;
    bool digit = false;
    const auto finish = [&] {
        // "the" passes by length and "50" by its digit, while "of" is dropped.
        if (!word.empty() && (characters > 2 || digit)) out.push_back(word);
        word.clear();
        characters = 0;
        digit = false;
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Advances i past one code point and gives a negative value for malformed UTF-8, which
        // then acts as a separator like a space.
        U8_NEXT(bytes, i, length, c);
        const bool mark = c >= 0 && isMark(c);
        // A mark is taken only after a character has begun the word, so a stray mark at the start
        // is not carried into it.
        if (c >= 0 && (keepsCharacter(c) || (mark && !word.empty()))) {
            word.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
            if (!mark) ++characters;
            digit = digit || isDigit(c);
        } else {
            finish();
        }
    }
    // The last word has no separator after it and would be lost without this call.
    finish();
}

std::string upperCased(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool labelsDiffer(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Without this case two empty sets would score 0 of 1 and be taken for different.
    if (a.empty() && b.empty()) return false;
    const std::set<std::string> left(a.begin(), a.end());
    const std::set<std::string> right(b.begin(), b.end());
    std::size_t common = 0;
    for (const std::string& label : left) common += right.count(label);
    const std::size_t all = left.size() + right.size() - common;
    // Common labels are divided by all distinct ones. {a, b, c} and {b, c, d} share 2 of 4, or
    // 0.5, and count as alike; {a, b} and {b, c} share 1 of 3 and differ. An empty set against a
    // filled one scores 0 and differs.
    return static_cast<double>(common) / static_cast<double>(std::max<std::size_t>(all, 1)) < labelSimilarity;
}

bool startsMoment(const Sample& last, const Sample& next, const Sample& first) {
    if (labelsDiffer(last.labels, next.labels)) return true;
    if (last.words.empty() != next.words.empty()) return true;
    if ((last.faces > 0) != (next.faces > 0)) return true;
    return next.t - first.t >= longestMoment;
}

// Zero is allowed here, unlike in scanTimes, because the step only widens a moment's ends and is
// not used to advance.
void requireStep(double step) {
    if (!std::isfinite(step) || step < 0) throw std::invalid_argument("the moments' step must be 0 or more seconds");
}

}  // namespace

std::vector<double> Moments::scanTimes(double duration, double step) {
    if (!std::isfinite(duration) || duration < 0 || duration > MediaLimits::maxDurationSeconds)
        throw std::invalid_argument("the clip's duration must be 0 to 6 hours");
    if (!std::isfinite(step) || step <= 0) throw std::invalid_argument("the sampling step must be more than 0 seconds");
    // Clips under half a second start at their middle: 0.3 s is sampled from 0.15 up to 0.25. A
    // duration of 0 still gives one sample at 0, since the end is held at 0.01 or more.
    const double start = std::min(firstTime, duration * 0.5);
    const double end = std::max(duration - endMargin, 0.01);
    std::vector<double> times;
    // Very short clips can have their start past their end: 0.08 s gives 0.04 and 0.03, hence no
    // samples.
    if (start >= end) return times;
    // An hour sampled at 1 s would need 3600 frames; the step is raised to about 9 s instead.
    const double effective = std::max(step, (end - start) / mostSamples);
    for (std::size_t i = 0;; ++i) {
        const double t = start + static_cast<double>(i) * effective;
        if (t >= end) break;
        times.push_back(t);
    }
    return times;
}

std::vector<std::string> Moments::words(const std::vector<TextEngine::Line>& lines) {
    std::vector<std::string> out;
    for (const TextEngine::Line& line : lines) {
        // Written as a negation so that a confidence that is not a number is skipped too.
        if (!line.reading || !(line.reading->confidence > lineConfidence)) continue;
        std::string text;
        // Glyphs are joined without a separator, so words part only at characters that the glyphs
        // themselves hold. Each line is split on its own, and no word runs across two lines.
        for (const TextEngine::Glyph& glyph : line.reading->glyphs) text += glyph.text;
        appendWords(text, out);
    }
    return out;
}

Sample Moments::sample(const Bitmap& image, double t, int rotation, const PictureEngines& engines) {
    Sample s;
    s.t = t;
    // The score comes from the picture as delivered, before turning.
    s.sharp = Frames::sharpness(image);
    if (image.empty()) return s;
    const Bitmap upright = turnedUpright(image, rotation);
    // Either engine may be absent; its findings then stay empty, just as when it fails, and the
    // other one still runs.
    if (engines.text) {
        try {
            const std::vector<TextEngine::Line> lines = engines.text->lines(upright);
            // The recogniser's findings are both the text regions and their reading: its words, however
            // poorly read, tell whether there is text enough to read.
            if (LabelReader::words(lines, upright.width, upright.height).size() >= regionsForText)
                s.words = words(lines);
        } catch (const TextEngineError&) {
            s.words.clear();  // a failed recognition reads as a frame without text
        }
    }
    if (engines.faces) {
        try {
            s.faces = static_cast<std::int64_t>(engines.faces->faces(upright, FaceDetector::Search::upright).size());
        } catch (const FaceDetectorError&) {
            s.faces = 0;
        }
    }
    return s;
}

Sample Moments::sample(const Bitmap& image, double t, int rotation) {
    return sample(image, t, rotation, PictureEngines::standard());
}

Moment Moments::summarize(std::span<const Sample> samples, double maxSharpness, double step) {
    if (samples.empty()) throw std::invalid_argument("a moment needs at least one sample");
    if (!std::isfinite(maxSharpness) || maxSharpness <= 0)
        throw std::invalid_argument("the sharpness normaliser must be more than 0");
    requireStep(step);

    // Text can outweigh sharpness: at a maximum of 100, a sample with sharpness 50 and 10 words
    // scores 0.5 + 0.3 = 0.8 and beats a wordless one with sharpness 75.
    const auto score = [&](const Sample& s) {
        return s.sharp / maxSharpness + scorePerWord * static_cast<double>(s.words.size());
    };
    const Sample* best = &samples.front();
    double bestScore = score(*best);
    for (const Sample& s : samples.subspan(1)) {
        const double value = score(s);
        // The strict comparison lets the earliest sample win a tie.
        if (value > bestScore) {
            best = &s;
            bestScore = value;
        }
    }

    Moment moment;
    // Each sample stands for half a step to either side, so samples at 2 and 3 s with step 1 span
    // 1.5 to 3.5 and adjoin the next moment without a gap. The start is held at 0 or later.
    moment.a = std::max(0.0, samples.front().t - step / 2);
    moment.b = samples.back().t + step / 2;
    moment.best = best->t;

    // Labels by how often they were seen; equal counts keep the order of first appearance.
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const Sample& s : samples)
        for (const std::string& label : s.labels) {
            // A linear search over a vector keeps the order of first appearance, which the stable
            // sort below relies on for equal counts.
            auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == label; });
            if (found == counts.end())
                counts.emplace_back(label, 1);
            else
                ++found->second;
        }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    for (std::size_t i = 0; i < counts.size() && i < mostLabels; ++i) moment.labels.push_back(counts[i].first);

    std::set<std::string> seen;
    for (const Sample& s : samples) {
        for (const std::string& word : s.words) {
            if (moment.text.size() >= mostWords) break;
            // Upper case serves only as the key for finding repeats; the spelling seen first is
            // kept, so "Sale" followed by "SALE" gives "Sale".
            if (seen.insert(upperCased(word)).second) moment.text.push_back(word);
        }
    }

    // The highest count in one sample is used, as a sum would count the same face again in every
    // frame.
    for (const Sample& s : samples) moment.faces = std::max(moment.faces, s.faces);
    moment.sharpness = std::round(best->sharp / maxSharpness * 100) / 100;
    return moment;
}

std::vector<Moment> Moments::group(const std::vector<Sample>& samples, double step) {
    requireStep(step);
    std::vector<Moment> moments;
    if (samples.empty()) return moments;
    double normaliser = leastNormaliser;
    // One normaliser for all samples makes the sharpness of different moments comparable.
    for (const Sample& s : samples) normaliser = std::max(normaliser, s.sharp);

    const std::span<const Sample> all(samples);
    std::size_t first = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // The sample that triggers the cut is left out of the closing moment and becomes the first
        // of the next, so every sample falls into exactly one.
        if (!startsMoment(samples[i - 1], samples[i], samples[first])) continue;
        moments.push_back(summarize(all.subspan(first, i - first), normaliser, step));
        first = i;
    }
    // The last run has no later sample to close it; as the list is not empty, the run holds at
    // least one.
    moments.push_back(summarize(all.subspan(first), normaliser, step));
    return moments;
}

std::vector<Moment> Moments::scan(const std::filesystem::path& file, double duration, double step, int rotation,
                                  const PictureEngines& engines, const Progress& progress) {
    // Also checks duration and step, so bad arguments throw before the file is opened.
    const std::vector<double> times = scanTimes(duration, step);
    if (times.empty()) return {};
    // The optional lets the generator outlive the try block, which covers only the opening of the
    // file.
    std::optional<FrameGenerator> generator;
    try {
        generator.emplace(Frames::generator(file, frameTolerance, frameSize, 0));
    } catch (const MediaError&) {
        return {};  // a file that cannot be read has no decodable frame
    }
    const double span = times.back() - times.front();
    std::vector<Sample> samples;
    samples.reserve(times.size());
    Frames::forEachImage(*generator, times, [&](double t, Bitmap&& picture) {
        samples.push_back(sample(picture, t, rotation, engines));
        // With a single sample time the span is 0 and the division is avoided by reporting 1. The
        // clamp holds the value in range should a frame's time fall outside the requested times.
        if (progress) progress(span > 0 ? std::clamp((t - times.front()) / span, 0.0, 1.0) : 1.0);
    });
    // group compares neighbours and takes the first and last sample as a moment's ends, so it
    // depends on ascending time.
    std::stable_sort(samples.begin(), samples.end(), [](const Sample& x, const Sample& y) { return x.t < y.t; });
    // The true spacing is passed on, since it may have been raised above step and sets how far the
    // ends are widened. Once it reaches 4 s, every sample becomes a moment of its own.
    return group(samples, times.size() >= 2 ? times[1] - times[0] : step);
}

std::vector<Moment> Moments::scan(const std::filesystem::path& file, double duration, double step, int rotation) {
    if (scanTimes(duration, step).empty()) return {};  // no engines to load for a clip without samples
    return scan(file, duration, step, rotation, PictureEngines::standard());
}

Moment Moments::photo(const Bitmap& still, const PictureEngines& engines) {
    // Time 0 and rotation 0: the still is read as it stands.
    Sample s = sample(still, 0, 0, engines);
    Moment moment;
    moment.labels = std::move(s.labels);
    // The words go over as read, without the merging of repeats and the upper limit that summarize
    // applies.
    moment.text = std::move(s.words);
    moment.faces = s.faces;
    // A single picture is its own sharpest sample, so its relative sharpness is 1.
    moment.sharpness = 1;
    return moment;
}

Moment Moments::photo(const Bitmap& still) { return photo(still, PictureEngines::standard()); }

}  // namespace kestrune
