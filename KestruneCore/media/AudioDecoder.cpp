/*
 * Decodes the sound track of a media file into mono floats at a requested rate, keeping only a
 * span of output positions. Packets go through the decoder, and the frames that come out go
 * through a resampler whose output is counted from the first decoded sample, dropped samples
 * included. Reading stops once that count reaches the span's end. Otherwise the decoder is drained
 * first and the resampler second, and only then are the samples taken.
 */
#include "KestruneCore/media/AudioDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaLimits.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace kestrune::AudioDecoder {

namespace {

// Decodes one track and feeds its frames through a resampler that is made for the first frame and made
// again whenever the frames' rate, format or channels change.
class Decoding {
public:
    /// Keeps the output samples from position `first` up to, not including, `last`; those before are
    /// counted and dropped, and the decoding may end once `done()`.
    Decoding(const std::filesystem::path& file, int rate, std::size_t maxSamples, std::int64_t first, std::int64_t last)
        : file_(file), rate_(rate), maxSamples_(maxSamples), first_(first), last_(last) {}

    // A span ending at 0 is done before any packet is read.
    bool done() const { return produced_ >= last_; }

    void add(const AVFrame* frame) {
        if (frame->nb_samples <= 0) return;
        if (!resampler_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
            av_channel_layout_compare(&frame->ch_layout, &inLayout_.layout) != 0) {
            // The old resampler still holds the last samples of the sound before the change.
            // Without this they would be lost and everything after them would move earlier. On the
            // first frame there is no resampler and the call does nothing.
            flush();
            configure(frame);
        }
        convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    void flush() {
        // Null input makes swr_convert give out what it has held back.
        if (resampler_) convert(nullptr, 0);
    }

    std::vector<float> take() { return std::move(samples_); }

private:
    // Builds a resampler from the frame's layout, rate and format to mono floats at the output
    // rate. It replaces the current one only after it has been initialised.
    void configure(const AVFrame* frame) {
        inLayout_.takeFrom(frame, file_);
        inRate_ = frame->sample_rate;
        inFormat_ = frame->format;
        if (inRate_ <= 0) throw MediaError(file_, "the audio track has no sample rate");

        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* raw = nullptr;
        int status = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, rate_, &inLayout_.layout,
                                         static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr);
        // Owned from here on, so the throws below release it.
        ffmpeg::Resampler resampler(raw);
        if (status < 0 || !resampler) throw MediaError(file_, "can't convert the audio (" + ffmpeg::errorText(status) + ")");
        const int channels = inLayout_.layout.nb_channels;
        // Stereo is averaged: 0.8 on the left and 0.4 on the right give 0.6. The matrix must be
        // set before swr_init; other channel counts get the resampler's own mix.
        if (channels == 2) {
            const double halves[] = {0.5, 0.5};
            status = swr_set_matrix(resampler.get(), halves, 2);
            if (status < 0) throw MediaError(file_, "can't convert the audio (" + ffmpeg::errorText(status) + ")");
        }
        status = swr_init(resampler.get());
        if (status < 0) throw MediaError(file_, "can't convert the audio (" + ffmpeg::errorText(status) + ")");
        resampler_ = std::move(resampler);
    }

    // Runs one block through the resampler, appends the part inside the span to the kept samples
    // and moves the output position on.
    void convert(const std::uint8_t** input, int count) {
        // An upper bound that includes samples still held inside the resampler; the real number is
        // known only after the conversion.
        const int room = swr_get_out_samples(resampler_.get(), count);
        if (room < 0) throw MediaError(file_, "can't convert the audio (" + ffmpeg::errorText(room) + ")");
        if (room == 0) return;
        // Tested before the buffer grows. Dropped samples count as well, so the limit applies to
        // the position in the track, not to what is kept. One second of slack is allowed on top,
        // as room may exceed what is really made.
        if (static_cast<std::size_t>(produced_) + static_cast<std::size_t>(room) > maxSamples_ + static_cast<std::size_t>(rate_))
            throw MediaError(file_, "the sound is longer than the 6 hours accepted");
        // Converted straight into the kept samples when all of it is kept, else through a scratch buffer.
        const bool whole = produced_ >= first_ && produced_ + room <= last_;
        std::vector<float>& target = whole ? samples_ : scratch_;
        const std::size_t start = whole ? samples_.size() : 0;
        target.resize(start + static_cast<std::size_t>(room));
        auto* out = reinterpret_cast<std::uint8_t*>(target.data() + start);
        const int made = swr_convert(resampler_.get(), &out, room, input, count);
        if (made < 0) {
            // Takes the unfilled tail off again before throwing.
            target.resize(start);
            throw MediaError(file_, "can't convert the audio (" + ffmpeg::errorText(made) + ")");
        }
        target.resize(start + static_cast<std::size_t>(made));
        if (!whole) {
            // With a span of 100 to 250, a first block of 300 samples keeps 100 up to 250, which
            // is 150 samples. A first block of 80 gives from = 80 and to = 80, so nothing is kept;
            // using from as the lower bound of to prevents a reversed range.
            const std::int64_t from = std::clamp<std::int64_t>(first_ - produced_, 0, made);
            const std::int64_t to = std::clamp<std::int64_t>(last_ - produced_, from, made);
            samples_.insert(samples_.end(), scratch_.begin() + from, scratch_.begin() + to);
        }
        // Moves on by what was made, not by room, or later blocks would be cut at the wrong
        // positions.
        produced_ += made;
    }

    // Held by reference, so the caller's path must outlive this object.
    const std::filesystem::path& file_;
    int rate_;
    std::size_t maxSamples_;
    std::int64_t first_;
    std::int64_t last_;
    std::int64_t produced_ = 0;
    std::vector<float> scratch_;
    ffmpeg::Resampler resampler_;
    int inRate_ = 0;
    int inFormat_ = -1;
    ffmpeg::ChannelLayout inLayout_;
    std::vector<float> samples_;
};

}  // namespace

MonoAudio decodeSpan(const std::filesystem::path& file, double sampleRate, std::int64_t first, std::int64_t last) {
    // The negated range test also rejects NaN, and the comparison with floor rejects rates such as
    // 44100.5, so the cast to int below is exact.
    if (!(sampleRate >= MediaLimits::minSampleRate && sampleRate <= MediaLimits::maxSampleRate) ||
        sampleRate != std::floor(sampleRate))
        throw MediaError(file, "the sample rate must be a whole number of Hz from 100 to 384000");
    const int rate = static_cast<int>(sampleRate);

    const ffmpeg::FormatContext context = ffmpeg::openInput(file);
    const int track = ffmpeg::soundTrack(context.get());
    MonoAudio result{sampleRate, {}};
    // A file with no sound track gives an empty result, not an error.
    if (track < 0) return result;

    AVStream* stream = context->streams[track];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw MediaError(file, std::string("no decoder for the audio codec ") + avcodec_get_name(stream->codecpar->codec_id));
    ffmpeg::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw MediaError(file, "out of memory");
    int status = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (status >= 0) {
        decoder->pkt_timebase = stream->time_base;
        decoder->thread_count = 1;
        status = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (status < 0) throw MediaError(file, "can't start decoding the audio (" + ffmpeg::errorText(status) + ")");

    // Lets the demuxer pass over the other streams; the reading loop still checks each packet's
    // stream.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (static_cast<int>(i) != track) context->streams[i]->discard = AVDISCARD_ALL;

    const auto maxSamples = static_cast<std::size_t>(MediaLimits::maxDurationSeconds * rate);
    // A negative start becomes 0, and an end before the start is raised to it: 500 to 200 becomes
    // the empty span 500 to 500.
    first = std::max<std::int64_t>(first, 0);
    last = std::max(last, first);
    Decoding decoding(file, rate, maxSamples, first, last);
    ffmpeg::Packet packet = ffmpeg::newPacket(file);
    ffmpeg::Frame frame = ffmpeg::newFrame(file);
    int badPackets = 0;
    int goodFrames = 0;
    std::int64_t packets = 0;

    // Takes every frame the decoder has ready and returns when it wants another packet or has
    // reached its end. Damaged data is counted and the loop goes on, while other errors throw.
    auto receive = [&] {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got == AVERROR_INVALIDDATA) {
                ++badPackets;
                continue;
            }
            if (got < 0) throw MediaError(file, "can't decode the audio (" + ffmpeg::errorText(got) + ")");
            ++goodFrames;
            decoding.add(frame.get());
            av_frame_unref(frame.get());
        }
    };

    // Checked between packets, so the last packet may yield samples past the end of the span; the
    // conversion cuts those off.
    while (!decoding.done()) {
        const int read = av_read_frame(context.get(), packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) throw MediaError(file, "can't read the audio (" + ffmpeg::errorText(read) + ")");
        if (packet->stream_index == track) {
            ++packets;
            int sent = avcodec_send_packet(decoder.get(), packet.get());
            // The decoder takes no more input until its frames are collected. The packet was not
            // accepted, so it must stay referenced and be sent again after draining.
            if (sent == AVERROR(EAGAIN)) {
                receive();
                sent = avcodec_send_packet(decoder.get(), packet.get());
            }
            av_packet_unref(packet.get());
            // A damaged packet is skipped, as players do; one that fails otherwise ends the decoding.
            if (sent == AVERROR_INVALIDDATA) ++badPackets;
            else if (sent < 0)
                throw MediaError(file, "can't decode the audio (" + ffmpeg::errorText(sent) + ")");
            receive();
        } else {
            av_packet_unref(packet.get());
        }
    }
    // Everything asked for is there: what follows it is neither decoded nor judged.
    if (decoding.done()) {
        result.samples = decoding.take();
        return result;
    }
    // A container whose index counts the track's packets tells when the file ends before its sound does.
    if (stream->nb_frames > 0 && packets < stream->nb_frames)
        throw MediaError(file, "the media file ends before its sound does");
    // A null packet makes the decoder release the frames it has delayed. They must pass through
    // the resampler before it is flushed, otherwise its tail would come out ahead of them.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    decoding.flush();
    // Damaged packets are tolerated as long as at least one frame was decoded.
    if (goodFrames == 0 && badPackets > 0) throw MediaError(file, "the audio could not be decoded");
    result.samples = decoding.take();
    return result;
}

// With this end the span is never complete, so decoding runs to the end of the file and the check
// for a file that ends early applies.
MonoAudio decode(const std::filesystem::path& file, double sampleRate) {
    return decodeSpan(file, sampleRate, 0, std::numeric_limits<std::int64_t>::max());
}

}  // namespace kestrune::AudioDecoder
