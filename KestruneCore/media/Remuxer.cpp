#include "KestruneCore/media/Remuxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/FileRemover.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/PictureFilter.h"
#include "KestruneCore/media/RenderError.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace kestrune::Remuxer {

namespace {

std::string fileName(const std::filesystem::path& file) { return file.filename().string(); }

/// The first time of a track: its start time, else 0.
std::int64_t trackStart(const AVStream* stream) { return stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0; }

VideoKind kindOf(const AVCodecParameters* codec) {
    VideoKind kind{static_cast<int>(codec->codec_id), codec->width, codec->height, {}};
    if (codec->extradata && codec->extradata_size > 0)
        kind.headers.assign(reinterpret_cast<const char*>(codec->extradata), static_cast<std::size_t>(codec->extradata_size));
    return kind;
}

/// Opens one of the program's own MPEG-4 files (a chunk, an audio file) for reading packets: through the
/// file protocol alone and with the MPEG-4 reader alone, which takes the tracks' facts from the file's
/// index without decoding anything.
ffmpeg::FormatContext openMovie(const std::filesystem::path& file) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) throw MediaError(file, "media file not found");
    if (!std::filesystem::is_regular_file(status)) throw MediaError(file, "not a media file");
    const std::string url = "file:" + std::filesystem::absolute(file, ec).string();
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw MediaError(file, "out of memory");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&raw, url.c_str(), av_find_input_format("mp4"), &options);
    av_dict_free(&options);
    if (opened < 0) throw MediaError(file, "not a movie it can read (" + ffmpeg::errorText(opened) + ")");
    return ffmpeg::FormatContext(raw);
}

/// An open segment file and its video track.
struct Source {
    ffmpeg::FormatContext input;
    AVStream* video = nullptr;
};

Source openSegment(const std::filesystem::path& file) {
    Source s;
    s.input = openMovie(file);
    const int track = ffmpeg::pictureTrack(s.input.get());
    if (track < 0 || s.input->streams[track]->codecpar->codec_id == AV_CODEC_ID_NONE)
        throw RenderError("chunk has no video: " + fileName(file));
    for (unsigned i = 0; i < s.input->nb_streams; ++i)
        if (static_cast<int>(i) != track) s.input->streams[i]->discard = AVDISCARD_ALL;
    s.video = s.input->streams[track];
    if (s.video->time_base.num <= 0 || s.video->time_base.den <= 0)
        throw RenderError("chunk has no video: " + fileName(file));
    return s;
}

/// The most bytes the muxer's index takes per sample, whatever the samples' sizes, times and grouping
/// (sizes, times, picture order, key frames, dependencies, their place in the file and their group), and
/// beside the samples for the rest of the index and the tracks' descriptions.
constexpr std::int64_t indexBytesPerSample = 48;
constexpr std::int64_t indexBytesBeside = 16384;

/// The muxer found the room kept for the index too small.
struct IndexOutgrewItsRoom {};

/// Pictures a segment whose file is not there yet may bring into the movie's index: its frames, twice
/// over for a file of a higher rate than the movie's.
std::int64_t picturesToCome(const Segment& segment) { return 2 * segment.frames; }

/// Writes one joined movie into an open output.
class Join {
public:
    /// The segments before `ready` are complete files; the rest may still be being made, and are written
    /// by pump() once they are there.
    ///
    /// `reserveIndex`: the index is written into room kept for it at the front of the file, whose size is
    /// known from the sources' indexes (and the frames of segments still to come), so that the movie is
    /// written once; otherwise it is written after the samples and the file is then rewritten to move it to
    /// the front.
    Join(const std::vector<Segment>& segments, std::int64_t fps, const std::filesystem::path& voice,
         const std::filesystem::path& partial, const std::filesystem::path& output, bool reserveIndex,
         std::size_t ready)
        : segments_(segments), fps_(fps), output_(output), ready_(std::min(ready, segments.size())) {
        // Every segment that is there is looked at before anything is written. Their indexes bound the
        // samples the movie's index lists.
        std::optional<Source> first;
        std::int64_t samples = 0;
        bool counted = true;
        for (std::size_t i = 0; i < ready_; ++i) {
            Source s = openSegment(segments[i].file);
            const int entries = avformat_index_get_entries_count(s.video);
            samples += entries;
            counted = counted && entries > 0;
            if (!first) {
                kind_ = kindOf(s.video->codecpar);
                first = std::move(s);
            } else if (*kind_ != kindOf(s.video->codecpar)) {
                throw RenderError("chunk does not match the movie's video: " + fileName(segments[i].file));
            }
        }
        for (std::size_t i = ready_; i < segments.size(); ++i) samples += picturesToCome(segments[i]);
        checked_ = ready_;
        if (!first && !segments.empty()) throw std::invalid_argument("a join starts with its first segment");
        for (const Segment& segment : segments) total_ += segment.frames;

        voice_ = openMovie(voice);
        const int soundTrack = ffmpeg::soundTrack(voice_.get());
        for (unsigned i = 0; i < voice_->nb_streams; ++i)
            if (static_cast<int>(i) != soundTrack) voice_->streams[i]->discard = AVDISCARD_ALL;
        if (soundTrack >= 0) sound_ = voice_->streams[soundTrack];
        if (sound_) {
            const int entries = avformat_index_get_entries_count(sound_);
            samples += entries;
            counted = counted && entries > 0;
        }

        // The muxer reopens its file by name to move the index to the front.
        const std::string url = "file:" + partial.string();
        AVFormatContext* raw = nullptr;
        int status = avformat_alloc_output_context2(&raw, nullptr, "mp4", url.c_str());
        if (status < 0 || !raw) throw MediaError(output, "can't start the movie (" + ffmpeg::errorText(status) + ")");
        out_.reset(raw);
        if (first) {
            videoOut_ = newStream(first->video->codecpar, AVRational{1, static_cast<int>(fps)});
            videoOut_->avg_frame_rate = videoOut_->r_frame_rate = AVRational{static_cast<int>(fps), 1};
        }
        if (sound_) soundOut_ = newStream(sound_->codecpar, AVRational{1, std::max(sound_->codecpar->sample_rate, 1)});
        if (!videoOut_ && !soundOut_) {
            // Nothing to join still gives a movie: the muxer wants a track to start, and leaves out a track
            // without samples.
            AVStream* placeholder = avformat_new_stream(out_.get(), nullptr);
            if (!placeholder) throw MediaError(output, "out of memory");
            placeholder->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
            placeholder->codecpar->codec_id = AV_CODEC_ID_AAC;
            placeholder->codecpar->sample_rate = 48000;
            av_channel_layout_default(&placeholder->codecpar->ch_layout, 2);
            placeholder->time_base = {1, 48000};
        }
        status = avio_open(&out_->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (status < 0) throw MediaError(output, "can't write the movie (" + ffmpeg::errorText(status) + ")");
        AVDictionary* options = nullptr;
        reserved_ = reserveIndex && counted;
        if (reserved_) av_dict_set_int(&options, "moov_size", indexBytesBeside + indexBytesPerSample * samples, 0);
        else av_dict_set(&options, "movflags", "+faststart", 0);
        status = avformat_write_header(out_.get(), &options);
        av_dict_free(&options);
        if (status < 0) throw MediaError(output, "can't write the movie (" + ffmpeg::errorText(status) + ")");
        videoPacket_ = ffmpeg::newPacket(output);
        soundPacket_ = ffmpeg::newPacket(output);
    }

    void run() { pump(segments_.size()); }

    /// Reads the pictures of the segments `complete` (later ones whose files are complete already) into
    /// memory, up to `budget` bytes in all, in the order they are written; the rest of a segment cut short
    /// by the budget is read from its file as it is written. A segment that fails to read is left to be
    /// read again, and to fail, when it is written.
    void readAhead(const std::vector<std::size_t>& complete, std::int64_t budget) {
        std::int64_t held = 0;
        for (std::size_t i : complete) {
            if (i < ready_ || i >= segments_.size() || preread_.contains(i) || held >= budget) continue;
            try {
                Preread ahead{openSegment(segments_[i].file), {}};
                for (; held < budget;) {
                    ffmpeg::Packet packet = ffmpeg::newPacket(segments_[i].file);
                    const int read = av_read_frame(ahead.source.input.get(), packet.get());
                    if (read == AVERROR_EOF) break;
                    if (read < 0) throw MediaError(segments_[i].file, "can't read the chunk");
                    held += packet->size;
                    ahead.packets.push_back(std::move(packet));
                }
                preread_.emplace(i, std::move(ahead));
            } catch (const std::exception&) {
                // Read again when it is written.
            }
        }
    }

    /// Writes the segments up to `ready` (complete files now) and the sound beside them; at the last
    /// segment, the rest of the sound and the index, and closes the file.
    void pump(std::size_t ready) {
        ready_ = std::max(ready_, std::min(ready, segments_.size()));
        const bool last = ready_ == segments_.size();
        if (!primed_) {
            haveSound_ = nextSound();
            primed_ = true;
        }
        if (!haveVideo_) haveVideo_ = nextVideo();
        // The two tracks are written interleaved by time, as a player reads them. Sound past the pictures
        // written waits for the segments still to come.
        while (haveVideo_ || (haveSound_ && last)) {
            const bool videoFirst =
                haveVideo_ && (!haveSound_ || av_compare_ts(videoPacket_->dts, videoOut_->time_base,
                                                            soundPacket_->dts, soundOut_->time_base) <= 0);
            if (videoFirst) {
                write(videoPacket_.get());
                haveVideo_ = nextVideo();
            } else {
                write(soundPacket_.get());
                haveSound_ = nextSound();
            }
        }
        if (!last) return;
        int status = av_write_trailer(out_.get());
        if (status < 0 && reserved_) throw IndexOutgrewItsRoom{};
        if (status < 0) throw MediaError(output_, "can't write the movie (" + ffmpeg::errorText(status) + ")");
        if (out_->pb) {
            avio_flush(out_->pb);
            const int error = out_->pb->error;
            status = avio_closep(&out_->pb);
            if (error < 0 || status < 0)
                throw MediaError(output_, "can't write the movie (" + ffmpeg::errorText(error < 0 ? error : status) + ")");
        }
    }

private:
    AVStream* newStream(const AVCodecParameters* from, AVRational timeBase) {
        AVStream* stream = avformat_new_stream(out_.get(), nullptr);
        if (!stream) throw MediaError(output_, "out of memory");
        const int status = avcodec_parameters_copy(stream->codecpar, from);
        if (status < 0) throw MediaError(output_, "can't start the movie (" + ffmpeg::errorText(status) + ")");
        // The muxer names the codec itself unless the source's name is one of its own (such as "hvc1").
        if (avformat_query_codec(out_->oformat, from->codec_id, static_cast<int>(from->codec_tag)) != 1)
            stream->codecpar->codec_tag = 0;
        stream->time_base = timeBase;
        return stream;
    }

    /// The next video packet, in the output's time base; false after the last segment that is there.
    bool nextVideo() {
        for (;;) {
            if (!source_) {
                if (segment_ >= ready_) return false;
                if (auto ahead = preread_.find(segment_); ahead != preread_.end()) {
                    source_ = std::move(ahead->second.source);
                    held_ = std::move(ahead->second.packets);
                    preread_.erase(ahead);
                } else {
                    source_ = openSegment(segments_[segment_].file);
                }
                if (segment_ >= checked_ && kindOf(source_->video->codecpar) != *kind_)
                    throw RenderError("chunk does not match the movie's video: " + fileName(segments_[segment_].file));
                start_ = trackStart(source_->video);
            }
            const Segment& segment = segments_[segment_];
            const AVRational inBase = source_->video->time_base;
            const AVRational outBase = videoOut_->time_base;
            const AVRational frameBase{1, static_cast<int>(fps_)};
            int read = 0;
            if (!held_.empty()) {
                av_packet_move_ref(videoPacket_.get(), held_.front().get());
                held_.pop_front();
            } else {
                read = av_read_frame(source_->input.get(), videoPacket_.get());
            }
            if (read == AVERROR_EOF) {
                // A segment that ends early would shift every later picture against the sound.
                if (pictures_ < segment.frames) throw RenderError("chunk ends early: " + fileName(segment.file));
                source_.reset();
                cursor_ += segment.frames;
                pictures_ = 0;
                ++segment_;
                continue;
            }
            if (read < 0) throw MediaError(segment.file, "can't read the chunk (" + ffmpeg::errorText(read) + ")");
            AVPacket* p = videoPacket_.get();
            if (p->stream_index != source_->video->index || p->pts == AV_NOPTS_VALUE) {
                av_packet_unref(p);
                continue;
            }
            // Only the segment's own span counts, whatever the file holds before or beyond it.
            const std::int64_t at = p->pts - start_;
            if (at < 0 || av_compare_ts(at, inBase, segment.frames, frameBase) >= 0) {
                av_packet_unref(p);
                continue;
            }
            const std::int64_t offset = av_rescale_q(cursor_, frameBase, outBase);
            const std::int64_t end = av_rescale_q(cursor_ + segment.frames, frameBase, outBase);
            const std::int64_t dts = p->dts == AV_NOPTS_VALUE ? p->pts : p->dts;
            std::int64_t duration = av_rescale_q(p->duration, inBase, outBase);
            if (duration <= 0) duration = av_rescale_q(1, frameBase, outBase);
            p->pts = offset + av_rescale_q(at, inBase, outBase);
            p->dts = offset + av_rescale_q(dts - start_, inBase, outBase);
            if (lastVideoDts_ && p->dts <= *lastVideoDts_) p->dts = *lastVideoDts_ + 1;
            if (p->dts > p->pts) p->dts = p->pts;
            p->duration = std::max<std::int64_t>(std::min(duration, end - p->pts), 1);
            p->stream_index = videoOut_->index;
            p->pos = -1;
            lastVideoDts_ = p->dts;
            ++pictures_;
            return true;
        }
    }

    /// The next sound packet that starts before the video ends, in the output's time base.
    bool nextSound() {
        if (!sound_) return false;
        const AVRational frameBase{1, static_cast<int>(fps_)};
        const AVRational outBase = soundOut_->time_base;
        for (;;) {
            const int read = av_read_frame(voice_.get(), soundPacket_.get());
            if (read == AVERROR_EOF) return false;
            if (read < 0) throw MediaError(output_, "can't read the voice track (" + ffmpeg::errorText(read) + ")");
            AVPacket* p = soundPacket_.get();
            if (p->stream_index != sound_->index || p->pts == AV_NOPTS_VALUE) {
                av_packet_unref(p);
                continue;
            }
            // The sound never outlasts the picture. A packet before time 0 (the encoder's priming) is kept
            // with the sound it leads into.
            if (total_ == 0 || av_compare_ts(p->pts, sound_->time_base, total_, frameBase) >= 0) {
                av_packet_unref(p);
                return false;
            }
            av_packet_rescale_ts(p, sound_->time_base, outBase);
            const std::int64_t end = av_rescale_q(total_, frameBase, outBase);
            if (p->duration > 0 && p->pts + p->duration > end) p->duration = end - p->pts;
            p->stream_index = soundOut_->index;
            p->pos = -1;
            return true;
        }
    }

    void write(AVPacket* packet) {
        const int status = av_interleaved_write_frame(out_.get(), packet);
        if (status < 0) throw MediaError(output_, "can't write the movie (" + ffmpeg::errorText(status) + ")");
    }

    const std::vector<Segment>& segments_;
    const std::int64_t fps_;
    const std::filesystem::path& output_;
    std::int64_t total_ = 0;
    ffmpeg::FormatContext voice_;
    AVStream* sound_ = nullptr;
    ffmpeg::OutputContext out_;
    AVStream* videoOut_ = nullptr;
    AVStream* soundOut_ = nullptr;
    ffmpeg::Packet videoPacket_, soundPacket_;
    std::size_t segment_ = 0;
    std::optional<Source> source_;
    std::deque<ffmpeg::Packet> held_;  // pictures of source_ read ahead, not yet written
    /// A later segment opened and its pictures read ahead (readAhead).
    struct Preread {
        Source source;
        std::deque<ffmpeg::Packet> packets;
    };
    std::map<std::size_t, Preread> preread_;
    std::int64_t start_ = 0;
    std::int64_t cursor_ = 0;
    std::int64_t pictures_ = 0;  // of the current segment
    std::optional<std::int64_t> lastVideoDts_;
    bool reserved_ = false;
    std::size_t ready_ = 0;    // segments whose files are complete
    std::size_t checked_ = 0;  // segments looked at before the movie started
    std::optional<VideoKind> kind_;
    bool primed_ = false;
    bool haveVideo_ = false, haveSound_ = false;  // packets read and not yet written
};

}  // namespace

std::optional<VideoKind> segmentVideo(const std::filesystem::path& file, std::int64_t frames, std::int64_t fps) {
    if (frames < 0 || fps < 1 || fps > INT32_MAX) return std::nullopt;
    try {
        Source s = openSegment(file);
        const AVCodecParameters* codec = s.video->codecpar;
        if (codec->width <= 0 || codec->height <= 0) return std::nullopt;
        const std::int64_t start = trackStart(s.video);
        const AVRational frameBase{1, static_cast<int>(fps)};
        // When pictures are stored in the order they are shown (as the program's own chunks are), the
        // index tells each picture's time and where its bytes lie: the pictures of the span are counted
        // there, each only when the file holds all of its bytes, without reading them.
        const std::int64_t fileSize = s.input->pb ? avio_size(s.input->pb) : -1;
        const int entries = avformat_index_get_entries_count(s.video);
        if (codec->video_delay == 0 && entries > 0 && fileSize > 0) {
            std::int64_t pictures = 0;
            for (int i = 0; i < entries; ++i) {
                const AVIndexEntry* e = avformat_index_get_entry(s.video, i);
                if (!e || (e->flags & AVINDEX_DISCARD_FRAME) || e->pos < 0 || e->size <= 0) continue;
                if (e->pos + e->size > fileSize) continue;
                if (e->timestamp >= start &&
                    av_compare_ts(e->timestamp - start, s.video->time_base, frames, frameBase) < 0)
                    ++pictures;
            }
            if (pictures < frames) return std::nullopt;
            return kindOf(codec);
        }
        ffmpeg::Packet packet = ffmpeg::newPacket(file);
        std::int64_t pictures = 0;
        for (;;) {
            const int read = av_read_frame(s.input.get(), packet.get());
            if (read == AVERROR_EOF) break;
            if (read < 0) return std::nullopt;
            const AVPacket* p = packet.get();
            if (p->stream_index == s.video->index && p->pts != AV_NOPTS_VALUE && !(p->flags & AV_PKT_FLAG_CORRUPT) &&
                p->pts >= start &&
                av_compare_ts(p->pts - start, s.video->time_base, frames, frameBase) < 0)
                ++pictures;
            av_packet_unref(packet.get());
        }
        if (pictures < frames) return std::nullopt;
        return kindOf(codec);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool usable(const std::filesystem::path& file, std::int64_t frames, std::int64_t fps) {
    return segmentVideo(file, frames, fps).has_value();
}

struct Joining::Impl {
    std::vector<Segment> segments;
    std::int64_t fps = 0;
    std::filesystem::path voice, output, partial;
    std::unique_ptr<Join> join;
    bool done = false;
};

Joining::Joining(std::vector<Segment> segments, std::int64_t fps, std::filesystem::path voice,
                 std::filesystem::path output, std::size_t ready, const std::vector<std::size_t>& complete,
                 std::int64_t readAheadBytes)
    : impl_(std::make_unique<Impl>()) {
    if (fps < 1 || fps > INT32_MAX) throw std::invalid_argument("the frame rate of a join must be at least 1");
    for (const Segment& segment : segments)
        if (segment.frames < 0) throw std::invalid_argument("a segment of a join can't have fewer than 0 frames");
    if (ready == 0 && !segments.empty()) throw std::invalid_argument("a join starts with its first segment");
    Impl& d = *impl_;
    d.segments = std::move(segments);
    d.fps = fps;
    d.voice = std::move(voice);
    d.output = std::move(output);
    d.partial = ffmpeg::newPartialFile(d.output, "the movie");
    try {
        d.join = std::make_unique<Join>(d.segments, d.fps, d.voice, d.partial, d.output, true, ready);
        // With every segment there, finish() writes the whole movie.
        if (ready < d.segments.size()) {
            d.join->pump(ready);
            d.join->readAhead(complete, readAheadBytes);
        }
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(d.partial, ec);
        d.done = true;
        throw;
    }
}

Joining::~Joining() {
    if (impl_->done) return;
    impl_->join.reset();
    std::error_code ec;
    std::filesystem::remove(impl_->partial, ec);
}

void Joining::finish() {
    Impl& d = *impl_;
    if (d.done) throw std::logic_error("the join has ended");
    d.done = true;
    std::error_code ec;
    try {
        try {
            d.join->pump(d.segments.size());
        } catch (const IndexOutgrewItsRoom&) {
            // Not expected with the room the indexes ask for; the movie is written again the slower way.
            d.join.reset();
            Join again(d.segments, d.fps, d.voice, d.partial, d.output, false, d.segments.size());
            again.run();
        }
        d.join.reset();
        FileRemover::replace(d.partial, d.output, "the movie");
    } catch (...) {
        d.join.reset();
        std::filesystem::remove(d.partial, ec);
        throw;
    }
}

void join(const std::vector<Segment>& segments, std::int64_t fps, const std::filesystem::path& voice,
          const std::filesystem::path& output) {
    Joining joining(segments, fps, voice, output, segments.size());
    joining.finish();
}

}  // namespace kestrune::Remuxer
