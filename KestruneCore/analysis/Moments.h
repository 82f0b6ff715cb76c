#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "KestruneCore/analysis/PictureEngines.h"
#include "KestruneCore/analysis/TextEngine.h"
#include "KestruneCore/document/Moment.h"
#include "KestruneCore/media/Bitmap.h"

/// A clip's moments: its visually coherent stretches of at most four seconds, each with the scene labels,
/// on-screen words and number of faces seen in it and the time of its best frame. The clip is sampled
/// about every half second; every sample is looked at by the text and face engines and scored for
/// sharpness, and runs of similar samples are folded into Moment records.
///
/// Scene labels need an image classifier, which the system does not have: every sample's labels are
/// empty, so stretches never split on them. The grouping still compares labels as they come.
namespace kestrune::Moments {

/// What one frame shows. `t` is the time asked for in seconds, `sharp` the raw score of
/// Frames::sharpness, `words` the words read on screen in line order.
struct Sample {
    double t = 0;
    std::vector<std::string> labels;
    std::vector<std::string> words;
    std::int64_t faces = 0;
    double sharp = 0;

    bool operator==(const Sample&) const = default;
};

/// Told the share (0 to 1) of the scan done after each frame looked at. An exception it throws ends the
/// scan and reaches the scan's caller, so an analysis can stop between frames.
using Progress = std::function<void(double fraction)>;

/// The times a clip of `duration` seconds is sampled at: from min(0.25, duration ÷ 2) on, every
/// max(step, span ÷ 400) seconds while below max(duration − 0.05, 0.01), so at most about 400; none for
/// a clip too short for a first time below that end. std::invalid_argument when the duration is not a
/// finite number of 0 to 6 hours (MediaLimits), or the step not a finite number above 0.
std::vector<double> scanTimes(double duration, double step);

/// The words of recognised lines: only lines read with a confidence above 0.5 count. A line's text is
/// split at every character that is not a letter, a digit or "%"; a piece stays when it has more than
/// two characters or holds a digit ("OK" and "in" go, "5%" and "10" stay). Lines in order.
std::vector<std::string> words(const std::vector<TextEngine::Line>& lines);

/// The sample of one frame at time `t`. The picture is turned upright by `rotation` (clockwise degrees,
/// see ImageOrientation.h) for the engines; it is read for words only when the text engine finds at
/// least two words on it, whatever their confidence; every face the face engine finds upright counts.
/// The sharpness is that of the picture as given. An engine that fails gives no words or no faces for
/// this sample. Labels stay empty.
Sample sample(const Bitmap& image, double t, int rotation, const PictureEngines& engines);
/// The same with the standard engines, loaded for this call (slow; load them once for many frames).
Sample sample(const Bitmap& image, double t, int rotation);

/// One moment of a run of consecutive samples: the best sample is the first of highest score (sharp ÷
/// `maxSharpness` + 0.03 per word); a = max(0, first t − step ÷ 2), b = last t + step ÷ 2; the six most
/// frequent labels, most frequent first (equal counts in order of first appearance); the first 24
/// distinct words, compared in upper case, in the spelling first seen; the most faces of one sample; the
/// best sample's sharp ÷ maxSharpness rounded to 0.01. std::invalid_argument for no samples, or a
/// normaliser or step that is not a finite number (normaliser above 0, step 0 or more).
Moment summarize(std::span<const Sample> samples, double maxSharpness, double step);

/// The moments of samples in ascending time. A sample starts a new moment when, against the sample
/// before it, the labels differ (Jaccard similarity below 0.4, unless both have none), words appear or
/// disappear, faces appear or disappear, or it lies 4 seconds or more after the moment's first sample.
/// The sharpness normaliser is the largest sharp of all samples (at least 0.000001). No samples give no
/// moments. std::invalid_argument for a step that is not a finite number of 0 or more.
std::vector<Moment> group(const std::vector<Sample>& samples, double step);

/// The moments of the clip `file` of `duration` seconds, sampled every `step` seconds (see scanTimes)
/// and seen turned by `rotation`. Frames come at most 960 pixels a side, within 0.1 s of each time; a
/// frame that cannot be decoded is skipped and a file without any decodable frame (or one that cannot
/// be opened) gives no moments. The moments' step is the distance of the first two scan times.
/// std::invalid_argument as scanTimes says.
std::vector<Moment> scan(const std::filesystem::path& file, double duration, double step, int rotation,
                         const PictureEngines& engines, const Progress& progress = {});
/// The same with the standard engines, loaded once for the scan. Throws TextEngineError or
/// FaceDetectorError when they cannot be loaded.
std::vector<Moment> scan(const std::filesystem::path& file, double duration, double step, int rotation);

/// The one moment of a still picture: its sample at time 0, rotation 0, with a, b and best 0, the
/// sample's labels, all its words as text (neither de-duplicated nor capped), its faces, sharpness 1.
Moment photo(const Bitmap& still, const PictureEngines& engines);
/// The same with the standard engines, loaded for this call.
Moment photo(const Bitmap& still);

}  // namespace kestrune::Moments
