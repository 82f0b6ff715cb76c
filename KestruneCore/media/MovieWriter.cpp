/*
 * Encodes pictures and optional stereo sound into an MP4 or MOV file on a background thread. The
 * constructor checks the settings, opens the encoders, writes the header and starts the thread.
 * Each append call checks its order and queues a job holding its own data; run() takes the jobs in
 * turn, and they convert, encode and mux. A job's exception is kept and thrown again from a later
 * append or from finish(). Used picture buffers go back to spare lists for the caller to refill.
 * finish() has to come last, because it flushes the encoders and writes the trailer.
 */
#include "KestruneCore/media/MovieWriter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/media/VectorWidth.h"
#include "KestruneCore/media/WorkerThread.h"

namespace kestrune {

namespace {

constexpr int audioRate = 48'000;
constexpr std::size_t maxQueuedPictures = 4;

[[noreturn]] void startFailed(const std::string& why) { throw RenderError("writer failed to start: " + why); }

// FFmpeg reports failure as a negative code, so zero and positive results pass.
void check(int code, const char* what) {
    if (code < 0) throw RenderError(std::string(what) + ": " + ffmpeg::errorText(code));
}

const char* encoderName(MovieWriter::Codec codec) { return codec == MovieWriter::Codec::hevc ? "libx265" : "libx264"; }

/// Everything the video encoder is given but the picture size and the bit rate: its context's fields and its
/// options. The writer opens its encoder with these, and encoderTag() spells them out.
void configureVideo(AVCodecContext* video, MovieWriter::Codec codec, const MovieWriter::Settings& settings,
                    AVDictionary** options) {
    // One tick is one frame, so a picture's index serves directly as its timestamp: at 30 fps
    // index 90 lies at 3 seconds.
    video->time_base = AVRational{1, settings.fps};
    video->framerate = AVRational{settings.fps, 1};
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    // Without B-frames the packets leave the encoder in display order.
    video->max_b_frames = 0;
    // A key frame at least every two seconds, for example every 60 pictures at 30 fps, bounds how
    // far a player must decode after a seek.
    video->gop_size = settings.fps * 2;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->colorspace = AVCOL_SPC_BT709;
    video->color_range = AVCOL_RANGE_MPEG;
    video->sample_aspect_ratio = AVRational{1, 1};
    av_dict_set(options, "preset", settings.preset.c_str(), 0);
    if (codec == MovieWriter::Codec::h264) {
        // Quantiser 0 is lossless in the High 4:4:4 Predictive profile alone.
        av_dict_set(options, "profile", settings.lossless ? "high444" : "high", 0);
        // A fixed quantiser takes the place of the bit rate that open() has set.
        if (settings.lossless) av_dict_set(options, "qp", "0", 0);
    } else {
        // x265 has a logger of its own that FFmpeg's log level does not silence, hence the
        // log-level entry.
        av_dict_set(options, "x265-params",
                    settings.lossless ? "bframes=0:log-level=error:lossless=1" : "bframes=0:log-level=error", 0);
    }
}

/// The same for the sound encoder.
void configureSound(AVCodecContext* sound, const MovieWriter::Settings& settings) {
    // FFmpeg's AAC encoder takes planar floats, which is why the sound is kept as one plane per
    // channel.
    sound->sample_fmt = AV_SAMPLE_FMT_FLTP;
    sound->sample_rate = audioRate;
    av_channel_layout_default(&sound->ch_layout, 2);
    sound->bit_rate = settings.audioBitRate;
    // Timestamps count sample pairs, so soundPts can simply grow by the length of each frame.
    sound->time_base = AVRational{1, audioRate};
}

std::string nameOr(const char* name) { return name ? name : "?"; }

/// The fields and options configureVideo gives one codec, spelled out.
std::string videoTag(MovieWriter::Codec codec, const MovieWriter::Settings& settings) {
    std::string out = encoderName(codec);
    const AVCodec* found = avcodec_find_encoder_by_name(encoderName(codec));
    // The context is filled in but never opened, so building the tag starts no encoder threads. A
    // missing encoder gives a note in the tag, not an exception.
    ffmpeg::CodecContext video(found ? avcodec_alloc_context3(found) : nullptr);
    if (!video) return out + " (not available)";
    AVDictionary* options = nullptr;
    configureVideo(video.get(), codec, settings, &options);
    // For H.264 at 30 fps this reads "yuv420p bf=0 g=60 bt709/bt709/bt709/tv sar=1:1", followed by
    // the options as key=value.
    const std::string parts[] = {
        nameOr(av_get_pix_fmt_name(video->pix_fmt)),
        "bf=" + std::to_string(video->max_b_frames),
        "g=" + std::to_string(video->gop_size),
        nameOr(av_color_primaries_name(video->color_primaries)) + "/" + nameOr(av_color_transfer_name(video->color_trc)) +
            "/" + nameOr(av_color_space_name(video->colorspace)) + "/" + nameOr(av_color_range_name(video->color_range)),
        "sar=" + std::to_string(video->sample_aspect_ratio.num) + ":" + std::to_string(video->sample_aspect_ratio.den),
    };
    for (const std::string& part : parts) out.append(" ").append(part);
    for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(options, "", e, AV_DICT_IGNORE_SUFFIX));)
        out.append(" ").append(e->key).append("=").append(e->value);
    av_dict_free(&options);
    return out;
}

}  // namespace

// State shared by the caller and the encoding thread. The mutex guards the queue, its picture
// count, the stop flag, the failure and the two spare lists. Once the thread runs, the encoders,
// the output, the packet, the waiting sound and the conversion frame are touched by its jobs alone
// and need no lock. The fields marked as caller side, and the finished flag, have no lock either,
// so appends and finish() must not run at the same time as each other.
struct MovieWriter::Impl {
    Settings settings;
    Codec codec = Codec::h264;
    std::filesystem::path file;

    ffmpeg::OutputContext output;
    ffmpeg::CodecContext video;
    ffmpeg::CodecContext sound;
    AVStream* videoStream = nullptr;
    AVStream* soundStream = nullptr;
    ffmpeg::Frame converted;  // the last picture converted for the encoder
    std::unique_ptr<WorkerThread> converter;  // converts half of each large picture
    ffmpeg::Packet packet;

    // Sound waiting for a whole encoder frame, one plane per channel.
    std::vector<float> left, right;
    // Timestamp of the next sound frame in sample pairs; it trails appendedPairs by whatever is
    // still queued or waiting.
    std::int64_t soundPts = 0;
    std::int64_t appendedPairs = 0;  // caller side
    std::int64_t lastIndex = -1;     // caller side
    bool finished = false;

    // The encoding thread and its queue.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    // Pictures queued or being encoded: the count drops when a job ends, not when it leaves the
    // queue.
    std::size_t queuedPictures = 0;
    bool stopping = false;
    // The first exception a job threw. It is not cleared, so the writer stays failed from then on.
    std::exception_ptr failure;
    std::thread worker;

    void open();
    void run();
    void post(std::function<void()> job, bool picture);
    void rethrow();
    void drain();

    void writePackets(AVCodecContext* encoder, AVStream* stream);
    void encodePicture(const std::vector<std::uint8_t>& pixels, PixelOrder order, std::int64_t index);
    void encodeYuv(const YuvFrame& picture, std::int64_t index);
    void sendPicture(AVFrame* frame, std::int64_t index);
    void encodeSound(bool flush);

    // Picture buffers whose frames are encoded, for frameBuffer() to hand out again (under mutex).
    std::vector<std::vector<std::uint8_t>> spareBuffers;
    std::vector<std::shared_ptr<YuvFrame>> spareYuv;
};

void MovieWriter::Impl::open() {
    ffmpeg::silenceLogs();
    std::error_code ignored;
    // The error is dropped because having no old file is the normal case.
    std::filesystem::remove(file, ignored);

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, settings.container == Container::mov ? "mov" : "mp4",
                                       file.c_str()) < 0 || !raw)
        startFailed("no MP4 muxer");
    output.reset(raw);

    const char* name = encoderName(codec);
    const AVCodec* videoCodec = avcodec_find_encoder_by_name(name);
    if (!videoCodec) startFailed(std::string("no ") + name + " encoder");
    video.reset(avcodec_alloc_context3(videoCodec));
    if (!video) startFailed("out of memory");
    video->width = settings.width;
    video->height = settings.height;
    video->bit_rate = settings.videoBitRate;
    AVDictionary* options = nullptr;
    configureVideo(video.get(), codec, settings, &options);
    // A build without the 512-bit loops keeps x264 to the ones a processor with AVX2 alone has (every
    // processor with AVX-512 has those), so that it writes what such a processor writes: x264's AVX-512 code
    // makes some choices otherwise, and its stream differs.
    if (!wideVectorsBuilt && codec == Codec::h264 && __builtin_cpu_supports("avx512f"))
        av_dict_set(&options, "x264-params", "asm=MMX2,SSE2Fast,SSSE3,SSE4.2,AVX,FMA3,BMI2,AVX2", 0);
    // MP4 and MOV keep the codec's parameter sets in the file's header, not in the stream. The
    // flag must be set before the encoder opens, as that is when the encoder produces them.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The encoder starts its threads as it opens, at the priority of the thread that opens it.
    int opened = 0;
    const auto openEncoder = [&] {
        lowerThreadPriority(settings.lowerPriorityBy);
        opened = avcodec_open2(video.get(), videoCodec, &options);
    };
    // A positive setting opens the encoder on a short-lived thread, so the lowered priority ends
    // with that thread and does not stick to the caller's. The join makes the result in opened
    // ready to read.
    if (settings.lowerPriorityBy > 0) std::thread(openEncoder).join();
    else openEncoder();
    // Opening leaves the options it did not recognise in the dictionary, so it is freed before the
    // check below can throw.
    av_dict_free(&options);
    if (opened < 0) startFailed(std::string(name) + ": " + ffmpeg::errorText(opened));

    videoStream = avformat_new_stream(output.get(), nullptr);
    if (!videoStream) startFailed("out of memory");
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = video->framerate;
    // Must follow the opening of the encoder, since only then does the context hold the parameter
    // sets to copy.
    if (avcodec_parameters_from_context(videoStream->codecpar, video.get()) < 0) startFailed("video parameters");
    // The MP4 muxer would otherwise tag HEVC as hev1, which Apple's players do not accept.
    if (codec == Codec::hevc) videoStream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    if (settings.audio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) startFailed("no AAC encoder");
        sound.reset(avcodec_alloc_context3(aac));
        if (!sound) startFailed("out of memory");
        configureSound(sound.get(), settings);
        if (output->oformat->flags & AVFMT_GLOBALHEADER) sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int soundOpened = avcodec_open2(sound.get(), aac, nullptr);
        if (soundOpened < 0) startFailed("aac: " + ffmpeg::errorText(soundOpened));
        soundStream = avformat_new_stream(output.get(), nullptr);
        if (!soundStream) startFailed("out of memory");
        soundStream->time_base = sound->time_base;
        if (avcodec_parameters_from_context(soundStream->codecpar, sound.get()) < 0) startFailed("audio parameters");
    }

    const int io = avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE);
    if (io < 0) startFailed("cannot write " + file.string() + ": " + ffmpeg::errorText(io));
    // Both streams must exist by now, as the header describes them. The muxer may replace a
    // stream's time base here, which is why writePackets() rescales timestamps.
    const int header = avformat_write_header(output.get(), nullptr);
    if (header < 0) startFailed(ffmpeg::errorText(header));
    packet = ffmpeg::newPacket(file);
}

// The encoding thread's loop. Jobs run one at a time in the order queued and without the mutex
// held, because several of them lock it themselves.
void MovieWriter::Impl::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || !jobs.empty(); });
            // An empty queue after the wait means that the writer is stopping.
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        bool failedBefore;
        {
            std::lock_guard lock(mutex);
            failedBefore = static_cast<bool>(failure);
        }
        // After a failure the remaining jobs are taken off the queue but not run, so nothing more
        // reaches a broken encoder or file and the first exception is the one kept.
        if (!failedBefore) {
            try {
                job();
            } catch (...) {
                std::lock_guard lock(mutex);
                failure = std::current_exception();
            }
        }
        // Callers waiting for a picture slot and drain() share this condition variable with
        // different conditions, so all of them are woken.
        changed.notify_all();
    }
}

// Queues a job, or throws the stored failure. A picture first waits until fewer than
// maxQueuedPictures are pending, which holds a fast renderer back to the encoder's pace: four
// 3840x2160 pictures of 4 bytes a pixel already take about 133 MB. Sound jobs are small and do not
// wait.
void MovieWriter::Impl::post(std::function<void()> job, bool picture) {
    std::unique_lock lock(mutex);
    if (picture) {
        // The failure is part of the condition because a failed writer may never free another
        // slot.
        changed.wait(lock, [&] { return queuedPictures < maxQueuedPictures || failure; });
        if (failure) std::rethrow_exception(failure);
        ++queuedPictures;
        jobs.push_back([this, job = std::move(job)] {
            // Gives the slot back in a destructor, so that it is also returned when the job
            // throws.
            struct Done {
                Impl* impl;
                ~Done() {
                    std::lock_guard lock(impl->mutex);
                    --impl->queuedPictures;
                }
            } done{this};
            job();
        });
    } else {
        if (failure) std::rethrow_exception(failure);
        jobs.push_back(std::move(job));
    }
    changed.notify_all();
}

void MovieWriter::Impl::rethrow() {
    std::lock_guard lock(mutex);
    if (failure) std::rethrow_exception(failure);
}

void MovieWriter::Impl::drain() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return jobs.empty() && queuedPictures == 0; });
    // The last job may still run after it left the queue: wait for it by queueing a marker.
    bool reached = false;
    // The marker refers to locals of this function, so drain() may not return while it could still
    // run.
    jobs.push_back([&] {
        std::lock_guard inner(mutex);
        reached = true;
    });
    changed.notify_all();
    // After a failure run() drops the marker unrun, so reached would stay false; an empty queue
    // together with a failure ends the wait instead.
    changed.wait(lock, [&] { return reached || (failure && jobs.empty()); });
    if (failure) std::rethrow_exception(failure);
}

// Moves every packet the encoder has ready into the file. One frame sent may yield no packet or
// several, so this reads until the encoder asks for more input (EAGAIN) or is fully flushed (EOF).
void MovieWriter::Impl::writePackets(AVCodecContext* encoder, AVStream* stream) {
    for (;;) {
        const int got = avcodec_receive_packet(encoder, packet.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        check(got, "encoder failed");
        // From encoder ticks to the stream's: at 30 fps, with a stream time base of 1/15360,
        // timestamp 1 becomes 512.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer interleaves both streams by time and takes over the packet's data, leaving the
        // packet empty for the next round.
        check(av_interleaved_write_frame(output.get(), packet.get()), "writer failed");
    }
}

void MovieWriter::Impl::encodePicture(const std::vector<std::uint8_t>& pixels, PixelOrder order, std::int64_t index) {
    // The converted picture's memory is reused once the encoder has let go of it (it copies what it keeps).
    if (!converted || !av_frame_is_writable(converted.get())) {
        converted = ffmpeg::newFrame(file);
        converted->format = AV_PIX_FMT_YUV420P;
        converted->width = settings.width;
        converted->height = settings.height;
        check(av_frame_get_buffer(converted.get(), 0), "append failed");
    }
    // Full-range RGB in, limited-range BT.709 YCbCr out; for large pictures the lower half of the rows on
    // a second thread, so that the conversion keeps up with the encoder.
    AVFrame* frame = converted.get();
    const Yuv420Planes planes{frame->data[0],     frame->data[1],     frame->data[2],
                              frame->linesize[0], frame->linesize[1], frame->linesize[2]};
    const int w = settings.width, h = settings.height;
    const bool bgra = order == PixelOrder::bgra;
    // By this limit 1280x720 (921,600 pixels) is converted on this thread alone, while 1920x1080
    // (2,073,600) is split.
    if (static_cast<std::int64_t>(w) * h >= 1'000'000) {
        // Rounded to an even row, since two rows of pixels share one row of chroma and the threads
        // must not write the same one. A height of 1078 gives 538, where plain halving would give
        // the odd 539.
        const int half = h / 4 * 2;
        if (!converter) converter = std::make_unique<WorkerThread>();
        std::future<void> lower = converter->run([&] { rgbaToYuv420(pixels.data(), w * 4, bgra, w, half, h, planes); });
        rgbaToYuv420(pixels.data(), w * 4, bgra, w, 0, half, planes);
        // Waits for the lower half, and passes on its exception, before the encoder may read the
        // frame.
        lower.get();
    } else {
        rgbaToYuv420(pixels.data(), w * 4, bgra, w, 0, h, planes);
    }
    sendPicture(frame, index);
}

// Common end of both picture paths. The colour tags are set on each frame because a newly made one
// does not carry them.
void MovieWriter::Impl::sendPicture(AVFrame* frame, std::int64_t index) {
    frame->pts = index;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    check(avcodec_send_frame(video.get(), frame), "encoder failed");
    writePackets(video.get(), videoStream);
}

void MovieWriter::Impl::encodeYuv(const YuvFrame& picture, std::int64_t index) {
    // A new frame over the same pixels (the picture may be shared; the encoder copies what it keeps) with
    // nothing else of a decoded frame: its picture type or side data would steer the encoder.
    const AVFrame* source = picture.frame();
    // The loop below copies only the fixed array of buffer references, so a frame that needs more
    // than that is refused.
    if (source->extended_buf) throw RenderError("append failed at frame " + std::to_string(index));
    ffmpeg::Frame frame = ffmpeg::newFrame(file);
    frame->format = source->format;
    frame->width = source->width;
    frame->height = source->height;
    frame->sample_aspect_ratio = AVRational{1, 1};
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = source->data[i];
        frame->linesize[i] = source->linesize[i];
        // The extra reference keeps the pixels alive for as long as the encoder holds the new
        // frame.
        if (source->buf[i] && !(frame->buf[i] = av_buffer_ref(source->buf[i])))
            throw RenderError("append failed at frame " + std::to_string(index) + ": out of memory");
    }
    sendPicture(frame.get(), index);
}

// Cuts the waiting sound into encoder frames. With 2,500 pairs waiting and frames of 1,024, two
// frames go out and 452 pairs stay for the next call. With flush set those 452 go out as a short
// last frame, which AAC accepts only at the end of the stream.
void MovieWriter::Impl::encodeSound(bool flush) {
    const std::size_t frameSize = sound->frame_size > 0 ? static_cast<std::size_t>(sound->frame_size) : 1024;
    std::size_t used = 0;
    while (left.size() - used >= frameSize || (flush && left.size() > used)) {
        const std::size_t n = std::min(frameSize, left.size() - used);
        ffmpeg::Frame frame = ffmpeg::newFrame(file);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = static_cast<int>(n);
        frame->sample_rate = audioRate;
        check(av_channel_layout_copy(&frame->ch_layout, &sound->ch_layout), "audio append failed");
        check(av_frame_get_buffer(frame.get(), 0), "audio append failed");
        std::memcpy(frame->data[0], left.data() + used, n * sizeof(float));
        std::memcpy(frame->data[1], right.data() + used, n * sizeof(float));
        frame->pts = soundPts;
        soundPts += static_cast<std::int64_t>(n);
        used += n;
        check(avcodec_send_frame(sound.get(), frame.get()), "audio encoder failed");
        writePackets(sound.get(), soundStream);
    }
    // Removed once after the loop, so the remainder is shifted a single time and not once per
    // frame.
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(used));
    right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(used));
}

// Decides by pixel count, not by side, so portrait 1080x1920 is H.264 as well. The limit is
// 2,088,960 pixels, and exactly that many is still H.264; 2560x1440 (3,686,400) is HEVC. 1088 is
// 1080 rounded up to whole 16-pixel macroblocks.
MovieWriter::Codec MovieWriter::codecFor(int width, int height) {
    return static_cast<std::int64_t>(width) * height > 1920LL * 1088 ? Codec::hevc : Codec::h264;
}

// Describes both video codecs whatever the size in the settings, so the tag does not change with
// width, height or video bit rate. It does change with the frame rate, preset, lossless flag,
// sound settings and the libavcodec loaded at run time.
std::string MovieWriter::encoderTag(const Settings& settings) {
    const unsigned v = avcodec_version();
    std::string out = "libavcodec " + std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." +
                      std::to_string(v & 0xff) + "; up to 1920x1088 " + videoTag(Codec::h264, settings) +
                      "; beyond " + videoTag(Codec::hevc, settings);
    if (settings.audio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        ffmpeg::CodecContext sound(aac ? avcodec_alloc_context3(aac) : nullptr);
        if (sound) {
            configureSound(sound.get(), settings);
            out += "; " + nameOr(aac->name) + " " + std::to_string(sound->bit_rate) + " bit/s " +
                   std::to_string(sound->sample_rate) + " Hz " + std::to_string(sound->ch_layout.nb_channels) + " ch";
        }
    }
    return out;
}

MovieWriter::MovieWriter(const std::filesystem::path& file, const Settings& settings)
    : impl_(std::make_unique<Impl>()) {
    // Refusals are thrown before open() deletes the old file, so bad settings leave that file
    // untouched.
    auto bad = [&](const std::string& why) { throw MediaError(file, "movie settings refused: " + why); };
    if (settings.width < 16 || settings.width > 8192 || settings.height < 16 || settings.height > 8192)
        bad("size " + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
            " is outside 16 to 8192");
    if (settings.width % 2 || settings.height % 2) bad("4:2:0 pictures need an even width and height");
    if (settings.fps < 1 || settings.fps > 240) bad("frame rate " + std::to_string(settings.fps));
    if (settings.videoBitRate < 10'000 || settings.videoBitRate > 1'000'000'000) bad("video bit rate");
    if (settings.audio && (settings.audioBitRate < 32'000 || settings.audioBitRate > 512'000)) bad("audio bit rate");
    impl_->settings = settings;
    impl_->codec = codecFor(settings.width, settings.height);
    impl_->file = file;
    impl_->open();
    // Started last: open() can throw, and destroying a std::thread that is still joinable would
    // end the program. It also means that open() needs no locking.
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

MovieWriter::~MovieWriter() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // Queued jobs are discarded and only the one in progress is completed. A movie destroyed
        // without finish() therefore gets no trailer, and that is where its index would be
        // written.
        impl_->jobs.clear();
    }
    impl_->changed.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
}

const MovieWriter::Settings& MovieWriter::settings() const { return impl_->settings; }
MovieWriter::Codec MovieWriter::codec() const { return impl_->codec; }
// Counts the pairs accepted from the caller, encoded or not; it is the position the next
// appendAudio() has to pass.
std::int64_t MovieWriter::audioPosition() const { return impl_->appendedPairs; }

void MovieWriter::appendFrame(const std::uint8_t* pixels, std::int64_t stride, PixelOrder order, std::int64_t index) {
    Impl& d = *impl_;
    const int w = d.settings.width;
    const int h = d.settings.height;
    // Indices must rise strictly from 0 upwards. Gaps are allowed and show the earlier picture for
    // longer.
    if (d.finished || !pixels || stride < static_cast<std::int64_t>(w) * 4 || index <= d.lastIndex)
        throw RenderError("append failed at frame " + std::to_string(index));
    d.rethrow();
    // Copied without the row padding, so the caller may reuse its pixels as soon as this returns.
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(packed.data() + static_cast<std::size_t>(y) * w * 4, pixels + y * stride,
                    static_cast<std::size_t>(w) * 4);
    d.lastIndex = index;
    d.post([&d, packed = std::move(packed), order, index] { d.encodePicture(packed, order, index); }, true);
}

// A recycled buffer still shows an earlier picture, while a new one is zeroed, so the caller has
// to write every pixel.
std::vector<std::uint8_t> MovieWriter::frameBuffer() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        if (!d.spareBuffers.empty()) {
            std::vector<std::uint8_t> buffer = std::move(d.spareBuffers.back());
            d.spareBuffers.pop_back();
            return buffer;
        }
    }
    return std::vector<std::uint8_t>(static_cast<std::size_t>(d.settings.width) * d.settings.height * 4);
}

void MovieWriter::appendFrame(std::vector<std::uint8_t>&& pixels, PixelOrder order, std::int64_t index) {
    Impl& d = *impl_;
    const std::size_t size = static_cast<std::size_t>(d.settings.width) * d.settings.height * 4;
    // This check and the one for an earlier failure come before the move, so a refused caller
    // keeps its buffer.
    if (d.finished || pixels.size() != size || index <= d.lastIndex)
        throw RenderError("append failed at frame " + std::to_string(index));
    d.rethrow();
    d.lastIndex = index;
    // Jobs are copyable functions: the buffer travels in a shared holder and goes back for reuse.
    auto held = std::make_shared<std::vector<std::uint8_t>>(std::move(pixels));
    d.post(
        [&d, held, order, index] {
            d.encodePicture(*held, order, index);
            std::lock_guard lock(d.mutex);
            // Buffers beyond four are simply freed, which bounds the memory held in reserve.
            if (d.spareBuffers.size() < 4) d.spareBuffers.push_back(std::move(*held));
        },
        true);
}

void MovieWriter::appendFrame(std::shared_ptr<const YuvFrame> picture, std::int64_t index) {
    Impl& d = *impl_;
    if (d.finished || !picture || picture->width() != d.settings.width || picture->height() != d.settings.height ||
        index <= d.lastIndex)
        throw RenderError("append failed at frame " + std::to_string(index));
    d.rethrow();
    d.lastIndex = index;
    // The lambda is mutable so that the picture can be moved out of it into the spare list.
    d.post(
        [&d, picture = std::move(picture), index]() mutable {
            d.encodeYuv(*picture, index);
            // Only this job holds it, and the encoder let go of its pixels: it can be filled again.
            if (picture.use_count() == 1 && picture->writable()) {
                std::lock_guard lock(d.mutex);
                if (d.spareYuv.size() < 4) d.spareYuv.push_back(std::const_pointer_cast<YuvFrame>(std::move(picture)));
            }
        },
        true);
}

std::shared_ptr<YuvFrame> MovieWriter::yuvFrameBuffer() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        if (!d.spareYuv.empty()) {
            std::shared_ptr<YuvFrame> picture = std::move(d.spareYuv.back());
            d.spareYuv.pop_back();
            return picture;
        }
    }
    return YuvFrame::allocate(d.settings.width, d.settings.height);
}

// Accepts sound only where the last call ended, so the track has neither gaps nor overlaps: after
// 1,600 pairs at position 0 the next position must be 1,600. An empty append is checked the same
// way but queues nothing.
void MovieWriter::appendAudio(const float* interleaved, std::int64_t frames, std::int64_t position) {
    Impl& d = *impl_;
    if (!d.settings.audio) throw RenderError("audio append failed: the movie has no sound track");
    if (d.finished || position != d.appendedPairs || frames < 0 || (frames > 0 && !interleaved))
        throw RenderError("audio append failed at " + std::to_string(position) + " samples: out of order");
    if (frames == 0) return;
    std::vector<float> samples(interleaved, interleaved + frames * 2);
    d.appendedPairs += frames;
    d.post(
        [&d, samples = std::move(samples)] {
            const std::size_t n = samples.size() / 2;
            d.left.reserve(d.left.size() + n);
            d.right.reserve(d.right.size() + n);
            for (std::size_t i = 0; i < n; ++i) {
                d.left.push_back(samples[2 * i]);
                d.right.push_back(samples[2 * i + 1]);
            }
            d.encodeSound(false);
        },
        false);
}

void MovieWriter::finish() {
    Impl& d = *impl_;
    if (d.finished) return;
    // Set before the job is queued, so appends are refused from here on and a repeated call
    // returns at once.
    d.finished = true;
    d.post(
        [&d] {
            // A null frame tells the encoder that the input has ended, and it then hands out
            // everything it still holds.
            check(avcodec_send_frame(d.video.get(), nullptr), "encoder failed");
            d.writePackets(d.video.get(), d.videoStream);
            if (d.sound) {
                // The short last frame has to go in before the null frame below closes the sound
                // encoder's input.
                d.encodeSound(true);
                check(avcodec_send_frame(d.sound.get(), nullptr), "audio encoder failed");
                d.writePackets(d.sound.get(), d.soundStream);
            }
            // The trailer holds the index of all packets, so both encoders must be fully flushed
            // first.
            check(av_write_trailer(d.output.get()), "writer failed");
            // Closing writes out what is still buffered, so a full disk can show up only here. It
            // also nulls the pointer.
            check(avio_closep(&d.output->pb), "writer failed");
        },
        false);
    // Returns when the file is complete, or throws what went wrong in a job.
    d.drain();
}

}  // namespace kestrune
