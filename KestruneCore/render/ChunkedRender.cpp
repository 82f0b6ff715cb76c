#include "KestruneCore/render/ChunkedRender.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <chrono>
#include <cmath>
#include <optional>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "KestruneCore/media/KeyFrameIndex.h"
#include "KestruneCore/media/Remuxer.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/VoiceFile.h"
#include "KestruneCore/render/ChunkFolder.h"
#include "KestruneCore/render/LaneWork.h"
#include "KestruneCore/render/TimelineLookups.h"
#include "KestruneCore/render/VoiceBuilder.h"

namespace kestrune::ChunkedRender {

namespace {

namespace fs = std::filesystem;

/// x rounded to 0.1, halves away from zero.
double tenth(double x) { return std::round(x * 10.0) / 10.0; }

/// Frames of the chunks finished in this call, and the progress reported with them.
class Counter {
public:
    /// `total`: the frames to render as far as known; the smallest told so far counts, so that the values
    /// never go down while chunks whose keys come later turn out to be reused.
    void add(std::int64_t frames, std::int64_t total, const Progress& progress) {
        const std::lock_guard lock(lock_);
        v_ += frames;
        total_ = std::min(total_, std::max<std::int64_t>(total, 1));
        // Reported under the lock, so that the values arrive one at a time and in order.
        if (progress) progress(std::min(static_cast<double>(v_) / static_cast<double>(total_), 1.0) * 0.95);
    }

private:
    std::mutex lock_;
    std::int64_t v_ = 0;
    std::int64_t total_ = std::numeric_limits<std::int64_t>::max();
};

/// Stage seconds summed over the chunks rendered in this call.
class StageSum {
public:
    void add(const std::map<std::string, double>& stages) {
        const std::lock_guard lock(lock_);
        for (const auto& [name, seconds] : stages) v_[name] += seconds;
    }
    std::map<std::string, double> rounded() {
        const std::lock_guard lock(lock_);
        std::map<std::string, double> out;
        for (const auto& [name, seconds] : v_) out[name] = tenth(seconds);
        return out;
    }

private:
    std::mutex lock_;
    std::map<std::string, double> v_;
};

/// The first error of the lanes and the keys, in the order they happened.
class FirstError {
public:
    void record(std::exception_ptr error) {
        const std::lock_guard lock(lock_);
        if (!error_) error_ = std::move(error);
    }
    bool any() {
        const std::lock_guard lock(lock_);
        return error_ != nullptr;
    }
    void rethrow() {
        const std::lock_guard lock(lock_);
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex lock_;
    std::exception_ptr error_;
};

/// With KV_TRACE in the environment, the steps of a call and when each ended, in seconds since the call
/// began ("[chunked] 0.412 s lane 1 chunk 840-900 rendered"), so that a slow step shows.
class Trace {
public:
    Trace() : on_(std::getenv("KV_TRACE") != nullptr), started_(std::chrono::steady_clock::now()) {}
    void step(const std::string& what) {
        if (!on_) return;
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", at);
        const std::lock_guard lock(lock_);
        std::cerr << "[chunked] " << seconds << " s " << what << "\n";
    }

private:
    const bool on_;
    const std::chrono::steady_clock::time_point started_;
    std::mutex lock_;
};

/// The processor cores this process may run on.
std::int64_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max<std::int64_t>(std::thread::hardware_concurrency(), 1);
}

/// The key frames of the videos of the clips the document's pieces and b-rolls show, read from their
/// files' indexes side by side; a file read before with the same stamp is not read again.
KeyFrames keyFramesOf(const EditDocument& doc, const std::map<std::string, fs::path>& media,
                      const std::map<std::string, MediaStamp>& stamps) {
    struct Known {
        MediaStamp stamp;
        std::vector<double> times;
    };
    static std::mutex knownLock;
    static std::map<fs::path, Known> known;  // by file; the last ones read, at most maxKnown
    constexpr std::size_t maxKnown = 256;

    std::set<std::string> clips;
    for (const EditDocument::Piece& piece : doc.pieces) clips.insert(piece.clip);
    for (const EditDocument::BRoll& b : doc.broll) clips.insert(b.clip);
    KeyFrames out;
    std::vector<std::pair<std::string, std::future<std::vector<double>>>> reading;
    for (const std::string& clip : clips) {
        const auto file = media.find(clip);
        const auto stamp = stamps.find(clip);
        if (file == media.end() || stamp == stamps.end()) continue;
        {
            const std::lock_guard lock(knownLock);
            if (const auto it = known.find(file->second);
                it != known.end() && it->second.stamp == stamp->second) {
                if (!it->second.times.empty()) out.emplace(clip, it->second.times);
                continue;
            }
        }
        reading.emplace_back(
            clip, std::async(std::launch::async, [f = file->second] { return KeyFrameIndex::times(f); }));
    }
    for (auto& [clip, future] : reading) {
        std::vector<double> times = future.get();
        {
            const std::lock_guard lock(knownLock);
            if (known.size() >= maxKnown) known.erase(known.begin());
            known[media.at(clip)] = {stamps.at(clip), times};
        }
        if (!times.empty()) out.emplace(clip, std::move(times));
    }
    return out;
}

void removeIfThere(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

/// The file name of a finished chunk.
std::string chunkFileName(const std::string& key) { return key + ".mp4"; }

/// Whether `error` says the disk (or the process's share of it) is full.
bool outOfRoom(const std::exception& error) {
    static constexpr std::array<int, 3> codes = {ENOSPC, EFBIG, EDQUOT};
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        if (system->code().category() == std::generic_category() || system->code().category() == std::system_category())
            if (std::find(codes.begin(), codes.end(), system->code().value()) != codes.end()) return true;
    const std::string_view text = error.what();
    return std::any_of(codes.begin(), codes.end(),
                       [&](int code) { return text.find(std::strerror(code)) != std::string_view::npos; });
}

}  // namespace

Voice builtVoice(const EditDocument& doc, const std::map<std::string, fs::path>& media) {
    VoiceBuilder::Mix mix = VoiceBuilder{doc, VoiceBuilder::mediaLookup(media)}.mix();
    return {std::move(mix.samples), mix.lufs};
}

std::map<std::string, MediaStamp> mediaStamps(const std::map<std::string, fs::path>& media) {
    std::map<std::string, MediaStamp> out;
    for (const auto& [clip, file] : media) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (ec) continue;
        const auto modified = fs::last_write_time(file, ec);
        if (ec) continue;
        out[clip] = {static_cast<std::uint64_t>(size),
                     std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
    }
    return out;
}

namespace {

/// One call of the chunked render: the normalised document, its plan and keys, and what the lanes share.
class Job {
public:
    Job(const Engines& engines, EditDocument doc, const std::map<std::string, fs::path>& media,
        const fs::path& chunkFolder, double scale, std::int64_t bitrate, std::int64_t workers, const OverlayFor& overlayFor,
        const OverlayFor& overlayBehindFor, const Progress& progress)
        : engines_(engines), claim_(), doc_(std::move(doc)), media_(media), folder_(chunkFolder), scale_(scale), bitrate_(bitrate),
          workers_(workers), overlayFor_(overlayFor), overlayBehindFor_(overlayBehindFor), progress_(progress) {}

    const EditDocument& doc() const { return doc_; }
    const std::vector<std::string>& keys() const { return keys_; }
    const std::string& voiceKey() const { return voiceKey_; }

    /// Removes the chunks and the voice track this call wrote, unless another running render uses them.
    void discardWritten() {
        if (!claim_) return;
        std::set<std::string> written;
        for (std::size_t i : rendered_) written.insert(keys_[i]);
        if (voiceMixed_) written.insert(voiceKey_);
        discard(folder_, written, claim_->id());
    }
    std::int64_t chunks() const { return static_cast<std::int64_t>(chunks_.size()); }
    std::int64_t rendered() const { return static_cast<std::int64_t>(rendered_.size()); }
    std::map<std::string, double> stageSeconds() { return stages_.rounded(); }
    Trace& trace() { return trace_; }

    /// The plan (its chunks' bounds and lead-ins), the settings of its keys and the voice track's key: all but
    /// what the graphics add to the chunks' keys.
    void plan() {
        const std::unique_ptr<FrameRenderer> keyRenderer = makeRenderer();
        const std::map<std::string, MediaStamp> stamps = mediaStamps(media_);
        const KeyFrames keyFrames = keyFramesOf(doc_, media_, stamps);
        chunks_ = ChunkedRender::plan(doc_, keyFrames);
        std::map<std::string, fs::path> stillFiles;
        for (const EditDocument::Freeze& freeze : doc_.freezes)
            if (freeze.still.file)
                if (auto file = keyRenderer->stillFile(*freeze.still.file)) stillFiles.emplace(*freeze.still.file, *file);
        settings_ = {.scale = scale_,
                     .bitrate = bitrate_,
                     .encoder = keyRenderer->encoder(),
                     .media = stamps,
                     .stillFiles = mediaStamps(stillFiles)};
        voiceKey_ = ChunkedRender::voiceKey(doc_, media_, settings_.media);
        lookups_.emplace(doc_);
        leadIns_.reserve(chunks_.size());
        for (const Chunk& chunk : chunks_)
            leadIns_.push_back(leadIn(*lookups_, keyFrames, chunk.start, doc_.format.fps));
        keys_.resize(chunks_.size());
        made_.resize(chunks_.size());
        trace_.step("planned " + std::to_string(chunks_.size()) + " chunks");
    }

    /// Claims the folder for this call with the voice track's key, so that no render beside it removes what it
    /// uses, and finds the voice track when an earlier render left it. Call holding the folder's lock.
    void claim() {
        claim_ = std::make_unique<FolderClaim>(folder_);
        claim_->publish({voiceKey_});
        findVoice();
    }

    /// Renders the chunks that miss from the folder on concurrent lanes while their keys are worked out, in
    /// plan order: `graphicsKey` is called for every frame, in order, on this thread. The lanes start once every
    /// key is known or, with `graphicsKnown`, once the next chunk's graphics are not known yet; the chunks whose
    /// keys are not known then count as missing. Starts the early join once every key is known. The first error
    /// of the keys or the lanes after every lane has ended.
    void renderMissing(const GraphicsKey& graphicsKey, const GraphicsKnown& graphicsKnown, const fs::path& output) {
        LaneWork work(chunks_, leadIns_);
        FirstError firstError;
        std::vector<std::jthread> threads;  // ended before `work` goes
        const auto start = [&] {
            std::vector<std::size_t> list;
            for (std::size_t i = 0; i < chunks_.size(); ++i)
                if (work.mayRender(i)) list.push_back(i);
            startLanes(work, lanes(chunks_, list, workers_, usableCores(), leadIns_), threads, firstError);
        };
        bool started = false;
        try {
            for (std::size_t i = 0; i < chunks_.size(); ++i) {
                // A failed lane ends the call: the keys still to come are not waited for.
                if (firstError.any()) break;
                if (!started && graphicsKnown && chunks_[i].end > graphicsKnown()) {
                    trace_.step("lanes start with " + std::to_string(i) + " of " + std::to_string(chunks_.size()) +
                                " chunk keys known");
                    start();
                    started = true;
                }
                work.decide(i, decide(i, graphicsKey));
            }
            if (!firstError.any()) {
                trace_.step("chunk keys known: " + std::to_string(queued_.size()) + " to render");
                if (!started) start();
                started = true;
                startJoin(output);
            }
        } catch (...) {
            // The lanes take no more chunks; those being rendered are finished, for the next call to reuse.
            firstError.record(std::current_exception());
            work.stop();
        }
        work.close();
        threads.clear();  // every lane has ended here
        rendered_.insert(rendered_.end(), queuedInOrder_.begin(), queuedInOrder_.end());
        firstError.rethrow();
    }

    /// Renders `list` (plan indices, each key once) again on concurrent lanes; the first error of a lane after
    /// every lane has ended.
    void render(const std::vector<std::size_t>& list) {
        LaneWork work(chunks_, leadIns_);
        for (std::size_t i : list) work.decide(i, true);
        FirstError firstError;
        {
            std::vector<std::jthread> threads;
            startLanes(work, lanes(chunks_, list, workers_, usableCores(), leadIns_), threads, firstError);
        }  // every lane has ended here
        rendered_.insert(rendered_.end(), list.begin(), list.end());
        firstError.rethrow();
    }

    /// The reused chunks whose kind of video differs from the rendered chunks' (or, when none was rendered,
    /// from most of the plan's), their files removed: one movie cannot join both.
    std::vector<std::size_t> mismatched() {
        if (chunks_.empty()) return {};
        std::optional<Remuxer::VideoKind> reference;
        if (!rendered_.empty()) {
            reference = made_[rendered_.front()];
        } else {
            std::map<std::string, std::int64_t> votes;  // by kind, spelled out so that equal kinds count together
            std::map<std::string, Remuxer::VideoKind> kinds;
            for (const std::string& key : keys_) {
                const Remuxer::VideoKind& kind = *found_.at(key);
                const std::string id = std::to_string(kind.codec) + "/" + std::to_string(kind.width) + "x" +
                                       std::to_string(kind.height) + "/" + kind.headers;
                ++votes[id];
                kinds.emplace(id, kind);
            }
            const auto most = std::max_element(votes.begin(), votes.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
            reference = kinds.at(most->first);
        }
        std::vector<std::size_t> out;
        std::set<std::string> seen;
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            const std::string& key = keys_[i];
            if (queued_.contains(key) || !seen.insert(key).second) continue;
            if (reference && *found_.at(key) == *reference) continue;
            removeIfThere(chunkFile(i));
            queued_.insert(key);
            out.push_back(i);
        }
        if (!out.empty()) remade_ = true;
        return out;
    }

    /// When an earlier render left the voice track and the plan begins with reused chunks, starts joining
    /// them into `output` on a thread of its own while the lanes render the others.
    void startJoin(const fs::path& output) {
        std::size_t ready = 0;
        while (ready < chunks_.size() && !queued_.contains(keys_[ready])) ++ready;
        if (!voiceLufs_ || ready == 0) return;
        // The reused chunks after them are read while the lanes render, so that the join has only to write
        // them once the rendered ones are there.
        std::vector<std::size_t> complete;
        for (std::size_t i = ready; i < chunks_.size(); ++i)
            if (!queued_.contains(keys_[i])) complete.push_back(i);
        early_ = std::async(std::launch::async, [this, segments = segments(), output, ready, complete] {
            auto joining =
                std::make_unique<Remuxer::Joining>(segments, doc_.format.fps, voiceFile(), output, ready, complete);
            trace_.step("joined the first " + std::to_string(ready) + " chunks, read " +
                        std::to_string(complete.size()) + " later ones");
            return joining;
        });
    }

    /// Unless an earlier render left the voice track, starts mixing the edit's sound and writing it beside
    /// the chunks, on a thread of its own, so that it is ready when the chunks are.
    void startVoice() {
        if (voiceLufs_ || voice_.valid()) return;
        voicePart_ = claim_->voicePartFile(voiceKey_);
        voice_ = std::async(std::launch::async, [this] {
            const Voice voice = engines_.voice(doc_, media_);
            VoiceFile::write(voice.samples, voicePart_, voice.lufs);
            return voice.lufs;
        });
    }

    /// The sound and the chunks joined into `output`; the mix's loudness. A voice track mixed in this call
    /// takes its key's name once it is complete, for the next render to reuse; its partial file is removed
    /// whatever happens.
    double join(const fs::path& output) {
        if (!voiceLufs_) {
            startVoice();
            try {
                const double lufs = voice_.get();
                trace_.step("voice track mixed");
                fs::rename(voicePart_, voiceFile());
                voiceMixed_ = true;
                voiceLufs_ = lufs;
            } catch (...) {
                removeIfThere(voicePart_);
                throw;
            }
        }
        if (early_.valid()) {
            std::unique_ptr<Remuxer::Joining> joining;
            try {
                joining = early_.get();
            } catch (const std::exception&) {
                // The whole join below says what is wrong, if anything still is.
            }
            // Reused chunks rendered again for their kind of video may have been joined already.
            if (joining && !remade_) {
                joining->finish();
                trace_.step("joined");
                return *voiceLufs_;
            }
        }
        Remuxer::join(segments(), doc_.format.fps, voiceFile(), output);
        trace_.step("joined");
        return *voiceLufs_;
    }

    ~Job() {
        // A render that failed before the join: the mix is waited for and its partial file removed.
        if (voice_.valid()) {
            try {
                voice_.get();
            } catch (...) {
            }
            removeIfThere(voicePart_);
        }
    }

private:
    std::unique_ptr<FrameRenderer> makeRenderer() const {
        std::unique_ptr<FrameRenderer> renderer = engines_.renderer(doc_, media_);
        if (!renderer) throw std::invalid_argument("the frame renderer factory made no renderer");
        return renderer;
    }

    /// What a lane's renderer is asked for one chunk: its span, without sound.
    RenderOptions optionsFor(const Chunk& chunk) const {
        const auto fps = static_cast<double>(doc_.format.fps);
        RenderOptions options;
        options.scale = scale_;
        options.from = static_cast<double>(chunk.start) / fps;
        options.to = static_cast<double>(chunk.end) / fps;
        options.bitrate = bitrate_;
        options.audio = false;
        return options;
    }

    fs::path chunkFile(std::size_t i) const { return folder_ / chunkFileName(keys_[i]); }
    std::vector<Remuxer::Segment> segments() const {
        std::vector<Remuxer::Segment> out;
        out.reserve(chunks_.size());
        for (std::size_t i = 0; i < chunks_.size(); ++i) out.push_back({chunks_[i].frames(), chunkFile(i)});
        return out;
    }
    fs::path voiceFile() const { return folder_ / (voiceKey_ + ".m4a"); }

    /// The voice track of the key, when its file is a complete one (its loudness then taken from it and its
    /// modification time renewed, as the mark of its last use); a file that is not is removed.
    void findVoice() {
        const fs::path file = voiceFile();
        std::error_code ec;
        if (!fs::exists(file, ec)) return;
        voiceLufs_ = VoiceFile::loudness(file);
        if (!voiceLufs_) removeIfThere(file);
        else fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
    }

    /// The key of chunk `i` (listed in the claim) and whether the chunk is rendered: its key's file is missing
    /// or holds no movie of the chunk's frames (such a file is removed), and no earlier chunk of the key is
    /// rendered. A file that is reused has its modification time renewed, as the mark of its last use.
    bool decide(std::size_t i, const GraphicsKey& graphicsKey) {
        keys_[i] = chunkKey(*lookups_, chunks_[i], settings_, graphicsKey);
        const std::string& key = keys_[i];
        if (queued_.contains(key)) return false;
        auto it = found_.find(key);
        if (it == found_.end()) {
            // Listed before it is looked at, under the folder's lock: no render beside this one prunes it then.
            const FolderLock lock(folder_, false);
            std::vector<std::string> listed(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            listed.push_back(voiceKey_);
            claim_->publish(listed);
            const fs::path file = chunkFile(i);
            std::error_code ec;
            std::optional<Remuxer::VideoKind> kind;
            if (fs::exists(file, ec)) {
                kind = Remuxer::segmentVideo(file, chunks_[i].frames(), doc_.format.fps);
                if (!kind) removeIfThere(file);
                // Pruning lets the chunks used least recently go first.
                else fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
            }
            it = found_.emplace(key, std::move(kind)).first;
        }
        if (it->second) return false;
        queued_.insert(key);
        queuedInOrder_.push_back(i);
        return true;
    }

    /// Lays `laneList` out on `work` and starts a thread for each of its lanes that has chunks.
    void startLanes(LaneWork& work, std::vector<std::vector<std::size_t>> laneList, std::vector<std::jthread>& threads,
                    FirstError& firstError) {
        std::vector<bool> busy;
        for (const std::vector<std::size_t>& lane : laneList) busy.push_back(!lane.empty());
        work.layOut(std::move(laneList));
        for (std::size_t l = 0; l < busy.size(); ++l) {
            if (!busy[l]) continue;
            try {
                threads.emplace_back([&, l] {
                    try {
                        runLane(l, work);
                    } catch (...) {
                        firstError.record(std::current_exception());
                        work.drop(l);
                    }
                });
            } catch (...) {
                firstError.record(std::current_exception());
                for (std::size_t k = l; k < busy.size(); ++k) work.drop(k);
                break;
            }
        }
    }

    void runLane(std::size_t laneIndex, LaneWork& work) {
        std::unique_ptr<FrameRenderer> renderer;
        while (const std::optional<std::size_t> next = work.next(laneIndex)) {
            if ((engines_.stopped && engines_.stopped()) || (engines_.abandoned && engines_.abandoned()))
                throw RenderError("the render was stopped");
            const std::size_t i = *next;
            const Chunk& chunk = chunks_[i];
            if (!renderer) {
                renderer = makeRenderer();
                const std::optional<double>& lead = leadIns_.at(i);
                trace_.step("lane " + std::to_string(laneIndex) + " has its renderer; chunk " +
                            std::to_string(chunk.start) + "-" + std::to_string(chunk.end) + " decodes " +
                            (lead ? std::to_string(static_cast<long long>(std::lround(*lead))) : std::string("?")) +
                            " frames before it");
                if (overlayFor_) renderer->overlay = overlayFor_(laneIndex);
                if (overlayBehindFor_) renderer->overlayBehind = overlayBehindFor_(laneIndex);
                renderer->abandoned = engines_.abandoned;
                // The lane's first chunk starts reading its source (opening it, decoding from the key frame
                // before its first picture) while the renderer opens its writer; later chunks read on where the
                // one before stopped.
                renderer->readAhead(optionsFor(chunk));
            }
            const fs::path final = chunkFile(i);
            const fs::path temporary = claim_->partFile(keys_[i]);
            try {
                const RenderReport report = renderer->render(temporary, optionsFor(chunk));
                const std::string span = std::to_string(chunk.start) + "-" + std::to_string(chunk.end);
                trace_.step("lane " + std::to_string(laneIndex) + " chunk " + span + " rendered");
                // Only a movie that holds the chunk's pictures takes the chunk's name.
                made_[i] = Remuxer::segmentVideo(temporary, chunk.frames(), doc_.format.fps);
                if (!made_[i]) throw RenderError("chunk render made no usable movie: " + chunkFileName(keys_[i]));
                stages_.add(report.stageSeconds);
                removeIfThere(final);
                fs::rename(temporary, final);
                trace_.step("lane " + std::to_string(laneIndex) + " chunk " + span + " checked");
            } catch (...) {
                removeIfThere(temporary);
                throw;
            }
            counter_.add(chunk.frames(), work.frames(), progress_);
        }
    }

    const Engines& engines_;
    std::unique_ptr<FolderClaim> claim_;  // outlives every file the call writes
    const EditDocument doc_;
    const std::map<std::string, fs::path>& media_;
    const fs::path& folder_;
    const double scale_;
    const std::int64_t bitrate_;
    const std::int64_t workers_;
    const OverlayFor& overlayFor_;
    const OverlayFor& overlayBehindFor_;
    const Progress& progress_;

    std::vector<Chunk> chunks_;
    KeySettings settings_;
    std::optional<TimelineLookups> lookups_;
    // By plan index: the chunk's key once known. Written on the calling thread before the chunk's fate is told to
    // the lanes, which read it only then.
    std::vector<std::string> keys_;
    std::vector<std::optional<double>>
        leadIns_;  // by plan index: the frames decoded before the chunk's first picture
    std::map<std::string, std::optional<Remuxer::VideoKind>> found_;  // key -> the video of its usable file
    std::set<std::string> queued_;                                   // keys rendered in this call
    std::vector<std::size_t> queuedInOrder_;                         // the plan indices of their first chunks
    std::vector<std::size_t> rendered_;                              // plan indices rendered, in order
    std::vector<std::optional<Remuxer::VideoKind>> made_;            // by plan index; each lane writes its own
    Counter counter_;
    StageSum stages_;
    Trace trace_;
    std::string voiceKey_;
    bool voiceMixed_ = false;  // the voice track was mixed and written by this call
    std::optional<double> voiceLufs_;  // the voice track's loudness once its file is there
    fs::path voicePart_;
    std::future<double> voice_;
    bool remade_ = false;  // reused chunks were rendered again for their kind of video
    // The join of the leading reused chunks, begun beside the lanes. Declared last: it ends first.
    std::future<std::unique_ptr<Remuxer::Joining>> early_;
};

}  // namespace

ChunkedReport render(const Engines& engines, const EditDocument& doc, const std::map<std::string, fs::path>& media,
                     const fs::path& output, const fs::path& chunkFolder, double scale, std::int64_t bitrate,
                     std::int64_t workers, const GraphicsKey& graphicsKey, const OverlayFor& overlayFor,
                     const OverlayFor& overlayBehindFor, const Progress& progress, const GraphicsKnown& graphicsKnown) {
    const auto started = std::chrono::steady_clock::now();
    if (!engines.renderer) throw std::invalid_argument("a chunked render needs a frame renderer");
    if (!engines.voice) throw std::invalid_argument("a chunked render needs an audio mix");

    Job job(engines, doc.withPhotoFreezes(media), media, chunkFolder, scale, bitrate, workers, overlayFor,
            overlayBehindFor, progress);
    fs::create_directories(chunkFolder);
    if (job.doc().format.fps < 1) throw RenderError("the edit's frame rate must be at least 1 frame per second");
    if (!(std::isfinite(scale) && scale > 0)) throw RenderError("the render scale must be a positive number");
    if (bitrate < 1) throw RenderError("the render bit rate must be a positive number");

    job.plan();
    {
        const FolderLock lock(chunkFolder, false);
        job.claim();
    }
    double lufs = 0;
    try {
        job.startVoice();
        job.renderMissing(graphicsKey, graphicsKnown, output);
        if (const std::vector<std::size_t> again = job.mismatched(); !again.empty()) job.render(again);
        lufs = job.join(output);
    } catch (const std::exception& error) {
        // Out of room, what this call wrote goes: kept for the next render it would fill the disk.
        if (outOfRoom(error)) job.discardWritten();
        throw;
    }

    std::set<std::string> used(job.keys().begin(), job.keys().end());
    used.insert(job.voiceKey());
    prune(chunkFolder, used, engines.retention);
    job.trace().step("pruned");
    if (progress) progress(1.0);
    ChunkedReport report;
    report.chunks = job.chunks();
    report.rendered = job.rendered();
    report.reused = report.chunks - report.rendered;
    report.seconds = job.doc().duration();
    report.renderSeconds = tenth(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    report.stageSeconds = job.stageSeconds();
    report.lufs = tenth(lufs);
    return report;
}

}  // namespace kestrune::ChunkedRender
