/*
 * Encodes mono float samples as AAC in an MPEG-4 container through FFmpeg, and reads back a
 * loudness figure kept in the file's comment tag. The write functions delete the old file and
 * build a Writer, whose constructor sets up muxer, encoder and header, then call its run once.
 * There the samples are cut into encoder frames, the resulting packets go to the muxer, and
 * draining, trailer and close follow in that order. FFmpeg failures while writing surface as
 * MediaError, while reading the loudness turns them into an empty result.
 */
#include "KestruneCore/media/VoiceFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/MediaError.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

namespace kestrune::VoiceFile {

namespace {

/// The comment tag that records the mix's loudness: this prefix and the number.
constexpr std::string_view loudnessTag = "kestrune-lufs=";

// Serves for one file and one run: run ends by draining the encoder and closing the output, after
// which neither takes more. The path is held by reference, so the caller's path has to outlive the
// object.
class Writer {
public:
    Writer(const std::filesystem::path& file, std::optional<double> lufs) : file_(file) {
        // The encoder's own messages stay off standard error: failures reach the caller as MediaError.
        static std::once_flag quiet;
        // The log level belongs to the whole process, so this silences FFmpeg's other users in it
        // too.
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
        // The explicit protocol keeps a path with a colon in it from being read as some other
        // protocol's address.
        const std::string url = "file:" + file.string();
        AVFormatContext* raw = nullptr;
        int status = avformat_alloc_output_context2(&raw, nullptr, "ipod", url.c_str());
        if (status < 0 || !raw) fail("can't start the audio file", status);
        out_.reset(raw);

        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) throw MediaError(file, "no AAC encoder");
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) throw MediaError(file, "out of memory");
        AVCodecContext* e = encoder_.get();
        av_channel_layout_default(&e->ch_layout, channels);
        e->sample_rate = sampleRate;
        e->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e->bit_rate = bitRate;
        // One tick is one sample, so a frame's pts is simply the count of samples before it: pts
        // 48000 is one second in.
        e->time_base = {1, sampleRate};
        e->thread_count = 1;
        // Has to be set before the encoder opens: it then puts its configuration in extradata,
        // which the parameter copy below hands to the stream for the container's header.
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        status = avcodec_open2(e, codec, nullptr);
        if (status < 0) fail("can't start the AAC encoder", status);

        stream_ = avformat_new_stream(out_.get(), nullptr);
        if (!stream_) throw MediaError(file, "out of memory");
        status = avcodec_parameters_from_context(stream_->codecpar, e);
        if (status < 0) fail("can't start the audio file", status);
        stream_->time_base = e->time_base;

        if (lufs) {
            char text[64];
            // Seventeen significant digits are enough to tell any double from its neighbours, so
            // the number read back is the one recorded.
            std::snprintf(text, sizeof text, "%s%.17g", loudnessTag.data(), *lufs);
            if (av_dict_set(&out_->metadata, "comment", text, 0) < 0) throw MediaError(file, "out of memory");
        }
        status = avio_open(&out_->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (status < 0) fail("can't write the audio file", status);
        status = avformat_write_header(out_.get(), nullptr);
        if (status < 0) fail("can't write the audio file", status);
        packet_ = ffmpeg::newPacket(file);
    }

    void run(std::span<const float> mono) {
        std::size_t at = 0;
        // Once at reaches the end, the count left is 0, which is the source's own sign that it is
        // finished.
        run([&](float* into, std::size_t count) {
            const std::size_t n = std::min(count, mono.size() - at);
            std::copy_n(mono.data() + at, n, into);
            at += n;
            return n;
        });
    }

    void run(const SampleSource& source) {
        const std::size_t size = encoder_->frame_size > 0 ? static_cast<std::size_t>(encoder_->frame_size) : 1024;
        std::vector<float> piece(size);
        std::int64_t at = 0;
        for (;;) {
            // A frame is filled whole unless the source ends: the encoder takes a short frame only last.
            std::size_t count = 0;
            // The source may give less than asked without being at its end; only 0 ends it. With
            // frames of 1024, pieces of 1000 and 24 make one frame, and 2500 samples in all become
            // frames of 1024, 1024 and 452 at pts 0, 1024 and 2048.
            while (count < size) {
                const std::size_t n = source(piece.data() + count, size - count);
                if (n == 0) break;
                // Clamped so that a source claiming more than it was asked for cannot push count
                // past the buffer's size.
                count += std::min(n, size - count);
            }
            if (count == 0) break;
            ffmpeg::Frame frame = ffmpeg::newFrame(file_);
            frame->nb_samples = static_cast<int>(count);
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = sampleRate;
            if (av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout) < 0 ||
                av_frame_get_buffer(frame.get(), 0) < 0)
                throw MediaError(file_, "out of memory");
            // The sample format is planar: each channel has its own plane, and both get the same
            // mono samples.
            for (int c = 0; c < channels; ++c)
                std::copy_n(piece.data(), count, reinterpret_cast<float*>(frame->data[c]));
            frame->pts = at;
            at += static_cast<std::int64_t>(count);
            encode(frame.get());
            if (count < size) break;
        }
        // A null frame drains the encoder, which holds samples back; the trailer must wait until
        // those last packets are written.
        encode(nullptr);
        int status = av_write_trailer(out_.get());
        if (status < 0) fail("can't write the audio file", status);
        if (out_->pb) {
            avio_flush(out_->pb);
            // Output is buffered, so a full disk may show only at the flush. The error is read
            // before closing, because closing frees the context that holds it.
            const int error = out_->pb->error;
            status = avio_closep(&out_->pb);
            if (error < 0 || status < 0) fail("can't write the audio file", error < 0 ? error : status);
        }
    }

private:
    [[noreturn]] void fail(const char* what, int status) {
        throw MediaError(file_, std::string(what) + " (" + ffmpeg::errorText(status) + ")");
    }

    // Sends one frame, or null to drain, then takes out packets until the encoder wants more input
    // (EAGAIN) or is finished (EOF). Emptying it each time means the next send is not refused for
    // pending output.
    void encode(const AVFrame* frame) {
        int status = avcodec_send_frame(encoder_.get(), frame);
        if (status < 0 && !(frame == nullptr && status == AVERROR_EOF)) fail("can't encode the audio", status);
        for (;;) {
            status = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) fail("can't encode the audio", status);
            // Writing the header may have given the stream another time base than the one asked
            // for, so timestamps are converted from the encoder's.
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            // The muxer takes over the packet's data and leaves the packet blank, ready for the
            // next receive.
            status = av_interleaved_write_frame(out_.get(), packet_.get());
            if (status < 0) fail("can't write the audio file", status);
        }
    }

    const std::filesystem::path& file_;
    ffmpeg::OutputContext out_;
    ffmpeg::CodecContext encoder_;
    AVStream* stream_ = nullptr;
    ffmpeg::Packet packet_;
};

void writeFile(std::span<const float> mono, const std::filesystem::path& file, std::optional<double> lufs) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    Writer writer(file, lufs);
    writer.run(mono);
}

}  // namespace

void write(std::span<const float> mono, const std::filesystem::path& file) { writeFile(mono, file, std::nullopt); }

void writeFrom(const SampleSource& source, const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    Writer writer(file, std::nullopt);
    writer.run(source);
}

void write(std::span<const float> mono, const std::filesystem::path& file, double lufs) {
    writeFile(mono, file, lufs);
}

std::optional<double> loudness(const std::filesystem::path& file) {
    try {
        const ffmpeg::FormatContext context = ffmpeg::openInput(file);
        const AVDictionaryEntry* comment = av_dict_get(context->metadata, "comment", nullptr, 0);
        if (!comment || !comment->value) return std::nullopt;
        const std::string_view text(comment->value);
        if (!text.starts_with(loudnessTag)) return std::nullopt;
        double value = 0;
        const char* first = text.data() + loudnessTag.size();
        const char* last = text.data() + text.size();
        const auto [end, error] = std::from_chars(first, last, value);
        // The number must fill the rest of the tag: "kestrune-lufs=-14.5" gives -14.5, but a
        // trailing space or unit gives none. The finite check is needed because from_chars also
        // accepts "inf" and "nan".
        if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kestrune::VoiceFile
