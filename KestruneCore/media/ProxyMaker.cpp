#include "KestruneCore/media/ProxyMaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaLimits.h"
#include "KestruneCore/media/PictureFilter.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace kestrune::ProxyMaker {

namespace {

constexpr int audioRate = 48000;
constexpr auto progressInterval = std::chrono::milliseconds(500);

struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

int evenDown(double value) { return std::max(2, static_cast<int>(std::floor(value / 2)) * 2); }

// One run of the transcode: source to an open output file.
class Transcode {
public:
    Transcode(const std::filesystem::path& source, const std::filesystem::path& partial,
              const std::filesystem::path& destination, Preset preset, int rotation, const Progress& progress)
        : source_(source), destination_(destination), progress_(progress) {
        input_ = ffmpeg::openInput(source);
        duration_ = ffmpeg::fileDuration(input_.get());
        if (!std::isfinite(duration_) || duration_ > MediaLimits::maxDurationSeconds)
            throw MediaError(source, "media is longer than the 6 hours accepted");
        videoTrack_ = ffmpeg::pictureTrack(input_.get());
        if (videoTrack_ < 0) throw MediaError(source, "the media file has no video track");
        audioTrack_ = ffmpeg::soundTrack(input_.get());
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            if (static_cast<int>(i) != videoTrack_ && static_cast<int>(i) != audioTrack_)
                input_->streams[i]->discard = AVDISCARD_ALL;
        video_ = input_->streams[videoTrack_];
        if (video_->time_base.num <= 0 || video_->time_base.den <= 0)
            throw MediaError(source, "the video track has no time base");
        start_ = input_->start_time != AV_NOPTS_VALUE ? input_->start_time : 0;

        const ffmpeg::TrackPicture shown = ffmpeg::trackPicture(source, video_);
        const int clockwise = ffmpeg::quarterTurn(shown.clockwise + ffmpeg::quarterTurn(rotation));
        const bool turned = clockwise % 180 != 0;
        const Size size = proxySize(preset, turned ? shown.height : shown.squareWidth,
                                    turned ? shown.squareWidth : shown.height);
        videoDecoder_ = ffmpeg::openDecoder(source, video_);
        filter_ = std::make_unique<ffmpeg::PictureFilter>(
            source, ffmpeg::PictureTarget{size.width, size.height, clockwise, AV_PIX_FMT_YUV420P, std::nullopt}, video_->time_base,
            video_->codecpar);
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
        openVideoEncoder(size, preset);
        if (audio_) openAudioEncoder();
        status = avio_open(&output_->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (status < 0) throw MediaError(destination, "can't write the proxy file (" + ffmpeg::errorText(status) + ")");
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+faststart", 0);
        status = avformat_write_header(output_.get(), &options);
        av_dict_free(&options);
        if (status < 0) throw MediaError(destination, "can't write the proxy file (" + ffmpeg::errorText(status) + ")");
        packet_ = ffmpeg::newPacket(source);
        frame_ = ffmpeg::newFrame(source);
        picture_ = ffmpeg::newFrame(source);
        encoded_ = ffmpeg::newPacket(source);
        lastReport_ = std::chrono::steady_clock::now();
    }

    void run() {
        std::int64_t videoPackets = 0;
        for (;;) {
            const int read = av_read_frame(input_.get(), packet_.get());
            if (read == AVERROR_EOF) break;
            if (read < 0) throw MediaError(source_, "can't read the media file (" + ffmpeg::errorText(read) + ")");
            if (packet_->stream_index == videoTrack_) {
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
        sendPacket(videoDecoder_.get(), nullptr, false);
        if (audio_) {
            sendPacket(audioDecoder_.get(), nullptr, true);
            if (resampler_) resample(nullptr, 0);
            encodeAudio(true);
            encode(audioEncoder_.get(), nullptr, audioStream_);
        }
        if (videoFrames_ == 0) throw MediaError(source_, "the video could not be decoded");
        encode(videoEncoder_.get(), nullptr, videoStream_);
        const int status = av_write_trailer(output_.get());
        if (status < 0) throw MediaError(destination_, "can't write the proxy file (" + ffmpeg::errorText(status) + ")");
        if (output_->pb) {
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
        e->time_base = video_->time_base;
        AVRational rate = video_->avg_frame_rate.num > 0 ? video_->avg_frame_rate : video_->r_frame_rate;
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
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", "veryfast", 0);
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
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, std::max(e->frame_size, 1024) * 4));
        if (!fifo_) throw MediaError(destination_, "out of memory");
    }

    AVStream* newStream(const AVCodecContext* encoder) {
        AVStream* stream = avformat_new_stream(output_.get(), nullptr);
        if (!stream) throw MediaError(destination_, "out of memory");
        const int status = avcodec_parameters_from_context(stream->codecpar, encoder);
        if (status < 0) throw MediaError(destination_, "can't start the proxy file (" + ffmpeg::errorText(status) + ")");
        stream->time_base = encoder->time_base;
        return stream;
    }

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
            const int got = avcodec_receive_frame(decoder, frame_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got == AVERROR_INVALIDDATA) continue;
            if (got < 0) throw MediaError(source_, "can't decode the media file (" + ffmpeg::errorText(got) + ")");
            if (audio) addAudio(frame_.get());
            else addVideo(frame_.get());
            av_frame_unref(frame_.get());
        }
    }

    void addVideo(AVFrame* frame) {
        std::int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            pts = lastVideoPts_ == AV_NOPTS_VALUE ? 0 : lastVideoPts_ + 1;
        } else {
            pts -= av_rescale_q(start_, AV_TIME_BASE_Q, video_->time_base);
            if (lastVideoPts_ == AV_NOPTS_VALUE && pts < 0) videoShift_ = -pts;
            pts += videoShift_;
        }
        if (lastVideoPts_ != AV_NOPTS_VALUE && pts <= lastVideoPts_) return;  // out of order: dropped
        lastVideoPts_ = pts;
        filter_->convert(frame, picture_.get());
        picture_->pts = pts;
        picture_->pict_type = AV_PICTURE_TYPE_NONE;
        picture_->sample_aspect_ratio = {1, 1};
        encode(videoEncoder_.get(), picture_.get(), videoStream_);
        av_frame_unref(picture_.get());
        ++videoFrames_;
        report(static_cast<double>(pts) * av_q2d(video_->time_base));
    }

    void addAudio(AVFrame* frame) {
        if (frame->nb_samples <= 0) return;
        if (!resampler_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
            av_channel_layout_compare(&frame->ch_layout, &inLayout_.layout) != 0) {
            if (resampler_) resample(nullptr, 0);
            configureResampler(frame);
        }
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
        inLayout_.takeFrom(frame, source_);
        inRate_ = frame->sample_rate;
        inFormat_ = frame->format;
        if (inRate_ <= 0) throw MediaError(source_, "the audio track has no sample rate");
        SwrContext* raw = nullptr;
        int status = swr_alloc_set_opts2(&raw, &audioEncoder_->ch_layout, AV_SAMPLE_FMT_FLTP, audioRate, &inLayout_.layout,
                                         static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr);
        ffmpeg::Resampler resampler(raw);
        if (status >= 0 && resampler) status = swr_init(resampler.get());
        if (status < 0 || !resampler) throw MediaError(source_, "can't convert the audio (" + ffmpeg::errorText(status) + ")");
        resampler_ = std::move(resampler);
    }

    void resample(const std::uint8_t** input, int count) {
        const int room = swr_get_out_samples(resampler_.get(), count);
        if (room <= 0) return;
        const int channels = audioEncoder_->ch_layout.nb_channels;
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
            encode(audioEncoder_.get(), frame.get(), audioStream_);
        }
    }

    void encode(AVCodecContext* encoder, const AVFrame* frame, AVStream* stream) {
        int status = avcodec_send_frame(encoder, frame);
        if (status < 0 && !(frame == nullptr && status == AVERROR_EOF))
            throw MediaError(destination_, "can't encode the proxy (" + ffmpeg::errorText(status) + ")");
        for (;;) {
            status = avcodec_receive_packet(encoder, encoded_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) throw MediaError(destination_, "can't encode the proxy (" + ffmpeg::errorText(status) + ")");
            // A packet without a duration would leave the last frame without one, and the track short.
            if (encoded_->duration <= 0 && encoder->codec_type == AVMEDIA_TYPE_VIDEO && encoder->framerate.num > 0)
                encoded_->duration = av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base);
            av_packet_rescale_ts(encoded_.get(), encoder->time_base, stream->time_base);
            encoded_->stream_index = stream->index;
            status = av_interleaved_write_frame(output_.get(), encoded_.get());
            if (status < 0) throw MediaError(destination_, "can't write the proxy file (" + ffmpeg::errorText(status) + ")");
        }
    }

    void report(double seconds) {
        if (!progress_ || duration_ <= 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport_ < progressInterval) return;
        lastReport_ = now;
        progress_(std::clamp(seconds / duration_, 0.0, 1.0));
    }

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
    std::unique_ptr<ffmpeg::PictureFilter> filter_;
    ffmpeg::OutputContext output_;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    ffmpeg::Packet packet_, encoded_;
    ffmpeg::Frame frame_, picture_;
    ffmpeg::Resampler resampler_;
    int inRate_ = 0, inFormat_ = -1;
    ffmpeg::ChannelLayout inLayout_;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
    bool audioStarted_ = false;
    std::int64_t audioPts_ = 0;
    std::int64_t lastVideoPts_ = AV_NOPTS_VALUE;
    std::int64_t videoShift_ = 0;
    std::int64_t videoFrames_ = 0;
    std::chrono::steady_clock::time_point lastReport_;
};

}  // namespace

Size proxySize(Preset preset, double width, double height) {
    double scale = 1;
    if (preset == Preset::preset1280x720 && width > 0 && height > 0) {
        const double longer = std::max(width, height), shorter = std::min(width, height);
        scale = std::min({1.0, 1280 / longer, 720 / shorter});
    }
    return {evenDown(width * scale), evenDown(height * scale)};
}

void make(const std::filesystem::path& source, const std::filesystem::path& destination, Preset preset, int rotation,
          const Progress& progress) {
    std::error_code ec;
    if (std::filesystem::equivalent(source, destination, ec))
        throw MediaError(destination, "a proxy can't replace its own source");
    if (!std::filesystem::is_directory(destination, ec)) std::filesystem::remove(destination, ec);

    const std::filesystem::path partial = ffmpeg::newPartialFile(destination, "the proxy file");
    try {
        {
            Transcode transcode(source, partial, destination, preset, rotation, progress);
            transcode.run();
        }
        std::filesystem::rename(partial, destination, ec);
        if (ec) throw MediaError(destination, "can't write the proxy file (" + ec.message() + ")");
    } catch (...) {
        std::filesystem::remove(partial, ec);
        throw;
    }
    if (progress) progress(1.0);
}

}  // namespace kestrune::ProxyMaker
