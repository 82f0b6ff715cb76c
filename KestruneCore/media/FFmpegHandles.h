#pragma once

// Private to the media library: owning handles over FFmpeg's objects. Only the library's own sources
// include this header; its public headers never name an FFmpeg type.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

#include <filesystem>
#include <memory>
#include <string>

namespace kestrune::ffmpeg {

struct FormatContextClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ResamplerFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

/// An output's context: its file closed (when it has one) and the context freed.
struct OutputContextClose {
    void operator()(AVFormatContext* c) const {
        if (!c) return;
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

using FormatContext = std::unique_ptr<AVFormatContext, FormatContextClose>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextClose>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFree>;

/// An owned channel layout.
struct ChannelLayout {
    AVChannelLayout layout{};
    ChannelLayout() = default;
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;
    ~ChannelLayout() { av_channel_layout_uninit(&layout); }

    /// Takes the layout of a decoded audio frame (the default order for its channel count when the frame
    /// names none). MediaError naming `file` when the frame has no channels or memory runs out.
    void takeFrom(const AVFrame* frame, const std::filesystem::path& file);
};

/// Keeps FFmpeg's own messages off standard error, for the whole process: every failure reaches the
/// caller as an error of this library instead.
void silenceLogs();

/// A new empty file beside `destination` ("<destination>.part-<random>"), created by this process alone (an
/// exclusive create); its path. Output is written there and renamed over the destination when complete.
/// MediaError "can't write <what> (<reason>)" naming the destination when no such file can be made.
std::filesystem::path newPartialFile(const std::filesystem::path& destination, const std::string& what);

/// FFmpeg's text for an error code.
std::string errorText(int code);

/// Opens a media file for reading and reads its stream information. Only the local file itself is
/// read: no network or other protocol, and no container format that pulls in other files (playlists,
/// concatenation lists). MediaError when the file is missing, unreadable or not a media file.
FormatContext openInput(const std::filesystem::path& file);

/// A new packet and frame; MediaError when memory runs out.
Packet newPacket(const std::filesystem::path& file);
Frame newFrame(const std::filesystem::path& file);

/// The audio track the program reads: the first AAC audio track, else the first audio track; -1 without audio.
int soundTrack(const AVFormatContext* context);

/// Seconds of the whole file: the container's duration, else the longest track's; 0 when neither is known.
double fileDuration(const AVFormatContext* context);

}  // namespace kestrune::ffmpeg
