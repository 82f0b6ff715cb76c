#include "KestruneCore/analysis/ClipAnalyzer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "KestruneCore/analysis/FaceTracker.h"
#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/LabelReader.h"
#include "KestruneCore/analysis/Levels.h"
#include "KestruneCore/analysis/Moments.h"
#include "KestruneCore/analysis/Orientation.h"
#include "KestruneCore/analysis/ParallelFrames.h"
#include "KestruneCore/analysis/PauseLabels.h"
#include "KestruneCore/analysis/PauseMapper.h"
#include "KestruneCore/analysis/PictureEngines.h"
#include "KestruneCore/analysis/PocketSphinxEngine.h"
#include "KestruneCore/analysis/TesseractTextEngine.h"
#include "KestruneCore/analysis/Transcriber.h"
#include "KestruneCore/analysis/WAVWriter.h"
#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/MediaRouting.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "KestruneCore/media/ProxyMaker.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/WorkerThread.h"

namespace kestrune::ClipAnalyzer {

namespace {

constexpr std::array<Stage, 10> stages = {Stage::probe,      Stage::audio,  Stage::pauses, Stage::orientation,
                                          Stage::thumbnails, Stage::faces,  Stage::labels, Stage::moments,
                                          Stage::transcript, Stage::proxy};

// Sample rate of the analysis audio and of the transcript's file.
constexpr double analysisRate = 16000;
// Longest side of the thumbnails, in pixels, and their JPEG quality.
constexpr int thumbnailSide = 360;
constexpr double thumbnailQuality = 0.7;
// Longest side of the frames the faces and moments stages look at.
constexpr int faceSide = 960;
// The labels stage: seconds between scanned frames, frames read, seconds between frames read.
constexpr double labelStep = 0.5;
constexpr int labelCount = 3;
constexpr double labelSpacing = 1.5;
// Seconds between the frames of the moments stage, and around each frame's time.
constexpr double momentStep = 0.5;
constexpr double momentTolerance = 0.1;
// Longest sides of a photo's still for its text and of the still for its moment.
constexpr int photoStillSide = 1024;
constexpr int photoMomentSide = 512;
// Nice levels below the analysis at which the picture stages and the proxy run beside the transcript: the
// transcript is one thread that takes the longest, and the others have the slack to fill the cores around it.
constexpr int sidePriorityDrop = 5;
// The proxy further below: the picture stages run one after the other and the analysis waits for the last,
// while the proxy, its pictures scaled and encoded side by side, has the time to take what cores they leave.
constexpr int proxyPriorityDrop = sidePriorityDrop + 5;
// The locale every transcript is asked in.
constexpr const char* transcriptLocale = "en-US";

using Clock = std::chrono::steady_clock;

double roundTo(double value, double scale) { return std::round(value * scale) / scale; }

double secondsSince(Clock::time_point start) {
    return roundTo(std::chrono::duration<double>(Clock::now() - start).count(), 100);
}

/// A new random (version 4) UUID in its usual upper-case text form.
std::string newUUID() {
    std::random_device device;
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; i += 4) {
        const std::uint32_t r = device();
        for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

/// The clip name as it may stand inside a file name of the temporary folder: characters other than
/// letters, digits, '-', '_' and '.' become '_'.
std::string fileNamePart(const std::string& name) {
    std::string part = name;
    for (char& c : part) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           c == '-' || c == '_' || c == '.';
        if (!plain) c = '_';
    }
    return part;
}

/// The transcript's audio file: "kv_<name>_<UUID>.wav" in the system's temporary folder, created new and
/// readable by this user only, and removed when the object goes, on every path out of the stage.
class TemporaryWAV {
public:
    /// Creates the file and writes the whole of `audio` into it. std::filesystem::filesystem_error when it
    /// cannot be created or written (what was created is removed again).
    TemporaryWAV(const std::string& name, const MonoAudio& audio) {
        const std::filesystem::path folder = std::filesystem::temp_directory_path();
        const std::vector<std::uint8_t> bytes = wavBytes(audio, 0, std::nullopt);
        for (int attempt = 0;; ++attempt) {
            const std::filesystem::path candidate = folder / ("kv_" + fileNamePart(name) + "_" + newUUID() + ".wav");
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST && attempt < 8) continue;
                throw std::filesystem::filesystem_error("can't create the temporary WAV file", candidate,
                                                        std::error_code(errno, std::generic_category()));
            }
            path_ = candidate;
            write(fd, bytes);
            return;
        }
    }
    ~TemporaryWAV() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove(path_, ec);
    }
    TemporaryWAV(const TemporaryWAV&) = delete;
    TemporaryWAV& operator=(const TemporaryWAV&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void write(int fd, const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        int error = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                error = wrote < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
            const std::filesystem::path failed = std::move(path_);
            path_.clear();
            throw std::filesystem::filesystem_error("can't write the temporary WAV file", failed,
                                                    std::error_code(error, std::generic_category()));
        }
    }

    std::filesystem::path path_;
};

/// The engines of one analysis. A given engine is used for every stage on one worker. Standard engines
/// are made as stages need them, one per worker (each by its worker, so they load side by side), and
/// shared by the later stages.
class EngineSet {
public:
    explicit EngineSet(const Engines& given)
        : given_(given), faces_(ParallelFrames::workers()), texts_(ParallelFrames::workers()) {}

    /// Workers for passes with face detectors, text engines, or both.
    std::size_t faceWorkers() const { return given_.faces ? 1 : faces_.size(); }
    std::size_t textWorkers() const { return given_.text ? 1 : texts_.size(); }
    std::size_t pictureWorkers() const { return std::min(faceWorkers(), textWorkers()); }

    FaceDetector& faces(std::size_t worker = 0) {
        if (given_.faces) return *given_.faces;
        std::shared_ptr<FaceDetector>& slot = faces_.at(worker);
        if (!slot) slot = FaceDetector::standard();
        return *slot;
    }
    TextEngine& text(std::size_t worker = 0) {
        if (given_.text) return *given_.text;
        std::shared_ptr<TextEngine>& slot = texts_.at(worker);
        if (!slot) slot = std::make_shared<TesseractTextEngine>();
        return *slot;
    }
    /// The picture engines of one worker of a moments pass.
    PictureEngines pictures(std::size_t worker = 0) {
        faces(worker);
        text(worker);
        return PictureEngines{given_.text ? given_.text : texts_.at(worker),
                              given_.faces ? given_.faces : faces_.at(worker)};
    }
    SpeechEngine& speech() {
        if (!given_.speech) given_.speech = std::make_shared<PocketSphinxEngine>();
        return *given_.speech;
    }

private:
    Engines given_;
    std::vector<std::shared_ptr<FaceDetector>> faces_;
    std::vector<std::shared_ptr<TextEngine>> texts_;
};

/// The moments of the clip: Moments::scan's samples (its times, frames within 0.1 s at 960 pixels) looked
/// at by several workers, then sorted and grouped as the scan does.
std::vector<Moment> scanMoments(const std::filesystem::path& url, double duration, int rotation, EngineSet& engines,
                                const std::stop_token& stop) {
    const std::vector<double> times = Moments::scanTimes(duration, momentStep);
    if (times.empty()) return {};
    std::optional<FrameGenerator> generator;
    try {
        generator.emplace(Frames::generator(url, momentTolerance, faceSide, 0));
    } catch (const MediaError&) {
        return {};  // a file that cannot be read has no decodable frame
    }
    std::vector<Moments::Sample> samples(times.size());
    const std::size_t count = ParallelFrames::forEach(
        *generator, times, engines.pictureWorkers(),
        [&](std::size_t worker, std::size_t index, double t, Bitmap&& frame) {
            samples[index] = Moments::sample(frame, t, rotation, engines.pictures(worker));
        },
        stop, 4);
    samples.resize(count);
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Moments::Sample& x, const Moments::Sample& y) { return x.t < y.t; });
    return Moments::group(samples, times.size() >= 2 ? times[1] - times[0] : momentStep);
}

void checkName(const std::string& name) {
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw std::invalid_argument("a clip name can't hold '/' or NUL: " + name);
}

void ensureFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::filesystem::filesystem_error("can't create the folder", folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        throw std::filesystem::filesystem_error("can't create the folder", folder,
                                                std::make_error_code(std::errc::not_a_directory));
}

/// Whether `rest` is "<digits>" and nothing else.
bool allDigits(std::string_view rest) {
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); });
}

/// Whether `file` is an unfinished write of this clip's analysis: "<name>.mp4.part-<n>" among the proxies,
/// "<name>_<seconds>.jpg.part-<n>" among the thumbnails.
bool leftoverOf(const std::string& name, std::string_view file, bool proxies) {
    const std::string_view part = ".part-";
    const std::size_t at = file.rfind(part);
    if (at == std::string_view::npos || !allDigits(file.substr(at + part.size()))) return false;
    const std::string_view written = file.substr(0, at);
    if (proxies) return written == name + ".mp4";
    if (written.size() <= name.size() + 1 || written.compare(0, name.size(), name) != 0 ||
        written[name.size()] != '_')
        return false;
    const std::string_view time = written.substr(name.size() + 1);
    const std::string_view jpg = ".jpg";
    if (time.size() <= jpg.size() || time.substr(time.size() - jpg.size()) != jpg) return false;
    const std::string_view seconds = time.substr(0, time.size() - jpg.size());
    return std::all_of(seconds.begin(), seconds.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

/// Removes the unfinished files an earlier analysis of this clip left behind when it was killed: only one
/// analysis of a clip runs at a time, so none of them is still being written.
void removeLeftovers(const std::filesystem::path& folder, const std::string& name) {
    for (const bool proxies : {true, false}) {
        std::error_code ec;
        std::filesystem::directory_iterator entries(folder / (proxies ? "proxies" : "thumbs"), ec);
        if (ec) continue;
        std::vector<std::filesystem::path> found;
        for (const std::filesystem::directory_entry& entry : entries) {
            if (entry.is_regular_file(ec) && leftoverOf(name, entry.path().filename().string(), proxies))
                found.push_back(entry.path());
        }
        for (const std::filesystem::path& file : found) std::filesystem::remove(file, ec);
    }
}

std::string thumbnailName(const std::string& name, double t) {
    char time[64];
    std::snprintf(time, sizeof time, "%05.2f", t);
    return name + "_" + time + ".jpg";
}

std::string lastComponent(const std::filesystem::path& url) {
    std::filesystem::path last = url.filename();
    if (last.empty() && url.has_parent_path()) last = url.parent_path().filename();
    return last.string();
}

/// The running state of one video analysis: the reports, the stop checks and the stage timings. The
/// stages that run on their own threads stop through the same token; reports from any thread are passed
/// on one at a time.
class Run {
public:
    Run(const Progress& progress, const std::stop_token& stop)
        : progress_(progress), forward_(stop, [this] { stopSource_.request_stop(); }) {}

    void checkStop() const {
        if (stopSource_.stop_requested()) throw Cancelled();
    }
    std::stop_token stop() const { return stopSource_.get_token(); }
    /// Ends the stages still running on their own threads (the run is failing).
    void stopAll() { stopSource_.request_stop(); }

    void report(Stage stage, double fraction) const {
        if (!progress_) return;
        std::lock_guard lock(reportMutex_);
        progress_(stage, fraction);
    }

    /// Reports the stage's start and notes its time.
    void begin(Stage stage) {
        checkStop();
        report(stage, 0.0);
        started_ = Clock::now();
    }
    /// Stores the stage's timing and reports its end, unless a stop was requested meanwhile.
    void end(Stage stage) { end(stage, secondsSince(started_)); }
    /// The same for a stage timed on its own thread.
    void end(Stage stage, double seconds) {
        timings_[std::string(rawValue(stage))] = seconds;
        checkStop();
        report(stage, 1.0);
    }

    std::map<std::string, double>& timings() { return timings_; }

private:
    const Progress& progress_;
    std::stop_source stopSource_;
    std::stop_callback<std::function<void()>> forward_;
    mutable std::mutex reportMutex_;
    Clock::time_point started_;
    std::map<std::string, double> timings_;
};

/// A stage that works on a thread of its own while the stages before it in the run order go on (it needs
/// none of their results). Its work marks when it starts (`begin`, where the stage's start would be
/// reported and its time starts) and when it has succeeded (`end`); the analysing thread waits for those
/// at the stage's turn and reports them then, so the reports keep the run order. An exception of the work
/// is kept and handed over at the turn. The thread is joined when the object goes.
class SideStage {
public:
    SideStage() = default;
    SideStage(const SideStage&) = delete;
    SideStage& operator=(const SideStage&) = delete;
    ~SideStage() {
        reachTurn();
        join();
    }

    /// Runs `work(*this)` on a new thread, `lowerPriorityBy` nice levels below the calling one.
    template <class Work>
    void launch(int lowerPriorityBy, Work work) {
        thread_ = std::thread([this, lowerPriorityBy, work = std::move(work)]() mutable {
            lowerThreadPriority(lowerPriorityBy);
            try {
                work(*this);
            } catch (...) {
                std::lock_guard lock(mutex_);
                error_ = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            done_ = true;
            changed_.notify_all();
        });
    }

    /// On the stage's thread: the stage starts now.
    void begin() {
        std::lock_guard lock(mutex_);
        begun_ = true;
        started_ = Clock::now();
        changed_.notify_all();
    }
    /// On the stage's thread: the stage has succeeded.
    void end() {
        std::lock_guard lock(mutex_);
        seconds_ = secondsSince(started_);
    }

    /// On the stage's thread: waits until the analysing thread has come to the stage (or `stop`), for what
    /// must stay as it is until the stage's start has been reported.
    void waitTurn(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [this] { return turn_; });
    }
    /// The analysing thread has come to the stage and reported its start when it had begun.
    void reachTurn() {
        std::lock_guard lock(mutex_);
        turn_ = true;
        changed_.notify_all();
    }

    /// Waits until the stage has started or its work is over; whether it started.
    bool waitBegun() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return begun_ || done_; });
        return begun_;
    }
    /// Waits until the work is over and joins its thread.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    /// After join(): the work's exception (none when it returned).
    std::exception_ptr error() const { return error_; }
    /// After join(): the stage's time, from begin() to end().
    double seconds() const { return seconds_; }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool turn_ = false;
    bool begun_ = false;
    bool done_ = false;
    Clock::time_point started_;
    double seconds_ = 0;
    std::exception_ptr error_;
    std::thread thread_;
};

ClipAnalysis analyzeVideo(const std::filesystem::path& url, const std::string& name,
                          const std::filesystem::path& folder, const AnalysisOptions& options,
                          const Progress& progress, const std::stop_token& stop, EngineSet& engines) {
    Run run(progress, stop);

    // Probe.
    run.begin(Stage::probe);
    const MediaProbe::Result probed = MediaProbe::probe(url);
    run.end(Stage::probe);
    ClipAnalysis record;
    record.id = name;
    record.source = lastComponent(url);
    record.duration = probed.duration;
    record.media = probed.media;
    const double duration = probed.duration;

    // Audio, with the envelope counted in no stage.
    run.begin(Stage::audio);
    const MonoAudio audio = AudioDecoder::decode(url, analysisRate);
    run.end(Stage::audio);

    // The transcript needs only the audio and the proxy only the rotation: each runs on a thread of its own
    // beside the picture stages, and is reported at its turn. Whatever way the run ends, they are stopped
    // and joined before the audio goes.
    std::optional<Transcript> heard;
    const std::string proxyRelative = "proxies/" + name + ".mp4";
    std::atomic<bool> proxyReported{false};
    std::optional<std::string> proxyFailure;
    SideStage transcriptStage;
    SideStage proxyStage;
    struct StopSides {
        Run& run;
        ~StopSides() { run.stopAll(); }
    } stopSides{run};

    const bool transcribing = options.transcript && !audio.samples.empty();
    if (transcribing) {
        run.checkStop();
        SpeechEngine& speech = engines.speech();
        transcriptStage.launch(0, [&heard, &name, &audio, &speech, stop = run.stop()](SideStage& side) {
            TemporaryWAV wav(name, audio);
            side.begin();
            heard = Transcriber::transcribe(wav.path(), transcriptLocale, 0, speech, stop);
            side.end();
            side.waitTurn(stop);  // the file is there while the stage is told as running
        });
    }

    const Levels levels(audio);
    record.envelope = levels.envelope();

    // Pauses.
    run.begin(Stage::pauses);
    const PauseMap pauses = PauseMapper::map(levels);
    record.pauses = pauses;
    run.end(Stage::pauses);

    // Orientation.
    run.begin(Stage::orientation);
    record.orientation = Orientation::check(
        engines.faceWorkers(), [&](std::size_t w) -> FaceDetector& { return engines.faces(w); }, url,
        record.media.rotationDegrees, duration);
    run.end(Stage::orientation);
    const int rotation = static_cast<int>(record.orientation->suggestedExtraRotation);

    // Proxy: an HDR clip tries the highest quality first and 1280x720 after; a proxy that cannot be made
    // is logged at its turn and left out, and the rest of the analysis stays. The export's fractions are
    // passed on once the stage's start has been reported.
    if (options.proxy) {
        run.checkStop();
        proxyStage.launch(proxyPriorityDrop, [&run, &proxyReported, &proxyFailure, target = folder / proxyRelative,
                           proxies = folder / "proxies", hdr = record.media.hdr, &url, rotation](SideStage& side) {
            run.checkStop();
            ensureFolder(proxies);
            side.begin();
            const auto exportFraction = [&](double fraction) {
                run.checkStop();
                // The stage's start and end are reported on their own; a first packet read late says 0 again.
                if (fraction > 0.0 && fraction < 1.0 && proxyReported.load()) run.report(Stage::proxy, fraction);
            };
            std::vector<ProxyMaker::Preset> presets;
            if (hdr) presets.push_back(ProxyMaker::Preset::highestQuality);
            presets.push_back(ProxyMaker::Preset::preset1280x720);
            std::optional<std::string> failure;
            for (const ProxyMaker::Preset preset : presets) {
                try {
                    ProxyMaker::make(url, target, preset, rotation, exportFraction);
                    failure.reset();
                    break;
                } catch (const Cancelled&) {
                    throw;
                } catch (const std::exception& error) {
                    failure = error.what();
                }
            }
            if (failure)
                proxyFailure = std::move(failure);
            else
                side.end();
        });
    }

    // The picture stages, on a thread below the transcript's priority; the analysis goes on when they end.
    {
        SideStage pictureStages;
        pictureStages.launch(sidePriorityDrop, [&](SideStage&) {
            // Thumbnails: the middles of equal slices of the clip, from one generator.
            if (options.thumbnails > 0) {
                const int n = options.thumbnails;
                const std::filesystem::path thumbs = folder / "thumbs";
                run.checkStop();
                ensureFolder(thumbs);
                run.begin(Stage::thumbnails);
                FrameGenerator generator = Frames::generator(url, 0, thumbnailSide, rotation);
                for (int i = 0; i < n; ++i) {
                    run.checkStop();
                    const double t = (i + 0.5) * duration / n;
                    Bitmap picture;
                    try {
                        picture = generator.frame(t);
                    } catch (const MediaError&) {
                        throw RenderError("frame render failed");
                    }
                    if (picture.empty()) throw RenderError("frame render failed");
                    const std::string file = thumbnailName(name, t);
                    Frames::writeJPEG(picture, thumbs / file, thumbnailQuality);
                    record.thumbnails.push_back({roundTo(t, 100), "thumbs/" + file});
                }
                run.end(Stage::thumbnails);
            }

            // Faces.
            if (options.faces) {
                run.begin(Stage::faces);
                record.faces = FaceTracker::track(
                    engines.faceWorkers(), [&](std::size_t w) -> FaceDetector& { return engines.faces(w); }, url,
                    record.media.width, record.media.height, options.faceStep, 0, std::nullopt, faceSide, rotation,
                    run.stop());
                run.end(Stage::faces);
            }

            // Labels.
            if (options.labels) {
                run.begin(Stage::labels);
                record.labels = LabelReader::labels(
                    engines.textWorkers(), [&](std::size_t w) -> TextEngine& { return engines.text(w); }, url, duration,
                    labelStep, labelCount, labelSpacing, rotation, run.stop());
                run.end(Stage::labels);
            }

            // Moments.
            if (options.moments) {
                run.begin(Stage::moments);
                record.moments = scanMoments(url, duration, rotation, engines, run.stop());
                run.end(Stage::moments);
            }
        });
        pictureStages.join();
        if (const std::exception_ptr error = pictureStages.error()) std::rethrow_exception(error);
    }

    // Transcript: a failure is recorded and the run goes on.
    if (transcribing) {
        run.checkStop();
        if (transcriptStage.waitBegun()) {
            run.checkStop();
            run.report(Stage::transcript, 0.0);
        }
        transcriptStage.reachTurn();
        transcriptStage.join();
        run.checkStop();
        try {
            if (const std::exception_ptr error = transcriptStage.error()) std::rethrow_exception(error);
            run.end(Stage::transcript, transcriptStage.seconds());
            PauseMap labelled = pauses;
            labelChunks(labelled, *heard);
            record.pauses = std::move(labelled);
            record.transcript = std::move(heard);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& error) {
            record.timings["transcript_error"] = -1;
            std::cerr << "transcript failed for " << name << ": " << error.what() << '\n' << std::flush;
        }
    }

    // Proxy, at its turn: a folder that cannot be made ends the analysis.
    if (options.proxy) {
        run.checkStop();
        if (proxyStage.waitBegun()) {
            run.checkStop();
            run.report(Stage::proxy, 0.0);
            proxyReported = true;
        }
        proxyStage.reachTurn();
        proxyStage.join();
        run.checkStop();
        if (const std::exception_ptr error = proxyStage.error()) std::rethrow_exception(error);
        if (proxyFailure) {
            std::cerr << "proxy failed for " << name << ": " << *proxyFailure << '\n' << std::flush;
        } else {
            run.end(Stage::proxy, proxyStage.seconds());
            record.proxy = proxyRelative;
        }
    }

    run.checkStop();
    for (const auto& [key, seconds] : run.timings()) record.timings[key] = seconds;
    return record;
}

}  // namespace

std::string_view rawValue(Stage stage) {
    switch (stage) {
    case Stage::probe: return "probe";
    case Stage::audio: return "audio";
    case Stage::pauses: return "pauses";
    case Stage::orientation: return "orientation";
    case Stage::thumbnails: return "thumbnails";
    case Stage::faces: return "faces";
    case Stage::labels: return "labels";
    case Stage::moments: return "moments";
    case Stage::transcript: return "transcript";
    case Stage::proxy: return "proxy";
    }
    return "probe";
}

std::optional<Stage> stageFromRaw(std::string_view raw) {
    for (Stage stage : stages)
        if (rawValue(stage) == raw) return stage;
    return std::nullopt;
}

const std::array<Stage, 10>& allStages() { return stages; }

ClipAnalysis analyze(const std::filesystem::path& url, const std::optional<std::string>& name,
                     const std::filesystem::path& folder, const AnalysisOptions& options, const Progress& progress,
                     std::stop_token stop) {
    return analyze(url, name, folder, options, progress, std::move(stop), Engines{});
}

ClipAnalysis analyze(const std::filesystem::path& url, const std::optional<std::string>& name,
                     const std::filesystem::path& folder, const AnalysisOptions& options, const Progress& progress,
                     std::stop_token stop, const Engines& engines) {
    const std::string clip = name ? *name : clipName(url);
    checkName(clip);
    if (!std::isfinite(options.faceStep) || !(options.faceStep > 0))
        throw std::invalid_argument("the face step must be a number of seconds above 0");
    if (stop.stop_requested()) throw Cancelled();
    removeLeftovers(folder, clip);
    EngineSet set(engines);
    switch (probedKind(url)) {
    case MediaKind::photo: return analyzePhoto(url, clip, folder, options, engines);
    case MediaKind::audio: return analyzeAudioFile(url, clip, options, engines);
    case MediaKind::video: break;
    }
    return analyzeVideo(url, clip, folder, options, progress, stop, set);
}

ClipAnalysis analyzeAudioFile(const std::filesystem::path& url, const std::string& name,
                              const AnalysisOptions& options) {
    return analyzeAudioFile(url, name, options, Engines{});
}

ClipAnalysis analyzeAudioFile(const std::filesystem::path& url, const std::string& name,
                              const AnalysisOptions& options, const Engines& engines) {
    checkName(name);
    const MediaProbe::Result probed = MediaProbe::probe(url);
    ClipAnalysis record;
    record.id = name;
    record.source = lastComponent(url);
    record.kind = MediaKind::audio;
    record.duration = probed.duration;
    record.media = probed.media;

    const MonoAudio audio = AudioDecoder::decode(url, analysisRate);
    const Levels levels(audio);
    record.envelope = levels.envelope();
    record.pauses = PauseMapper::map(levels);

    if (options.transcript && !audio.samples.empty()) {
        EngineSet set(engines);
        TemporaryWAV wav(name, audio);  // its failure ends the record
        try {
            Transcript transcript = Transcriber::transcribe(wav.path(), transcriptLocale, 0, set.speech());
            labelChunks(*record.pauses, transcript);
            record.transcript = std::move(transcript);
        } catch (const std::exception&) {
            // a sound file without a transcript is still a complete record
        }
    }
    return record;
}

ClipAnalysis analyzePhoto(const std::filesystem::path& url, const std::string& name,
                          const std::filesystem::path& folder, const AnalysisOptions& options) {
    return analyzePhoto(url, name, folder, options, Engines{});
}

ClipAnalysis analyzePhoto(const std::filesystem::path& url, const std::string& name,
                          const std::filesystem::path& folder, const AnalysisOptions& options, const Engines& engines) {
    checkName(name);
    const std::string source = lastComponent(url);
    const std::optional<PhotoLoader::PixelSize> size = PhotoLoader::pixelSize(url);
    const std::optional<Bitmap> still = PhotoLoader::thumbnail(url, photoStillSide);
    if (!size || !still) throw RenderError("can't read photo " + source);

    ClipAnalysis record;
    record.id = name;
    record.source = source;
    record.kind = MediaKind::photo;
    record.duration = 0;
    record.media.width = static_cast<std::int64_t>(size->width);
    record.media.height = static_cast<std::int64_t>(size->height);
    record.media.fps = 0;
    record.media.hdr = false;
    record.media.rotationDegrees = 0;
    std::string extension = url.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    record.media.codec = extension;
    record.media.audioChannels = 0;

    if (options.thumbnails >= 1) {
        if (const std::optional<Bitmap> small = PhotoLoader::thumbnail(url, thumbnailSide)) {
            const std::filesystem::path thumbs = folder / "thumbs";
            ensureFolder(thumbs);
            const std::string file = thumbnailName(name, 0);
            Frames::writeJPEG(*small, thumbs / file, thumbnailQuality);
            record.thumbnails.push_back({0, "thumbs/" + file});
        }
    }
    EngineSet set(engines);
    if (options.labels)
        record.labels.push_back(LabelReader::recognize(set.text(), *still, 0, 0, Frames::sharpness(*still)));
    if (options.moments) {
        if (const std::optional<Bitmap> small = PhotoLoader::thumbnail(url, photoMomentSide))
            record.moments = std::vector<Moment>{Moments::photo(*small, set.pictures())};
    }
    return record;
}

Bitmap rotated(const Bitmap& image, int degrees) {
    if (normalizedDegrees(degrees) == 0) return image;
    return turnedUpright(image, degrees);
}

}  // namespace kestrune::ClipAnalyzer
