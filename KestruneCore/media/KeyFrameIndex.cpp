#include "KestruneCore/media/KeyFrameIndex.h"

#include <algorithm>
#include <exception>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/PictureFilter.h"

namespace kestrune::KeyFrameIndex {

std::vector<double> times(const std::filesystem::path& file) {
    std::vector<double> out;
    try {
        const ffmpeg::FormatContext context = ffmpeg::openInput(file);
        const int track = ffmpeg::pictureTrack(context.get());
        if (track < 0) return {};
        AVStream* stream = context->streams[track];
        if (stream->time_base.num <= 0 || stream->time_base.den <= 0) return {};
        // The clock the frame readers give times on: the container's start is 0.
        const double start = context->start_time != AV_NOPTS_VALUE
                                 ? static_cast<double>(context->start_time) / AV_TIME_BASE
                                 : 0.0;
        const double base = av_q2d(stream->time_base);
        // The index holds decoding times; a track whose pictures come out of order (B-frames) shows each
        // key frame later by the same delay, which the first packet tells.
        std::int64_t shown = 0;
        ffmpeg::Packet packet = ffmpeg::newPacket(file);
        while (av_read_frame(context.get(), packet.get()) >= 0) {
            const bool ours = packet->stream_index == track;
            if (ours && (packet->flags & AV_PKT_FLAG_KEY) && packet->pts != AV_NOPTS_VALUE &&
                packet->dts != AV_NOPTS_VALUE)
                shown = std::max<std::int64_t>(packet->pts - packet->dts, 0);
            av_packet_unref(packet.get());
            if (ours) break;
        }
        const int entries = avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(stream, i);
            if (!e || !(e->flags & AVINDEX_KEYFRAME) || (e->flags & AVINDEX_DISCARD_FRAME)) continue;
            out.push_back(static_cast<double>(e->timestamp + shown) * base - start);
        }
    } catch (const std::exception&) {
        return {};
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace kestrune::KeyFrameIndex
