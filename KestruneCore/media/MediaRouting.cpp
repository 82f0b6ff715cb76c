#include "KestruneCore/media/MediaRouting.h"

#include <exception>

#include "KestruneCore/media/FFmpegHandles.h"

namespace kestrune {

namespace {

// A track of moving pictures: a video track that is not a cover picture or a set of thumbnails.
bool isMovingPicture(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(stream->disposition & (AV_DISPOSITION_ATTACHED_PIC | AV_DISPOSITION_TIMED_THUMBNAILS));
}

}  // namespace

MediaKind probedKind(const std::filesystem::path& file) {
    const MediaKind byName = mediaKind(file);
    if (byName != MediaKind::video) return byName;
    try {
        const ffmpeg::FormatContext context = ffmpeg::openInput(file);
        bool sound = false;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream* stream = context->streams[i];
            if (isMovingPicture(stream)) return MediaKind::video;
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sound = true;
        }
        return sound ? MediaKind::audio : MediaKind::video;
    } catch (const std::exception&) {
        return MediaKind::video;
    }
}

}  // namespace kestrune
