/*
 * Transcodes a media file into an MP4 proxy with H.264 pictures and, when the source has sound,
 * AAC at 48 kHz. make runs a Transcode into a partial file and renames that into place once it is
 * complete. In Transcode the calling thread reads packets, decodes both tracks and encodes the
 * sound, while decoded pictures pass through two FrameStage queues: the scalers, then a single
 * encoder thread. Both encoders write to the same output in turns under one mutex. The end has a
 * fixed order: the decoders are drained, the scalers finish, then the picture encoder, and the
 * trailer comes last.
 */
#include "KestruneCore/media/ProxyMaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaLimits.h"
#include "KestruneCore/media/PictureFilter.h"
#include "KestruneCore/media/WorkerThread.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace kestrune::ProxyMaker {

namespace {

// The sound encoder's time base is 1 / audioRate, so its timestamps are plain sample counts.
constexpr int audioRate = 48000;
constexpr auto progressInterval = std::chrono::milliseconds(500);

struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// Frames waiting for the scalers and for the encoder. The stages work on threads of their own, so a proxy
// takes about as long as its slowest stage rather than as all of them one after the other; the frames in
// flight stay few (a 4:2:0 picture of 1080 x 1920 is 3 MB).
constexpr std::size_t framesWaiting = 4;

int evenDown(double value) { return std::max(2, static_cast<int>(std::floor(value / 2)) * 2); }

// Threads that work on frames in the order they are handed over, from a queue of at most `capacity`: a
// hand-over waits while the queue is full. Each frame's result is passed on (`pass`, when given) in the
// order the frames came, one at a time, whichever thread made it. The first exception of the work or of
// passing on is kept, and the stage then drops the frames after it; the next hand-over and finish() throw
// it.
class FrameStage {
public:
    using Work = std::function<ffmpeg::Frame(std::size_t worker, AVFrame* frame)>;
    using Pass = std::function<void(ffmpeg::Frame result)>;

    // Starts at least one thread, even when asked for none. The threads read the members right
    // away, which works because the constructor's body runs after all of them are initialized.
    FrameStage(std::size_t workers, std::size_t capacity, Work work, Pass pass = {})
        : capacity_(capacity), work_(std::move(work)), pass_(std::move(pass)) {
        try {
            for (std::size_t w = 0; w < std::max<std::size_t>(workers, 1); ++w)
                threads_.emplace_back([this, w] { loop(w); });
        } catch (...) {
            // The destructor doesn't run when a constructor throws, and destroying a thread that
            // is still joinable ends the program, so the threads already started are joined here.
            stop();
            throw;
        }
    }
    ~FrameStage() { stop(); }
    FrameStage(const FrameStage&) = delete;
    FrameStage& operator=(const FrameStage&) = delete;

    // Hands `frame` over. Throws the kept exception when there is one, and when the stage was stopped.
    void push(ffmpeg::Frame frame) {
        std::unique_lock lock(mutex_);
        // Waiting for room keeps a fast producer from piling up pictures. An error or a stop ends
        // the wait as well, because no thread would make room any more. Not to be called after
        // finish(), when no thread is left to take the frame.
        changed_.wait(lock, [this] { return queue_.size() < capacity_ || error_ || stopping_; });
        if (error_) std::rethrow_exception(error_);
        if (stopping_) throw std::runtime_error("the proxy was stopped");
        queue_.push_back(std::move(frame));
        changed_.notify_all();
    }

    // No more frames: waits until every one has been worked on and passed on, and ends the threads. Throws
    // the kept exception when there is one.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            // With this set the threads still empty the queue before they leave; stopping_ makes
            // them leave it as it is.
            ended_ = true;
            changed_.notify_all();
        }
        join();
        // Read without the lock, as the threads that could write it have ended.
        if (error_) std::rethrow_exception(error_);
    }

    // Ends the threads without the frames still waiting (after the ones being worked on).
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        join();
    }

private:
    void join() {
        // The test lets this run twice, as when the destructor calls stop() after finish().
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }

    void loop(std::size_t worker) {
        try {
            for (;;) {
                ffmpeg::Frame frame;
                std::uint64_t place = 0;
                {
                    std::unique_lock lock(mutex_);
                    // One condition variable serves threads waiting for room, for a frame and for
                    // their turn, so changes are announced with notify_all: notify_one could wake
                    // a thread that has no use for the change.
                    changed_.wait(lock, [this] { return !queue_.empty() || ended_ || stopping_ || error_; });
                    // The queue can be empty here only when the wait ended for another reason, so
                    // an ended stage leaves only after its last frame is taken.
                    if (stopping_ || error_ || queue_.empty()) return;
                    frame = std::move(queue_.front());
                    queue_.pop_front();
                    // Numbered under the same lock that takes the frame, so places follow the
                    // order of the queue.
                    place = taken_++;
                    changed_.notify_all();
                }
                ffmpeg::Frame result = work_(worker, frame.get());
                // Lets the input picture go before the wait below, which can be long when an
                // earlier frame is slow.
                frame.reset();
                std::unique_lock lock(mutex_);
                // With three workers, frame 1 may be ready before frame 0. Its thread then waits
                // until passed_ is 1, that is, until frame 0 has been passed on.
                changed_.wait(lock, [&] { return passed_ == place || stopping_ || error_; });
                if (stopping_ || error_) return;
                // pass_ may itself wait, as the scalers' does when the encoder's queue is full,
                // and the other threads need the lock meanwhile. None of them can pass a result at
                // the same time, because passed_ doesn't move until this one is done.
                lock.unlock();
                // This thread's turn: the others wait for it to end.
                if (pass_) pass_(std::move(result));
                lock.lock();
                ++passed_;
                changed_.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            // Later failures are often only the echo of the first, so the first is kept. A failed
            // frame doesn't advance passed_; the threads waiting behind it leave through error_.
            if (!error_) error_ = std::current_exception();
            queue_.clear();
            changed_.notify_all();
        }
    }

    const std::size_t capacity_;
    const Work work_;
    const Pass pass_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ffmpeg::Frame> queue_;
    std::uint64_t taken_ = 0, passed_ = 0;  // frames taken from the queue, and passed on, so far
    bool ended_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

// Scalers for a proxy on `processors` processors. Threads that share one picture's rows all wait for the
// slowest of them at every picture, and on a busy machine one of them is often kept off its core; whole
// pictures side by side keep going. Three outpace the encoder on any number of processors.
std::size_t scalersFor(int processors) { return static_cast<std::size_t>(std::clamp(processors / 2, 1, 3)); }

// One run of the transcode: source to an open output file. The calling thread reads, decodes and encodes
// the sound; the pictures are scaled on threads of their own and encoded on another.
class Transcode {
public:
    Transcode(const std::filesystem::path& source, const std::filesystem::path& partial,
              const std::filesystem::path& destination, Preset preset, int rotation, const Progress& progress)
        : source_(source), destination_(destination), progress_(progress) {
        input_ = ffmpeg::openInput(source);
        duration_ = ffmpeg::fileDuration(input_.get());
        // A duration that is not a number would pass the comparison alone, so it is tested for
        // separately.
        if (!std::isfinite(duration_) || duration_ > MediaLimits::maxDurationSeconds)
            throw MediaError(source, "media is longer than the 6 hours accepted");
        videoTrack_ = ffmpeg::pictureTrack(input_.get());
        if (videoTrack_ < 0) throw MediaError(source, "the media file has no video track");
        audioTrack_ = ffmpeg::soundTrack(input_.get());
        // Tells the demuxer to drop the packets of tracks that aren't used; run() ignores any that
        // still arrive.
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            if (static_cast<int>(i) != videoTrack_ && static_cast<int>(i) != audioTrack_)
                input_->streams[i]->discard = AVDISCARD_ALL;
        video_ = input_->streams[videoTrack_];
        if (video_->time_base.num <= 0 || video_->time_base.den <= 0)
            throw MediaError(source, "the video track has no time base");
        // The start of the whole file, in units of AV_TIME_BASE. It is taken off the times of both
        // tracks, so that they count from the same zero.
        start_ = input_->start_time != AV_NOPTS_VALUE ? input_->start_time : 0;

        const ffmpeg::TrackPicture shown = ffmpeg::trackPicture(source, video_);
        // The track's own turn and the one asked for are added. When the sum is not a multiple of
        // 180, width and height change places before proxySize sees them, so the size is that of
        // the picture after turning.
        const int clockwise = ffmpeg::quarterTurn(shown.clockwise + ffmpeg::quarterTurn(rotation));
        const bool turned = clockwise % 180 != 0;
        const Size size = proxySize(preset, turned ? shown.height : shown.squareWidth,
                                    turned ? shown.squareWidth : shown.height);
        videoDecoder_ = ffmpeg::openDecoder(source, video_);
        // Each scaler works on whole pictures alone.
        for (std::size_t i = 0; i < scalersFor(usableProcessors()); ++i)
            filters_.push_back(std::make_unique<ffmpeg::PictureFilter>(
                source, ffmpeg::PictureTarget{size.width, size.height, clockwise, AV_PIX_FMT_YUV420P, std::nullopt},
                video_->time_base, video_->codecpar, 1));
        if (audioTrack_ >= 0) {
            audio_ = input_->streams[audioTrack_];
            audioDecoder_ = ffmpeg::openDecoder(source, audio_);
        }

        // The muxer reopens its file by name to move the index to the front.
        const std::string url = "file:" + partial.string();
        AVFormatContext* raw = nullptr;
        int status = avformat_alloc_output_context2(&raw, nullptr, "mp4", url.c_str());
        if (status < 0 || !raw) throw MediaError(destination, "can't start the proxy file (" + ffmpeg::errorText(status) + ")");
        output_.reset(raw);
        // output_ must exist by now: its format's flags decide how the encoders are opened, and
        // their streams are added to it.
        openVideoEncoder(size, preset);
        if (audio_) openAudioEncoder();
        status = avio_open(&output_->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (status < 0) throw MediaError(destination, "can't write the proxy file (" + ffmpeg::errorText(status) + ")");
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+faststart", 0);
        // Both streams have to be in place before this, as the header fixes the tracks of the
        // file.
        status = avformat_write_header(output_.get(), &options);
        // The dictionary now holds the options the muxer didn't take and is still ours to free, on
        // failure too, so this comes before the check.
        av_dict_free(&options);
        if (status < 0) throw MediaError(destination, "can't write the proxy file (" + ffmpeg::errorText(status) + ")");
        packet_ = ffmpeg::newPacket(source);
        frame_ = ffmpeg::newFrame(source);
        encoded_ = ffmpeg::newPacket(source);
        encodedPicture_ = ffmpeg::newPacket(source);
        lastReport_ = std::chrono::steady_clock::now();
        // Built before the scaler stage, whose results go straight into it. One worker means that
        // pictures reach the H.264 encoder one at a time and in order.
        encoder_.emplace(1, framesWaiting, [this](std::size_t, AVFrame* picture) {
            encode(videoEncoder_.get(), picture, videoStream_, encodedPicture_.get());
            return ffmpeg::Frame{};
        });
        // The worker's index picks its filter, so no two threads share one. Four processors give
        // two scalers, and six or more give three.
        scaler_.emplace(
            filters_.size(), framesWaiting, [this](std::size_t worker, AVFrame* frame) { return scale(worker, frame); },
            [this](ffmpeg::Frame picture) { encoder_->push(std::move(picture)); });
    }

    // Whatever way the transcode ends, the threads of its pictures end before what they use goes.
    ~Transcode() {
        encoder_.reset();
        scaler_.reset();
    }

    void run() {
        std::int64_t videoPackets = 0;
        for (;;) {
            const int read = av_read_frame(input_.get(), packet_.get());
            if (read == AVERROR_EOF) break;
            if (read < 0) throw MediaError(source_, "can't read the media file (" + ffmpeg::errorText(read) + ")");
            if (packet_->stream_index == videoTrack_) {
                // Counted before decoding, so that a damaged packet still counts as present in the
                // check after the loop.
                ++videoPackets;
                sendPacket(videoDecoder_.get(), packet_.get(), false);
            } else if (audio_ && packet_->stream_index == audioTrack_) {
                sendPacket(audioDecoder_.get(), packet_.get(), true);
            }
            av_packet_unref(packet_.get());
        }
        // A container whose index counts the track's packets tells when the file ends before its picture.
        if (video_->nb_frames > 0 && videoPackets < video_->nb_frames)
            throw MediaError(source_, "the media file ends before its picture does");
        // A null packet drains the decoder, which may hold back frames while it waits for more
        // input.
        sendPacket(videoDecoder_.get(), nullptr, false);
        if (audio_) {
            sendPacket(audioDecoder_.get(), nullptr, true);
            // The sound is emptied stage by stage: the decoder, the samples left in the resampler,
            // the last short frame, then the encoder. There is no resampler when no sound frame
            // was decoded.
            if (resampler_) resample(nullptr, 0);
            encodeAudio(true);
            encode(audioEncoder_.get(), nullptr, audioStream_, encoded_.get());
        }
        // The scalers finish first because they push into the encoder's queue. Once the encoder's
        // thread has ended too, the calling thread can drain the H.264 encoder itself without
        // sharing it.
        scaler_->finish();
        if (videoFrames_ == 0) throw MediaError(source_, "the video could not be decoded");
        encoder_->finish();
        encode(videoEncoder_.get(), nullptr, videoStream_, encodedPicture_.get());
        const int status = av_write_trailer(output_.get());
        if (status < 0) throw MediaError(destination_, "can't write the proxy file (" + ffmpeg::errorText(status) + ")");
        if (output_->pb) {
            // Writes are buffered, so a full disk may show only at the flush or the close. Both
            // results are checked, and the earlier error is the one reported.
            avio_flush(output_->pb);
            const int error = output_->pb->error;
            const int closed = avio_closep(&output_->pb);
            if (error < 0 || closed < 0)
                throw MediaError(destination_, "can't write the proxy file (" + ffmpeg::errorText(error < 0 ? error : closed) + ")");
        }
    }

private:
    void openVideoEncoder(const Size& size, Preset preset) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) throw MediaError(destination_, "no H.264 encoder");
        videoEncoder_.reset(avcodec_alloc_context3(codec));
        if (!videoEncoder_) throw MediaError(destination_, "out of memory");
        AVCodecContext* e = videoEncoder_.get();
        e->width = size.width;
        e->height = size.height;
        e->pix_fmt = AV_PIX_FMT_YUV420P;
        e->sample_aspect_ratio = {1, 1};
        // The source track's own time base, so a picture's pts reaches the encoder unchanged.
        e->time_base = video_->time_base;
        AVRational rate = video_->avg_frame_rate.num > 0 ? video_->avg_frame_rate : video_->r_frame_rate;
        // Key frames come at most about two seconds apart: a rate of 29.97 gives lround(59.94) =
        // 60 frames, and 0.2 gives 0, which is raised to 1. A rate that is missing or reaches 1000
        // is not used, and the distance is then 60 frames.
        if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000) {
            e->framerate = rate;
            e->gop_size = std::clamp(static_cast<int>(std::lround(2 * av_q2d(rate))), 1, 600);
        } else {
            e->gop_size = 60;
        }
        e->color_primaries = AVCOL_PRI_BT709;
        e->color_trc = AVCOL_TRC_BT709;
        e->colorspace = AVCOL_SPC_BT709;
        e->color_range = AVCOL_RANGE_MPEG;
        e->thread_count = 0;
        // MP4 keeps the codec's setup data in its header rather than in the stream, and the
        // encoder has to know this before it is opened.
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", "veryfast", 0);
        // A lower crf means better pictures and a larger file.
        av_dict_set(&options, "crf", preset == Preset::highestQuality ? "18" : "23", 0);
        av_dict_set(&options, "profile", "high", 0);
        const int status = avcodec_open2(e, codec, &options);
        av_dict_free(&options);
        if (status < 0) throw MediaError(destination_, "can't start the H.264 encoder (" + ffmpeg::errorText(status) + ")");
        videoStream_ = newStream(e);
    }

    void openAudioEncoder() {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) throw MediaError(destination_, "no AAC encoder");
        audioEncoder_.reset(avcodec_alloc_context3(codec));
        if (!audioEncoder_) throw MediaError(destination_, "out of memory");
        AVCodecContext* e = audioEncoder_.get();
        // Mono stays mono and wider layouts are mixed down to stereo: 6 channels give 2, at 128000
        // bits per second. A count of 0 is taken as 1.
        const int channels = std::clamp(audio_->codecpar->ch_layout.nb_channels, 1, 2);
        av_channel_layout_default(&e->ch_layout, channels);
        e->sample_rate = audioRate;
        e->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e->bit_rate = 64000 * channels;
        e->time_base = {1, audioRate};
        e->thread_count = 1;
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int status = avcodec_open2(e, codec, nullptr);
        if (status < 0) throw MediaError(destination_, "can't start the AAC encoder (" + ffmpeg::errorText(status) + ")");
        audioStream_ = newStream(e);
        // Room for four encoder frames to begin with; the queue grows by itself when more is
        // written.
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, std::max(e->frame_size, 1024) * 4));
        if (!fifo_) throw MediaError(destination_, "out of memory");
    }

    // Adds a stream, owned by output_, for an encoder that must already be open: opening it
    // produces the setup data copied here.
    AVStream* newStream(const AVCodecContext* encoder) {
        AVStream* stream = avformat_new_stream(output_.get(), nullptr);
        if (!stream) throw MediaError(destination_, "out of memory");
        const int status = avcodec_parameters_from_context(stream->codecpar, encoder);
        if (status < 0) throw MediaError(destination_, "can't start the proxy file (" + ffmpeg::errorText(status) + ")");
        stream->time_base = encoder->time_base;
        return stream;
    }

    // Feeds one packet, or null to drain, and handles each frame that comes out. A full decoder
    // answers EAGAIN; taking its frames makes room, and the same packet is sent again so that it
    // isn't lost.
    void sendPacket(AVCodecContext* decoder, const AVPacket* packet, bool audio) {
        int sent = avcodec_send_packet(decoder, packet);
        if (sent == AVERROR(EAGAIN)) {
            receive(decoder, audio);
            sent = avcodec_send_packet(decoder, packet);
        }
        // A damaged packet is skipped, as players do.
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR_EOF)
            throw MediaError(source_, "can't decode the media file (" + ffmpeg::errorText(sent) + ")");
        receive(decoder, audio);
    }

    void receive(AVCodecContext* decoder, bool audio) {
        for (;;) {
            // Both decoders share frame_, which works because they run on the calling thread, one
            // packet at a time.
            const int got = avcodec_receive_frame(decoder, frame_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got == AVERROR_INVALIDDATA) continue;
            if (got < 0) throw MediaError(source_, "can't decode the media file (" + ffmpeg::errorText(got) + ")");
            if (audio) addAudio(frame_.get());
            else addVideo(frame_.get());
            // Already empty when addVideo has moved the picture out; sound frames and dropped
            // pictures are let go here.
            av_frame_unref(frame_.get());
        }
    }

    // Gives each picture a time counted from the file's start and later than the one before, as
    // the encoder needs, and hands it to the scalers. The push waits while their queue is full,
    // which slows reading down to the pace of the later stages.
    void addVideo(AVFrame* frame) {
        std::int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            // A picture without a time of its own follows the last one by a single tick.
            pts = lastVideoPts_ == AV_NOPTS_VALUE ? 0 : lastVideoPts_ + 1;
        } else {
            pts -= av_rescale_q(start_, AV_TIME_BASE_Q, video_->time_base);
            // When the first picture lies before the file's start, its distance is added to all
            // that follow, so that none gets a negative time and their spacing stays. A first pts
            // of -300 becomes 0, and a later 212 becomes 512.
            if (lastVideoPts_ == AV_NOPTS_VALUE && pts < 0) videoShift_ = -pts;
            pts += videoShift_;
        }
        if (lastVideoPts_ != AV_NOPTS_VALUE && pts <= lastVideoPts_) return;  // out of order: dropped
        lastVideoPts_ = pts;
        ffmpeg::Frame decoded = ffmpeg::newFrame(source_);
        // Moves the reference without copying pixels and leaves frame_ empty for the decoder's
        // next picture.
        av_frame_move_ref(decoded.get(), frame);
        decoded->pts = pts;
        scaler_->push(std::move(decoded));
        ++videoFrames_;
        report(static_cast<double>(pts) * av_q2d(video_->time_base));
    }

    // On a scaler's thread: the picture of a decoded frame, for the encoder.
    ffmpeg::Frame scale(std::size_t worker, const AVFrame* frame) {
        ffmpeg::Frame picture = ffmpeg::newFrame(source_);
        filters_.at(worker)->convert(frame, picture.get());
        picture->pts = frame->pts;
        // Leaves the choice of key frames to the encoder; a type carried over from the source
        // would force its own pattern.
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        picture->sample_aspect_ratio = {1, 1};
        return picture;
    }

    void addAudio(AVFrame* frame) {
        if (frame->nb_samples <= 0) return;
        if (!resampler_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
            av_channel_layout_compare(&frame->ch_layout, &inLayout_.layout) != 0) {
            // The sound's format may change within a track. The old resampler is emptied first, or
            // the samples it still holds would be lost.
            if (resampler_) resample(nullptr, 0);
            configureResampler(frame);
        }
        // Only the first frame's time is used; from there on encodeAudio counts samples. Sound
        // that begins half a second after the file starts at 24000, while a first time of zero or
        // less, or beyond the accepted length, leaves audioPts_ at 0.
        if (!audioStarted_) {
            audioStarted_ = true;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                const std::int64_t first = av_rescale_q(frame->best_effort_timestamp, audio_->time_base, {1, audioRate}) -
                                           av_rescale_q(start_, AV_TIME_BASE_Q, {1, audioRate});
                if (first > 0 && first < static_cast<std::int64_t>(MediaLimits::maxDurationSeconds) * audioRate)
                    audioPts_ = first;
            }
        }
        resample(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        encodeAudio(false);
    }

    void configureResampler(const AVFrame* frame) {
        // Rate, format and layout are noted so that addAudio can tell when a later frame differs.
        inLayout_.takeFrom(frame, source_);
        inRate_ = frame->sample_rate;
        inFormat_ = frame->format;
        if (inRate_ <= 0) throw MediaError(source_, "the audio track has no sample rate");
        SwrContext* raw = nullptr;
        int status = swr_alloc_set_opts2(&raw, &audioEncoder_->ch_layout, AV_SAMPLE_FMT_FLTP, audioRate, &inLayout_.layout,
                                         static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr);
        // Takes ownership before swr_init, so a failure frees the context, and resampler_ is
        // replaced only by one that is ready for use.
        ffmpeg::Resampler resampler(raw);
        if (status >= 0 && resampler) status = swr_init(resampler.get());
        if (status < 0 || !resampler) throw MediaError(source_, "can't convert the audio (" + ffmpeg::errorText(status) + ")");
        resampler_ = std::move(resampler);
    }

    void resample(const std::uint8_t** input, int count) {
        // An upper bound of what can come out, including samples held from earlier calls;
        // swr_convert may make fewer. A null input with a count of 0 brings out the held samples
        // alone.
        const int room = swr_get_out_samples(resampler_.get(), count);
        if (room <= 0) return;
        const int channels = audioEncoder_->ch_layout.nb_channels;
        // The format is planar, so each channel has a buffer and a pointer of its own. The buffers
        // have to live until the queue has copied them.
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(room)));
        std::vector<std::uint8_t*> out;
        for (auto& plane : planes) out.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
        const int made = swr_convert(resampler_.get(), out.data(), room, input, count);
        if (made < 0) throw MediaError(source_, "can't convert the audio (" + ffmpeg::errorText(made) + ")");
        if (made > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out.data()), made) < made)
            throw MediaError(source_, "out of memory");
    }

    // Encodes whole encoder frames from the queue; at the end also the last, shorter one.
    void encodeAudio(bool last) {
        const int size = audioEncoder_->frame_size > 0 ? audioEncoder_->frame_size : 1024;
        // With encoder frames of 1024, 2500 waiting samples give two frames and leave 452 for the
        // next call. At the end those 452 go out as a short frame, which the encoder accepts only
        // as its last.
        while (av_audio_fifo_size(fifo_.get()) >= size || (last && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int count = std::min(size, av_audio_fifo_size(fifo_.get()));
            ffmpeg::Frame frame = ffmpeg::newFrame(source_);
            frame->nb_samples = count;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = audioRate;
            if (av_channel_layout_copy(&frame->ch_layout, &audioEncoder_->ch_layout) < 0 ||
                av_frame_get_buffer(frame.get(), 0) < 0)
                throw MediaError(source_, "out of memory");
            if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), count) < count)
                throw MediaError(source_, "can't convert the audio");
            frame->pts = audioPts_;
            audioPts_ += count;
            encode(audioEncoder_.get(), frame.get(), audioStream_, encoded_.get());
        }
    }

    // Encodes `frame` (null: the end) and writes what comes out through `encoded`. The sound's encoder is
    // used on the calling thread and the pictures' on the encoder's; they take turns at the file.
    void encode(AVCodecContext* encoder, const AVFrame* frame, AVStream* stream, AVPacket* encoded) {
        // An encoder that has been told of the end before answers AVERROR_EOF, which is no failure
        // when draining.
        int status = avcodec_send_frame(encoder, frame);
        if (status < 0 && !(frame == nullptr && status == AVERROR_EOF))
            throw MediaError(destination_, "can't encode the proxy (" + ffmpeg::errorText(status) + ")");
        // One frame may yield no packet or several. Asking until the encoder wants more input also
        // makes room for the next frame, so the send above needs no second try.
        for (;;) {
            status = avcodec_receive_packet(encoder, encoded);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) throw MediaError(destination_, "can't encode the proxy (" + ffmpeg::errorText(status) + ")");
            // A packet without a duration would leave the last frame without one, and the track short.
            if (encoded->duration <= 0 && encoder->codec_type == AVMEDIA_TYPE_VIDEO && encoder->framerate.num > 0)
                encoded->duration = av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base);
            // The muxer may have picked another time base for the stream when it wrote the header,
            // so times are converted from the encoder's.
            av_packet_rescale_ts(encoded, encoder->time_base, stream->time_base);
            encoded->stream_index = stream->index;
            // Held for the write alone, so neither track's encoding waits for the other's. The
            // muxer takes over the packet's data and leaves the packet blank for the next round.
            std::lock_guard lock(writing_);
            status = av_interleaved_write_frame(output_.get(), encoded);
            if (status < 0) throw MediaError(destination_, "can't write the proxy file (" + ffmpeg::errorText(status) + ")");
        }
    }

    void report(double seconds) {
        if (!progress_ || duration_ <= 0) return;
        const auto now = std::chrono::steady_clock::now();
        // Called for each picture handed over, on the calling thread, so the callback needs no
        // locking of its own against the stages. The interval limits it to about two calls a
        // second.
        if (now - lastReport_ < progressInterval) return;
        lastReport_ = now;
        progress_(std::clamp(seconds / duration_, 0.0, 1.0));
    }

    // References, not copies: the arguments given to make() must outlive this object. destination_
    // serves only to name the proxy in errors, as the bytes go to the partial file.
    const std::filesystem::path& source_;
    const std::filesystem::path& destination_;
    const Progress& progress_;
    ffmpeg::FormatContext input_;
    double duration_ = 0;
    std::int64_t start_ = 0;
    int videoTrack_ = -1, audioTrack_ = -1;
    AVStream* video_ = nullptr;
    AVStream* audio_ = nullptr;
    ffmpeg::CodecContext videoDecoder_, audioDecoder_, videoEncoder_, audioEncoder_;
    std::vector<std::unique_ptr<ffmpeg::PictureFilter>> filters_;  // one for each scaler
    ffmpeg::OutputContext output_;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    // encoded_ is used on the calling thread and encodedPicture_ on the encoder's until that has
    // ended, so neither needs a lock.
    ffmpeg::Packet packet_, encoded_, encodedPicture_;
    ffmpeg::Frame frame_;
    std::mutex writing_;
    ffmpeg::Resampler resampler_;
    int inRate_ = 0, inFormat_ = -1;
    ffmpeg::ChannelLayout inLayout_;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
    bool audioStarted_ = false;
    // The time of the next sound frame to encode, in samples.
    std::int64_t audioPts_ = 0;
    std::int64_t lastVideoPts_ = AV_NOPTS_VALUE;
    std::int64_t videoShift_ = 0;
    std::int64_t videoFrames_ = 0;
    std::chrono::steady_clock::time_point lastReport_;
    std::optional<FrameStage> scaler_, encoder_;
};

}  // namespace

// Without the 1280x720 preset, or when a side is zero or less, the scale stays 1 and the sides are
// only made even, with 2 as the least.
Size proxySize(Preset preset, double width, double height) {
    double scale = 1;
    if (preset == Preset::preset1280x720 && width > 0 && height > 0) {
        const double longer = std::max(width, height), shorter = std::min(width, height);
        // The longer side is held to 1280 and the shorter to 720, whichever way the picture
        // stands: 1080 x 1920 is scaled by 2/3 to 720 x 1280, and 1440 x 1080 by 2/3 to 960 x 720.
        // The 1.0 keeps small pictures from being enlarged.
        scale = std::min({1.0, 1280 / longer, 720 / shorter});
    }
    return {evenDown(width * scale), evenDown(height * scale)};
}

void make(const std::filesystem::path& source, const std::filesystem::path& destination, Preset preset, int rotation,
          const Progress& progress) {
    std::error_code ec;
    // Compares the files rather than the paths, so a link to the source is caught as well. A
    // destination that doesn't exist yet is not equivalent, and the error it may set is ignored.
    if (std::filesystem::equivalent(source, destination, ec))
        throw MediaError(destination, "a proxy can't replace its own source");
    // An earlier proxy goes before the work starts, so a failed run doesn't leave an outdated one
    // behind. remove would also delete an empty directory, hence the test.
    if (!std::filesystem::is_directory(destination, ec)) std::filesystem::remove(destination, ec);

    const std::filesystem::path partial = ffmpeg::newPartialFile(destination, "the proxy file");
    try {
        {
            // The inner scope ends the threads and closes the input before the file is renamed.
            Transcode transcode(source, partial, destination, preset, rotation, progress);
            transcode.run();
        }
        // The destination's name is given only to a file that run() has completed, so a reader
        // doesn't find a half-written proxy there.
        std::filesystem::rename(partial, destination, ec);
        if (ec) throw MediaError(destination, "can't write the proxy file (" + ec.message() + ")");
    } catch (...) {
        // Passing ec keeps a failed removal from throwing in place of the exception being handed
        // on.
        std::filesystem::remove(partial, ec);
        throw;
    }
    // Sent once the proxy is in place. The reports during the run follow picture times and may
    // stop short of 1.
    if (progress) progress(1.0);
}

}  // namespace kestrune::ProxyMaker
