#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/MovieWriter.h"
#include "KestruneCore/media/PixelBuffers.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/media/WorkerThread.h"
#include "KestruneCore/render/CardFrame.h"
#include "KestruneCore/render/FramePipeline.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/PCMFeeder.h"
#include "KestruneCore/render/PlainFrame.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/TransitionWindow.h"
#include "KestruneCore/render/TransitionFrame.h"
#include "KestruneCore/render/VoiceBuilder.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double tenth(double v) { return std::round(v * 10) / 10; }

std::string cropText(const std::optional<EditDocument::Rect>& crop) {
    if (!crop) return "c";
    return decimalText(crop->x) + "," + decimalText(crop->y) + "," + decimalText(crop->w) + "," + decimalText(crop->h);
}

/// The movie's sound track as the feeder sees it: the writer takes every buffer at once (it queues them
/// for its own thread) and completes the track when the movie is finished.
class WriterAudio : public PCMFeeder::Input {
public:
    explicit WriterAudio(MovieWriter& writer) : writer_(writer) {}
    bool readyForMoreMediaData() override { return true; }
    bool append(const PCMFeeder::Buffer& buffer) override {
        try {
            writer_.appendAudio(buffer.interleaved.data(), static_cast<std::int64_t>(buffer.frames()), buffer.start);
            return true;
        } catch (const RenderError&) {
            return false;
        }
    }
    void markAsFinished() override {}

private:
    MovieWriter& writer_;
};

/// Nice levels a render's decoding and encoding run below its drawing (see mediaPriorityDrop): none on two
/// processors or fewer. There the render is held up by processor time throughout (drawing threads waiting at
/// a pass's end leave their processor to the decoder or the encoder, never idle), so a lower priority gains
/// the drawing nothing and only hands the render's time to other programs.
int mediaPriority() { return usableProcessors() > 2 ? mediaPriorityDrop : 0; }

/// The decoded pictures of one output frame.
struct Decoded {
    std::optional<Image> main;
    std::shared_ptr<const Bitmap> mainPicture;  // the pixels of `main`
    // Instead of both, the main picture as decoded, for a frame that may be plain.
    std::shared_ptr<const YuvFrame> mainYuv;
    double mainWidth = 0;
    double mainHeight = 0;
    std::map<int, Image> layers;
    // For a freeze frame without other pictures: the scene the processor draws it from (plainFreeze), made
    // beside the decoding so that the drawing thread only draws it; `freezeMade` tells it was looked at.
    std::optional<FreezeFrame::Scene> freeze;
    bool freezeMade = false;
};

/// What one output frame needs decoded.
struct Request {
    std::string key;
    std::string clip;
    double time = 0;
    std::optional<EditDocument::Rect> crop;
    double width = 0;
    double height = 0;
    int index = 0;
    bool main = false;
};

}  // namespace

MovieWriter::Settings Renderer::writerSettings() const {
    MovieWriter::Settings settings;
    settings.fps = static_cast<int>(doc_.format.fps);
    settings.lowerPriorityBy = mediaPriority();
    return settings;
}

void Renderer::readAhead(const RenderOptions& options) {
    readAhead_.reset();
    try {
        const Canvas cv = canvas(options.scale);
        const double duration = doc_.duration();
        const double at = std::max(std::min(options.from, std::min(duration, options.to.value_or(duration))), 0.0);
        if (!std::isfinite(at) || freezeAt(at)) return;
        const std::optional<Source> src = source(at);
        if (!src) return;
        const fs::path file = asset(src->clip);
        const SDRComposition made = composition(src->clip, src->crop, cv.width, cv.height);
        const double time = src->time;
        const int priorityDrop = mediaPriority();
        auto read = [file, made, time, priorityDrop] {
            lowerThreadPriority(priorityDrop);
            std::unique_ptr<SequentialReader> reader = SequentialReader::open(file, made, time, time + 30);
            // As the render asks first: the picture as decoded where it passes through, else converted.
            if (!reader->yuvFrame(time)) reader->frame(time);
            return reader;
        };
        readAhead_ = ReadAhead{src->clip + "|" + cropText(src->crop), options.scale,
                               std::async(std::launch::async, std::move(read))};
    } catch (const std::exception&) {
        // The render opens the source itself and says what is wrong.
        readAhead_.reset();
    }
}

std::string Renderer::encoder() const { return MovieWriter::encoderTag(writerSettings()); }

std::vector<float> Renderer::voice() const {
    const VoiceBuilder builder{doc_, [this](const std::string& clip) { return asset(clip); }};
    return builder.mix().samples;
}

RenderReport Renderer::render(const fs::path& output, const RenderOptions& options, const Progress& progress) {
    const Clock::time_point started = Clock::now();
    const Canvas cv = canvas(options.scale);
    const double s = options.scale;
    const double videoBitRate = std::trunc(s * s * static_cast<double>(options.bitrate));
    if (!(options.bitrate > 0) || !(videoBitRate >= 1) || videoBitRate > 1e10)
        throw RenderError("bit rate " + std::to_string(options.bitrate) + " at scale " + decimalText(s) +
                          " is outside 1 bit/s to 10 Gbit/s");
    if (!std::isfinite(options.from) || (options.to && std::isnan(*options.to)))
        throw RenderError("render span is not a number");
    const std::int64_t fpsWhole = doc_.format.fps;
    const double fps = static_cast<double>(fpsWhole);
    const double duration = doc_.duration();
    const double end = std::min(duration, options.to.value_or(duration));
    const double start = std::max(std::min(options.from, end), 0.0);
    const auto frames = static_cast<std::int64_t>(std::llround((end - start) * fps));
    // The first frame's source is opened and read on a thread of its own (unless a chunked render's lane
    // did so already) while the writer opens and the stills are prepared.
    if (!readAhead_ && frames > 0) readAhead(options);

    // The mix of the whole edit, sliced to the span, made on a thread of its own while the first frames are
    // drawn; the sound is handed to the writer from the frame at which it is ready. The muxer holds the
    // pictures' packets until then (up to ten seconds of movie; a slower mix leaves the first pictures
    // ahead of the sound in the file, which players read the same).
    const auto mixed = [this, start, end]() {
        const Clock::time_point voiceStarted = Clock::now();
        VoiceBuilder::Mix mix = VoiceBuilder{doc_, [this](const std::string& clip) { return asset(clip); }}.mix();
        std::vector<float> slice;
        const auto a = static_cast<std::size_t>(std::trunc(start * PCMFeeder::sampleRate));
        const auto b = std::min(mix.samples.size(), static_cast<std::size_t>(std::trunc(end * PCMFeeder::sampleRate)));
        if (a < b) slice.assign(mix.samples.begin() + static_cast<std::ptrdiff_t>(a),
                                mix.samples.begin() + static_cast<std::ptrdiff_t>(b));
        mix.samples = std::move(slice);
        return std::pair{std::move(mix), since(voiceStarted)};
    };
    std::future<std::pair<VoiceBuilder::Mix, double>> mixing;
    if (options.audio) mixing = std::async(std::launch::async, mixed);
    VoiceBuilder::Mix mix;
    mix.lufs = 0;
    std::map<std::string, double> stages{{"voice", 0.0}};

    // The writer.
    std::error_code ignored;
    fs::remove(output, ignored);
    MovieWriter::Settings settings = writerSettings();
    settings.width = cv.pixelWidth;
    settings.height = cv.pixelHeight;
    settings.videoBitRate = static_cast<std::int64_t>(videoBitRate);
    settings.audio = options.audio;
    settings.lossless = options.lossless;
    MovieWriter writer(output, settings);
    WriterAudio audioInput(writer);
    std::optional<PCMFeeder> feeder;
    // Hands the sound over up to `until` seconds once the mix is there; with `wait`, waits for it.
    const auto feed = [&](double until, bool wait) {
        if (!feeder && mixing.valid() &&
            (wait || mixing.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
            auto [made, seconds] = mixing.get();
            stages["voice"] = seconds;
            feeder.emplace(std::move(made.samples), audioInput, true);
            made.samples = {};
            mix = std::move(made);
        }
        if (feeder) feeder->feed(until);
    };
    const bool trace = traceRequested();

    const auto prepareStarted = std::chrono::steady_clock::now();
    // The pictures before cut transitions and the stills of later freezes are decoded beside the first
    // frames and finished on this thread a second before their transition or freeze; a freeze's still as
    // soon as it is decoded, so that one that cannot be read stops the render early.
    Ahead ahead = prepareAhead(start, end, s);
    const auto finishOutgoingBy = [&](double t) {
        for (PendingOutgoing& pending : ahead.outgoing)
            if (pending.still.valid() && TransitionWindow::of(doc_.transitions[pending.transition]).start <= t + 1.0)
                finishOutgoing(pending, s);
        for (PendingFreeze& pending : ahead.freezes)
            if (pending.still.valid() &&
                (doc_.freezes[pending.freeze].from <= t + 1.0 ||
                 pending.still.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
                finishFreeze(pending, s);
    };
    if (trace)
        std::cerr << "[render] prepared in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - prepareStarted).count() << " s\n";

    std::map<std::string, std::unique_ptr<SequentialReader>> readers;
    // Readers for the piece after the next cut, opened and positioned ahead on threads of their own, so that
    // a cut does not wait for its clip to be opened and decoded up to the piece's start. Only the decoding
    // worker touches this table; the threads only open and read.
    struct Upcoming {
        double time = 0;  // the edit's time of the cut
        std::future<std::unique_ptr<SequentialReader>> reader;
    };
    std::map<std::string, Upcoming> upcoming;
    const int priorityDrop = mediaPriority();
    // Readers of pieces that have ended, kept for a later piece of the same clip: edits mostly cut a clip's
    // takes in their order, so the next piece of a clip often starts at or just after where its reader
    // stopped, and going on reading is cheaper than seeking to the key frame before it and decoding from
    // there. The oldest goes first beyond `maxParked`. They stay with the renderer after the render, for
    // the next chunk of a chunked render's lane, which starts where this one ended.
    constexpr std::size_t maxParked = 3;
    auto& parked = keptReaders_;
    if (keptScale_ != s) {
        for (auto& [key, reader] : parked) reader->cancelReading();
        parked.clear();
        keptScale_ = s;
    }
    const auto park = [&](const std::string& key, std::unique_ptr<SequentialReader> reader) {
        if (!reader) return;
        parked.emplace_back(key, std::move(reader));
        if (parked.size() > maxParked) {
            parked.front().second->cancelReading();
            parked.pop_front();
        }
    };
    // The reader opened ahead for this span is taken as a kept one, before any other of its key.
    if (readAhead_) {
        ReadAhead ahead = std::move(*readAhead_);
        readAhead_.reset();
        std::unique_ptr<SequentialReader> reader;
        try {
            reader = ahead.reader.get();
        } catch (const std::exception&) {
            // Opened again below, where the error is met and reported.
        }
        if (reader && ahead.scale == s) {
            std::erase_if(parked, [&](const auto& kept) { return kept.first == ahead.key; });
            park(ahead.key, std::move(reader));
        }
    }
    // A kept reader of `key` that can give the picture at `time` by reading on; null when there is none.
    const auto unpark = [&](const std::string& key, double time) -> std::unique_ptr<SequentialReader> {
        for (auto it = parked.begin(); it != parked.end(); ++it) {
            if (it->first != key) continue;
            std::unique_ptr<SequentialReader> reader = std::move(it->second);
            parked.erase(it);
            if (reader->lastAsked() - 0.001 <= time && time < reader->to()) return reader;
            reader->cancelReading();
            return nullptr;
        }
        return nullptr;
    };
    ImageContext& context = ImageContext::forThisThread();
    const std::size_t stride = static_cast<std::size_t>(cv.pixelWidth) * 4;
    const bool stretch = cv.pixelWidth != cv.width || cv.pixelHeight != cv.height;
    const ImageRect outputRect{0, 0, static_cast<double>(cv.pixelWidth), static_cast<double>(cv.pixelHeight)};
    if (frames > 0) stages["encoderWait"] = stages["overlayWait"] = stages["composeRender"] = 0;

    // The source pictures of frame i: its requests, the readers kept or opened for them, and what they give.
    // The frames after frame i are decoded on a worker thread while frame i is composed, rendered and
    // encoded; the worker touches only the reader table and the composition caches, which composing does
    // not use.
    const auto decode = [&](std::int64_t i) {
        const double t = start + static_cast<double>(i) / fps;
        std::vector<Request> requests;
        for (const TimelineLookups::Read& read : lookups_.reads(t)) {
            const Source& src = read.source;
            switch (read.use) {
            case TimelineLookups::Read::Use::main:
                requests.push_back({src.clip + "|" + cropText(src.crop), src.clip, src.time, src.crop, cv.width,
                                    cv.height, 0, true});
                break;
            case TimelineLookups::Read::Use::card:
                // Photo cards come from the prepared pictures; a photo that could not be read shows no card.
                if (layerStills_.contains(read.index) || photoURL(src.clip)) break;
                requests.push_back({src.clip + "|box" + std::to_string(read.index), src.clip, src.time, src.crop,
                                    std::round(read.rect.w * s), std::round(read.rect.h * s),
                                    static_cast<int>(read.index), false});
                break;
            case TimelineLookups::Read::Use::speaker:
                requests.push_back({src.clip + "|speaker|" + cropText(src.crop), src.clip, src.time, src.crop, cv.width,
                                    cv.height, -1, false});
                break;
            case TimelineLookups::Read::Use::freeze:
            case TimelineLookups::Read::Use::ground:
                break;  // prepared before the frames are drawn
            }
        }
        std::set<std::string> keys;
        for (const auto& r : requests) keys.insert(r.key);
        for (auto it = readers.begin(); it != readers.end();) {
            if (keys.contains(it->first)) {
                ++it;
            } else {
                park(it->first, std::move(it->second));
                it = readers.erase(it);
            }
        }
        // A frame that may be plain (the main picture alone, nothing of the document over it but still
        // text) takes its picture as decoded when the reader gives it so: the writer encodes it as it is.
        const bool passable = !stretch && requests.size() == 1 && requests.front().main && mayBePlain(t);
        Decoded decoded;
        for (const auto& r : requests) {
            auto& slot = readers[r.key];
            if (!slot)
                if (auto ahead = upcoming.find(r.key); ahead != upcoming.end()) {
                    Upcoming opened = std::move(ahead->second);
                    upcoming.erase(ahead);
                    slot = opened.reader.get();
                }
            if (!slot) slot = unpark(r.key, r.time);
            // A reader only reads forward; it seeks by itself when a key frame ahead saves decoding.
            const bool reuse = slot && slot->lastAsked() - 0.001 <= r.time && r.time < slot->to();
            if (!reuse) {
                if (slot) slot->cancelReading();
                slot.reset();
                const fs::path file = asset(r.clip);
                slot = SequentialReader::open(file, composition(r.clip, r.crop, r.width, r.height), r.time, r.time + 30);
            }
            if (passable)
                if (std::shared_ptr<const YuvFrame> yuv = slot->yuvFrame(r.time)) {
                    decoded.mainWidth = yuv->width(), decoded.mainHeight = yuv->height();
                    decoded.mainYuv = std::move(yuv);
                    continue;
                }
            const std::shared_ptr<const Bitmap> picture = slot->frame(r.time);
            if (!picture) continue;
            if (r.main) {
                decoded.mainWidth = picture->width, decoded.mainHeight = picture->height;
                decoded.main = Image::fromBitmap(picture, ColourSpace::bt709, true);
                decoded.mainPicture = picture;
            } else {
                decoded.layers.emplace(r.index, Image::fromBitmap(picture, ColourSpace::bt709, true));
            }
        }
        // A freeze frame's scene (its oval rings are drawn anew on every frame) is made here, ahead of the
        // frame, on this thread: the drawing thread would otherwise hold up the encoder while it makes it.
        if (!stretch && requests.empty() && freezeAt(t)) {
            try {
                decoded.freeze = plainFreeze(t, s);
                decoded.freezeMade = true;
            } catch (const std::exception&) {
                // Made again where the frame is drawn, which reports what is wrong.
            }
        }
        // The next cut within a second: its reader is opened now.
        const std::string mainKey = requests.empty() || !requests.front().main ? std::string() : requests.front().key;
        for (int k = 1; k <= static_cast<int>(fps); ++k) {
            const double ahead = t + k / fps;
            if (ahead >= end) break;
            if (freezeAt(ahead)) continue;
            const auto src = source(ahead);
            if (!src) continue;
            const std::string key = src->clip + "|" + cropText(src->crop);
            if (key == mainKey) continue;
            if (!readers.contains(key) && !upcoming.contains(key)) {
                if (std::unique_ptr<SequentialReader> kept = unpark(key, src->time)) {
                    // A reader the clip had before goes on from where it stopped, if nothing is cheaper.
                    const double at = src->time;
                    auto goOn = [kept = std::move(kept), at, priorityDrop]() mutable {
                        lowerThreadPriority(priorityDrop);
                        kept->frame(at);
                        return std::move(kept);
                    };
                    upcoming[key] = {ahead, std::async(std::launch::async, std::move(goOn))};
                    break;
                }
                const fs::path file = asset(src->clip);
                const SDRComposition made = composition(src->clip, src->crop, cv.width, cv.height);
                const double at = src->time;
                upcoming[key] = {ahead, std::async(std::launch::async, [file, made, at, priorityDrop] {
                                     lowerThreadPriority(priorityDrop);
                                     std::unique_ptr<SequentialReader> reader =
                                         SequentialReader::open(file, made, at, at + 30);
                                     reader->frame(at);
                                     return reader;
                                 })};
            }
            break;
        }
        // Readers opened ahead for cuts that have passed are dropped.
        for (auto it = upcoming.begin(); it != upcoming.end();)
            it = it->second.time < t - 1.0 ? upcoming.erase(it) : std::next(it);
        return decoded;
    };
    // One thread decodes for the whole render (a thread started for every frame costs more than waits),
    // below the priority of drawing where processors are to spare, as the decoders' own threads it starts.
    // It keeps two frames ahead, so that a frame slow to decode (after a cut, with a second picture) is made
    // up by the quicker ones.
    WorkerThread decoder(priorityDrop);
    // While the pictures pass through as decoded (and over freezes drawn on the processor) it keeps six: a
    // picture the decoder still refers to (a reference frame) cannot be drawn on where it lies and is copied
    // whole first, and a few frames further on the decoder has let go of most of them.
    constexpr std::size_t decodedAhead = 2, passingAhead = 6;
    bool passing = false;
    std::deque<std::future<Decoded>> next;
    std::int64_t asked = 0;
    const auto askAhead = [&] {
        for (; asked < frames && next.size() < (passing ? passingAhead : decodedAhead); ++asked)
            next.push_back(decoder.run([&decode, k = asked] { return decode(k); }));
    };
    askAhead();

    // Each frame is read back and handed to the writer once the next one is being drawn, so that the
    // driver's threads draw while this thread reads, composes and uploads. Gives the time the writer took.
    const ImageContext::Output pixelsOut{PixelFormat::rgba8, ColourSpace::bt709, false};
    ImageContext::Pending drawing;
    std::int64_t drawingIndex = -1;
    const auto handOver = [&] {
        // RGBA, the order decoded frames come in, so that what shows a frame unchanged is a plain copy.
        std::vector<std::uint8_t> pixels = writer.frameBuffer();
        context.finish(drawing, pixels.data(), stride);
        const Clock::time_point appendStarted = Clock::now();
        writer.appendFrame(std::move(pixels), MovieWriter::PixelOrder::rgba, drawingIndex);
        return since(appendStarted);
    };

    // Frames drawn on the processor are drawn several at once (see FramePipeline), each from what it holds
    // of its own: its pictures, its scene, its graphic and its text cards (the cards moving in among them are
    // resampled anew for every frame). Counted here as they are started, in frame order.
    std::atomic<std::int64_t> drawnInPlace{0};
    std::int64_t passedThrough = 0, gradedHere = 0, freezesHere = 0, cardFramesHere = 0, crossingsHere = 0;
    const int inFlight =
        options.framesInFlight > 0 ? options.framesInFlight : FramePipeline::framesFor(usableProcessors());
    FramePipeline pipeline(writer, inFlight);
    const int width = cv.pixelWidth, height = cv.pixelHeight;
    // What is laid over a frame drawn on the processor: the text cards of the last plainCards (its moving
    // cards taken over) and the graphic, whose buffer serves a later graphic read once the frame is drawn.
    struct Over {
        std::vector<PlainCard> cards;
        std::deque<TextCard> moving;
        std::optional<Bitmap> graphic;
        std::vector<PlainFrame::Layer> layers() const {
            std::vector<PlainFrame::Layer> made;
            for (const PlainCard& c : cards) made.push_back({&c.card->pixels, c.x, c.y, c.opacity});
            if (graphic) made.push_back({&*graphic, 0, 0, 1});
            return made;
        }
        void done() {
            if (graphic) PixelBuffers::giveBack(std::move(*graphic));
            graphic.reset();
        }
    };
    std::vector<PlainCard> cardsOnFrame;
    const auto over = [&](std::optional<Bitmap>& graphic) {
        auto made = std::make_unique<Over>();
        made->cards = cardsOnFrame;
        made->moving.swap(movingCards_);
        made->graphic = std::move(graphic);
        graphic.reset();
        return made;
    };

    // A plain frame (no look, no freeze, no graphics behind the person: the source picture filling the
    // canvas with still text cards, and captured graphics of the canvas's size over them) is drawn straight
    // into the writer's pixels; the image engine would give the same bytes.
    // With `grade`, a frame whose look is only its grade and finish: graded on the processor first.
    const auto drawPlain = [&](std::shared_ptr<const Bitmap> picture, std::int64_t index, std::unique_ptr<Over> on,
                               std::optional<GradedFrame::Look> grade) {
        if (grade) ++gradedHere;
        return pipeline.start(index, [&writer, width, height, stride, picture = std::move(picture), on = std::move(on),
                                      grade = std::move(grade)]() -> FramePipeline::Drawn {
            std::vector<std::uint8_t> pixels = writer.frameBuffer();
            std::copy(picture->rgba.begin(), picture->rgba.end(), pixels.begin());
            if (grade) GradedFrame::draw(pixels.data(), width, height, stride, *grade, {});
            for (const PlainCard& c : on->cards)
                PlainFrame::layCard(pixels.data(), width, height, stride, c.card->pixels, c.x, c.y, c.opacity);
            if (on->graphic) PlainFrame::layCard(pixels.data(), width, height, stride, *on->graphic, 0, 0, 1);
            on->done();
            return {std::move(pixels), nullptr};
        });
    };

    // The same for a picture as decoded: it goes to the writer as it is, or, with cards or graphics on it,
    // copied and drawn on where they cover it.
    // With `grade`, the picture is graded into a writer buffer on the way, the layers laid over it there.
    const auto drawPlainYuv = [&](std::shared_ptr<const YuvFrame> picture, std::int64_t index, std::unique_ptr<Over> on,
                                  std::optional<GradedFrame::Look> grade) {
        ++passedThrough;
        if (grade) ++gradedHere;
        return pipeline.start(index, [&writer, &drawnInPlace, picture = std::move(picture), on = std::move(on),
                                      grade = std::move(grade)]() mutable -> FramePipeline::Drawn {
            const std::vector<PlainFrame::Layer> layers = on->layers();
            if (grade) {
                std::shared_ptr<YuvFrame> drawn = writer.yuvFrameBuffer();
                GradedFrame::draw(*picture, *drawn, *grade, layers);
                picture = std::move(drawn);
            } else if (!layers.empty() && picture.use_count() == 1 && picture->writable()) {
                // Nobody else holds the decoded pixels (the decoder let go of them): drawn on where they lie.
                std::shared_ptr<YuvFrame> own = std::const_pointer_cast<YuvFrame>(std::move(picture));
                PlainFrame::blendOver(*own, layers);
                picture = std::move(own);
                ++drawnInPlace;
            } else if (!layers.empty()) {
                std::shared_ptr<YuvFrame> drawn = writer.yuvFrameBuffer();
                PlainFrame::blendOver(*drawn, layers, picture.get());
                picture = std::move(drawn);
            }
            on->done();
            return {{}, std::move(picture)};
        });
    };

    // A freeze frame with nothing of a look on it, drawn on the processor into a writer buffer.
    // With `look`, the freeze under a look the processor draws.
    const auto drawFreezeYuv = [&](FreezeFrame::Scene scene, std::int64_t index, std::unique_ptr<Over> on,
                                   std::optional<GradedFrame::Look> look) {
        ++freezesHere;
        return pipeline.start(index, [&writer, scene = std::move(scene), on = std::move(on),
                                      look = std::move(look)]() -> FramePipeline::Drawn {
            std::shared_ptr<YuvFrame> drawn = writer.yuvFrameBuffer();
            if (look)
                FreezeFrame::draw(scene, *drawn, *look, on->layers());
            else
                FreezeFrame::draw(scene, *drawn, on->layers());
            on->done();
            return {{}, std::move(drawn)};
        });
    };

    // A frame with b-roll cards that the processor draws: its scene, when `may` and the text cards allow.
    const auto cardFrame = [&](bool may, const Decoded& decoded, double t) -> std::optional<CardFrame::Scene> {
        if (!may || !decoded.mainPicture) return std::nullopt;
        std::optional<CardFrame::Scene> made = CardFrame::scene(*this, t, s, decoded.layers);
        if (made && !plainCards(t, cv, cardsOnFrame)) made.reset();
        return made;
    };
    const auto drawCardFrame = [&](CardFrame::Scene scene, std::shared_ptr<const Bitmap> picture, std::int64_t index,
                                   std::unique_ptr<Over> on) {
        ++cardFramesHere;
        return pipeline.start(index, [&writer, stride, scene = std::move(scene), picture = std::move(picture),
                                      on = std::move(on)]() -> FramePipeline::Drawn {
            std::shared_ptr<YuvFrame> drawn = writer.yuvFrameBuffer();
            CardFrame::draw(scene, picture->rgba.data(), stride, *drawn, on->layers());
            on->done();
            return {{}, std::move(drawn)};
        });
    };

    // A frame of a transition the processor draws, from the decoded picture into a writer buffer.
    const auto drawCrossing = [&](const Decoded& decoded, TransitionFrame::Look look, std::int64_t index,
                                  std::unique_ptr<Over> on) {
        ++crossingsHere;
        return pipeline.start(index, [&writer, yuv = decoded.mainYuv, rgba = decoded.mainPicture, look = std::move(look),
                                      on = std::move(on)]() -> FramePipeline::Drawn {
            std::optional<Bitmap> converted;
            if (yuv) converted = yuv->toBitmap();
            const Bitmap& picture = converted ? *converted : *rgba;
            std::shared_ptr<YuvFrame> drawn = writer.yuvFrameBuffer();
            TransitionFrame::draw(picture.rgba.data(), *drawn, look, on->layers());
            on->done();
            return {{}, std::move(drawn)};
        });
    };

    for (std::int64_t i = 0; i < frames; ++i) {
        if (abandoned && abandoned()) throw RenderError("the render was stopped");
        const double t = start + static_cast<double>(i) / fps;
        const Clock::time_point decodeWaitStarted = Clock::now();
        Decoded decoded = next.front().get();
        next.pop_front();
        const double decodeWait = since(decodeWaitStarted);
        passing = decoded.mainYuv || decoded.freezeMade;
        askAhead();

        if (trace) std::cerr << "[render] f" << i << "\n";
        finishOutgoingBy(t);

        // Graphics.
        const Clock::time_point overlayStarted = Clock::now();
        std::optional<Bitmap> frontPicture = overlayBitmap(overlay, t);
        std::optional<Image> behind;
        for (const auto& span : doc_.cutouts)
            if (span.from <= t && t < span.to) {
                behind = overlayPicture(overlayBehind, t);
                break;
            }
        stages["overlayWait"] += since(overlayStarted);

        // Compose, render and hand over.
        const Clock::time_point composeStarted = Clock::now();
        double waited = 0;
        const bool plainFront =
            !frontPicture || (frontPicture->width == cv.pixelWidth && frontPicture->height == cv.pixelHeight);
        const bool mainFills =
            (decoded.mainYuv && decoded.mainYuv->width() == cv.pixelWidth &&
             decoded.mainYuv->height() == cv.pixelHeight) ||
            (decoded.mainPicture && decoded.mainPicture->width == cv.pixelWidth &&
             decoded.mainPicture->height == cv.pixelHeight &&
             decoded.mainPicture->rgba.size() == stride * static_cast<std::size_t>(cv.pixelHeight));
        // A frame of a document with a look may still be plain but for its grade and finish.
        std::optional<GradedFrame::Look> frameGrade;
        if (hasLook() && plainFront && !behind && !stretch && decoded.layers.empty() && mainFills)
            frameGrade = GradedFrame::frameLook(*this, t, s);
        if (frameGrade && frameGrade->isIdentity()) frameGrade.reset();
        // A frame with b-roll cards is drawn here only as drawCardFrame draws it.
        const bool withCards = hasLook() && !windowedBRolls(t).empty();
        const bool plain = plainFront && !behind && !stretch && decoded.layers.empty() && mainFills && !withCards &&
                           plainCards(t, cv, cardsOnFrame);
        std::optional<CardFrame::Scene> cardScene = cardFrame(withCards && plainFront && !behind && !stretch &&
                                                                    mainFills, decoded, t);
        std::optional<FreezeFrame::Scene> still;
        if (!plain && !cardScene && plainFront && !behind && !stretch)
            still = decoded.freezeMade ? std::move(decoded.freeze) : plainFreeze(t, s);
        std::optional<GradedFrame::Look> stillLook;
        if (!still && !plain && !cardScene && plainFront && !behind && !stretch && hasLook())
            if ((still = lookedFreeze(t, s))) stillLook = GradedFrame::freezeLook(*this, t, s);
        if (still && !plainCards(t, cv, cardsOnFrame, true)) still.reset();
        std::optional<TransitionFrame::Look> crossing;
        if (!cardScene && !still && !plain && hasLook() && plainFront && !behind && !stretch &&
            decoded.layers.empty() && mainFills)
            crossing = TransitionFrame::at(*this, t, s);
        // The cards over it are laid as over a freeze frame: the transition's look has been asked about.
        if (crossing && !plainCards(t, cv, cardsOnFrame, true)) crossing.reset();
        if (cardScene) {
            if (!drawing.isEmpty()) waited = handOver();
            waited += drawCardFrame(std::move(*cardScene), decoded.mainPicture, i, over(frontPicture));
            feed(t + 1.0, false);
        } else if (still) {
            if (!drawing.isEmpty()) waited = handOver();
            waited += drawFreezeYuv(std::move(*still), i, over(frontPicture), std::move(stillLook));
            feed(t + 1.0, false);
        } else if (crossing) {
            if (!drawing.isEmpty()) waited = handOver();
            waited += drawCrossing(decoded, std::move(*crossing), i, over(frontPicture));
            feed(t + 1.0, false);
        } else if (plain && decoded.mainYuv) {
            if (!drawing.isEmpty()) waited = handOver();
            waited += drawPlainYuv(std::move(decoded.mainYuv), i, over(frontPicture), std::move(frameGrade));
            feed(t + 1.0, false);
        } else if (plain) {
            // The frame before it goes first: the writer takes frames in order.
            if (!drawing.isEmpty()) waited = handOver();
            waited += drawPlain(decoded.mainPicture, i, over(frontPicture), std::move(frameGrade));
            feed(t + 1.0, false);
        } else {
            if (decoded.mainYuv) {
                // Not plain after all (graphics of another size over it): the picture is converted here.
                auto picture = std::make_shared<const Bitmap>(decoded.mainYuv->toBitmap());
                decoded.main = Image::fromBitmap(picture, ColourSpace::bt709, true);
                decoded.mainPicture = std::move(picture);
                decoded.mainYuv.reset();
            }
            std::optional<Image> front;
            if (frontPicture) front = Image::fromBitmap(std::move(*frontPicture), ColourSpace::sRGB);
            Image image = compose(decoded.main, std::nullopt, decoded.layers, t, decoded.mainWidth, decoded.mainHeight, s);
            image = finishFrame(image, behind, front, t, s);
            if (stretch) image = image.scaled(cv.pixelWidth / cv.width, cv.pixelHeight / cv.height);
            ImageContext::Pending begun = context.begin(image, outputRect, pixelsOut);
            // The frames before it, drawn on the processor, go first.
            waited = pipeline.drain();
            if (!drawing.isEmpty()) waited += handOver();
            drawing = std::move(begun);
            drawingIndex = i;
            feed(t + 1.0, false);
        }
        // The graphic's pixels have been drawn (a frame drawn on the processor took it along): their buffer
        // serves the next graphic read.
        if (frontPicture) PixelBuffers::giveBack(std::move(*frontPicture));
        stages["encoderWait"] += waited;
        stages["composeRender"] += since(composeStarted) - waited + decodeWait;

        if (progress && i % 15 == 0) progress(static_cast<double>(i) / static_cast<double>(frames));
    }

    // Finishing. An abandoned render flushes nothing: the encoder holds many frames still to code.
    if (abandoned && abandoned()) throw RenderError("the render was stopped");
    if (!pipeline.empty() || !drawing.isEmpty()) {
        const Clock::time_point lastStarted = Clock::now();
        double waited = pipeline.drain();
        if (!drawing.isEmpty()) waited += handOver();
        stages["encoderWait"] += waited;
        stages["composeRender"] += since(lastStarted) - waited;
    }
    for (auto& [key, reader] : readers) park(key, std::move(reader));
    readers.clear();
    if (trace) std::cerr << "[render] " << passedThrough << " of " << frames << " frames passed through as decoded\n"
                         << "[render] " << drawnInPlace.load() << " drawn on in the decoder's pixels\n";
    if (trace && hasLook()) std::cerr << "[render] " << gradedHere << " frames graded on the processor\n";
    if (trace) std::cerr << "[render] " << freezesHere << " freeze frames drawn on the processor\n";
    if (trace && hasLook()) std::cerr << "[render] " << cardFramesHere << " frames with cards drawn on the processor\n";
    if (trace && hasLook()) std::cerr << "[render] " << crossingsHere << " transition frames drawn on the processor\n";
    if (options.audio) {
        feed(std::numeric_limits<double>::infinity(), true);
        if (feeder->error())
            throw RenderError("audio append failed at " + std::to_string(feeder->pos()) + " samples: " + *feeder->error());
    }
    if (abandoned && abandoned()) throw RenderError("the render was stopped");
    writer.finish();
    if (progress) progress(1.0);

    RenderReport report;
    report.frames = frames;
    report.seconds = end - start;
    report.renderSeconds = tenth(since(started));
    if (options.audio) {
        report.lufs = tenth(mix.lufs);
        report.limiterTouched = mix.limiterTouched;
        report.clipGainsDb = mix.clipGainsDb;
    }
    for (const auto& [stage, seconds] : stages) report.stageSeconds[stage] = tenth(seconds);
    return report;
}

}  // namespace kestrune
