#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "KestruneCore/analysis/AnalysisOptions.h"
#include "KestruneCore/analysis/FaceDetector.h"
#include "KestruneCore/analysis/SpeechEngine.h"
#include "KestruneCore/analysis/TextEngine.h"
#include "KestruneCore/document/ClipName.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune::ClipAnalyzer {

/// The stages of a video clip's analysis, in the order in which they run. Their raw values name them in
/// progress reports, clip statuses and the record's timings.
enum class Stage { probe, audio, pauses, orientation, thumbnails, faces, labels, moments, transcript, proxy };

/// "probe", "audio", "pauses", "orientation", "thumbnails", "faces", "labels", "moments", "transcript",
/// "proxy".
std::string_view rawValue(Stage stage);

/// The stage named by exactly one of the raw values (case-sensitive); none for any other text.
std::optional<Stage> stageFromRaw(std::string_view raw);

/// Every stage, in run order.
const std::array<Stage, 10>& allStages();

/// Told when a stage starts (fraction 0) and when it has finished (fraction 1); the proxy stage also
/// passes on the export's fractions in between. Called on the analysing thread, or on the proxy export's.
using Progress = std::function<void(Stage stage, double fraction)>;

/// The analysis was stopped through its stop token before it finished.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("analysis cancelled") {}
};

/// The engines an analysis looks and listens with. One left empty is the standard one (the face detection
/// networks, Tesseract, pocketsphinx), made when a stage first needs it and shared by the later stages.
struct Engines {
    std::shared_ptr<FaceDetector> faces;   // orientation, faces, moments
    std::shared_ptr<TextEngine> text;      // labels, moments
    std::shared_ptr<SpeechEngine> speech;  // transcript
};

/// The analysis of one media file, by what the file holds: a photo's record, an audio file's record, or a
/// video's record made by the ten stages. `name` (absent: clipName(url)) becomes the record's id and the
/// first part of the file names written into `folder` ("thumbs/", "proxies/"). Synchronous: callers run
/// it on a worker thread. Throws the error of the first stage that fails in a way that ends the analysis
/// (MediaError, RenderError, std::filesystem::filesystem_error), and Cancelled when `stop` is requested;
/// no partial record is returned; std::invalid_argument for a name holding '/' or NUL and for a face
/// step that is not a number above 0. A failing transcript ("transcript_error" -1 in the timings) and a proxy
/// that cannot be made (no proxy, no "proxy" timing) are written to standard error and do not end it.
ClipAnalysis analyze(const std::filesystem::path& url, const std::optional<std::string>& name,
                     const std::filesystem::path& folder, const AnalysisOptions& options = {},
                     const Progress& progress = {}, std::stop_token stop = {});
/// The same with the given engines.
ClipAnalysis analyze(const std::filesystem::path& url, const std::optional<std::string>& name,
                     const std::filesystem::path& folder, const AnalysisOptions& options, const Progress& progress,
                     std::stop_token stop, const Engines& engines);

/// The record of a picture: its pixel size, one 360-pixel thumbnail at time 0 (when thumbnails ≥ 1), the
/// text of its 1024-pixel still (labels) and its one moment (moments). RenderError "can't read photo
/// <file name>" when it cannot be read; the file system's error when the thumbnail cannot be written.
ClipAnalysis analyzePhoto(const std::filesystem::path& url, const std::string& name,
                          const std::filesystem::path& folder, const AnalysisOptions& options);
ClipAnalysis analyzePhoto(const std::filesystem::path& url, const std::string& name,
                          const std::filesystem::path& folder, const AnalysisOptions& options, const Engines& engines);

/// The record of a sound file: probe, envelope, pause map and, with `transcript`, its words. Throws the
/// errors of the probe, the decoding and the temporary WAV file; a failing transcription only leaves the
/// transcript out.
ClipAnalysis analyzeAudioFile(const std::filesystem::path& url, const std::string& name,
                              const AnalysisOptions& options);
ClipAnalysis analyzeAudioFile(const std::filesystem::path& url, const std::string& name,
                              const AnalysisOptions& options, const Engines& engines);

/// `image` turned clockwise by `degrees` (brought into 0...359; only quarter turns change it): the same
/// picture for 0, width and height swapped for 90 and 270.
Bitmap rotated(const Bitmap& image, int degrees);

}  // namespace kestrune::ClipAnalyzer
