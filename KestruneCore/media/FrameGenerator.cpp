#include "KestruneCore/media/FrameGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <limits>
#include <numeric>
#include <set>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaLimits.h"
#include "KestruneCore/media/PictureFilter.h"

namespace kestrune {

namespace {

// Two times closer than this are the same time (timestamps pass through rational time bases).
constexpr double sameTime = 1e-6;
// Without an index, a forward jump longer than this seeks instead of decoding through.
constexpr double seekWithoutIndex = 10.0;
// Decoding towards a time, frames that no other frame refers to are skipped while they lie more than this
// before it: none of them can be the answer, even across a gap in a variable frame rate.
constexpr double skipWhileSeeking = 1.0;

double frameSeconds(const AVStream* stream) {
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    return std::clamp(1.0 / fps, 0.0001, 10.0);
}

std::string secondsText(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

}  // namespace

struct FrameGenerator::Impl {
    std::filesystem::path file;
    Options options;
    ffmpeg::FormatContext context;
    AVStream* stream = nullptr;
    int track = -1;
    ffmpeg::CodecContext decoder;
    std::unique_ptr<ffmpeg::PictureFilter> filter;
    ffmpeg::Packet packet;
    ffmpeg::Frame decoded, held, ahead;
    int width = 0, height = 0;
    double duration = 0;
    double start = 0;          // seconds of the file's start: time 0
    double frameDuration = 0;  // seconds of one frame at the track's rate

    // Decoding state: `held` is the newest decoded frame at or before the last time served, `ahead` a
    // decoded frame after it.
    bool hasHeld = false, hasAhead = false;
    double heldTime = 0, aheadTime = 0;
    bool sentEnd = false;
    bool fromStart = true;  // this run of decoding began at the start of the file
    bool lost = false;      // an error left the decoding state unknown: the next request seeks
    std::optional<double> firstTime;

    // Skipping unseen frames (Options::skipUnseen). `plan` holds the times being served, ascending (the
    // walk's times, else the one time asked); `readTimes` the times of packets read since the last seek
    // (the latest ones). A packet is shown at none of the planned times when a packet read before it lies
    // after it but not after the next planned time: that one, or a later one, is shown there instead.
    std::vector<double> plan;
    bool walking = false;
    std::set<double> readTimes;
    // The time being served, and whether the decoder was drained early after the walk's last time (every
    // frame up to it had been read): the next request starts again with a seek.
    double target = 0;
    bool drained = false;

    double seconds(std::int64_t pts) const { return static_cast<double>(pts) * av_q2d(stream->time_base) - start; }
    std::int64_t timestamp(double t) const { return std::llround((t + start) / av_q2d(stream->time_base)); }

    // The last picture handed out and the time of the decoded frame it was made of.
    std::shared_ptr<const Bitmap> lastPicture;
    double lastPictureTime = 0;
    // Pictures handed out before, whose memory is reused once nobody else holds them.
    std::vector<std::shared_ptr<Bitmap>> recycled;

    void forget() {
        lastPicture.reset();
        hasHeld = hasAhead = false;
        av_frame_unref(held.get());
        av_frame_unref(ahead.get());
    }

    bool seekTo(double t) {
        const bool toStart = t <= (firstTime ? *firstTime : 0.0) + sameTime;
        const std::int64_t ts = toStart ? (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : timestamp(0))
                                        : timestamp(t);
        int status = av_seek_frame(context.get(), track, ts, AVSEEK_FLAG_BACKWARD);
        if (status < 0 && toStart) status = av_seek_frame(context.get(), track, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        if (status < 0) return false;
        avcodec_flush_buffers(decoder.get());
        forget();
        readTimes.clear();
        drained = false;
        sentEnd = false;
        lost = false;
        fromStart = toStart;
        return true;
    }

    // Whether the frame for `t` lies behind the decoding position, so that decoding has to start again.
    bool behind(double t) const {
        if (lost) return true;
        // Drained: only the frames up to the last time served are still at hand.
        if (drained && !(hasHeld && t >= heldTime - sameTime && t <= target + sameTime)) return true;
        if (hasHeld) return t < heldTime - sameTime;
        if (hasAhead) {
            const bool aheadIsFirst = firstTime && aheadTime <= *firstTime + sameTime;
            return t < aheadTime - sameTime && !aheadIsFirst;
        }
        return !fromStart && sentEnd;
    }

    // Whether a key frame lies between the decoding position and `t`, so that a seek saves decoding.
    bool jumpSaves(double t) const {
        const double position = hasAhead ? aheadTime : hasHeld ? heldTime : (fromStart ? -1.0 : -1e300);
        if (t <= position + frameDuration) return false;
        if (avformat_index_get_entries_count(stream) > 0) {
            const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(stream, timestamp(t), AVSEEK_FLAG_BACKWARD);
            return entry && seconds(entry->timestamp) > position + frameDuration;
        }
        return t - position > seekWithoutIndex;
    }

    // Whether the packet is decoded after every frame that can be shown at the walk's last time: frames are
    // shown no earlier than they are decoded, and packets come in decoding order.
    bool finalPacket(const AVPacket* p) const {
        if (!options.skipUnseen || !walking || plan.empty() || target < plan.back() - sameTime) return false;
        if (p->dts == AV_NOPTS_VALUE) return false;
        return seconds(p->dts) > target + options.tolerance + frameDuration;
    }

    // Whether the packet may be left undecoded when no frame refers to it.
    bool unseen(const AVPacket* p) {
        if (p->pts == AV_NOPTS_VALUE) return false;
        const double time = seconds(p->pts);
        bool skip = false;
        const auto next = std::lower_bound(plan.begin(), plan.end(), time - sameTime);
        // Until the first frame of the file is known, every frame is decoded: it marks where the track begins.
        if (next != plan.end() && (!fromStart || firstTime)) {
            const auto later = readTimes.upper_bound(time + sameTime);
            skip = later != readTimes.end() && *later <= *next + sameTime;
        }
        readTimes.insert(time);
        // Only the latest times matter; one forgotten makes fewer frames skipped, never a wrong one.
        if (readTimes.size() > 64) readTimes.erase(readTimes.begin());
        return skip;
    }

    // The next decoded frame into `decoded`, with its time; false at the end of the track.
    bool decodeNext(double& time) {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), decoded.get());
            if (got >= 0) break;
            if (got == AVERROR_EOF) return false;
            if (got == AVERROR_INVALIDDATA) continue;
            if (got != AVERROR(EAGAIN)) throw MediaError(file, "can't decode the video (" + ffmpeg::errorText(got) + ")");
            if (sentEnd) return false;
            const int read = av_read_frame(context.get(), packet.get());
            if (read < 0) {
                // The end of the file, or a damaged tail: what was decoded so far is still given.
                avcodec_send_packet(decoder.get(), nullptr);
                sentEnd = true;
                continue;
            }
            if (packet->stream_index == track && finalPacket(packet.get())) {
                // Every frame up to the walk's last time has been read: the decoder gives out what it holds
                // without decoding frames that nobody asked for.
                av_packet_unref(packet.get());
                avcodec_send_packet(decoder.get(), nullptr);
                sentEnd = true;
                drained = true;
                continue;
            }
            if (packet->stream_index == track) {
                // Frames that no planned time shows, and frames far before the target, are decoded only as
                // far as later frames need them.
                const bool needless = packet->pts != AV_NOPTS_VALUE && (firstTime || !fromStart) &&
                                      seconds(packet->pts) < target - skipWhileSeeking;
                const bool skip = needless || (options.skipUnseen && unseen(packet.get()));
                decoder->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                const int sent = avcodec_send_packet(decoder.get(), packet.get());
                // A damaged packet is skipped, as players do.
                if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))
                    throw MediaError(file, "can't decode the video (" + ffmpeg::errorText(sent) + ")");
            }
            av_packet_unref(packet.get());
        }
        const std::int64_t pts = decoded->best_effort_timestamp;
        const double last = hasAhead ? aheadTime : hasHeld ? heldTime : -frameDuration;
        time = pts == AV_NOPTS_VALUE ? last + frameDuration : seconds(pts);
        if (fromStart && !firstTime) firstTime = time;
        return true;
    }

    // The decoded frame for `t`, or null when none can be given.
    const AVFrame* at(double t) {
        const double tolerance = options.tolerance;
        if (!std::isfinite(t) || t < -tolerance - sameTime) return nullptr;
        if (duration > 0 && t > duration + frameDuration + tolerance) return nullptr;
        if (behind(t) || jumpSaves(t)) {
            if (!seekTo(t)) return nullptr;
        }
        if (options.skipUnseen && !walking) plan.assign(1, t);
        target = t;
        for (int retries = 0;;) {
            if (hasAhead) {
                if (aheadTime <= t + sameTime) {
                    std::swap(held, ahead);
                    av_frame_unref(ahead.get());
                    heldTime = aheadTime;
                    hasHeld = true;
                    hasAhead = false;
                    continue;
                }
                if (hasHeld) return held.get();
                const bool first = firstTime && aheadTime <= *firstTime + sameTime;
                if (first || aheadTime <= t + tolerance + sameTime) return ahead.get();
                // The seek landed after the time (an index of decode times, or a damaged one): go further back.
                if (retries < 2) {
                    ++retries;
                    if (!seekTo(t - 2.0 * retries)) return nullptr;
                    continue;
                }
                return nullptr;
            }
            double time = 0;
            if (!decodeNext(time)) {
                if (hasHeld && (drained || t <= heldTime + frameDuration + tolerance + sameTime)) return held.get();
                return nullptr;
            }
            av_frame_unref(ahead.get());
            av_frame_move_ref(ahead.get(), decoded.get());
            aheadTime = time;
            hasAhead = true;
        }
    }

    /// `frame` converted into `bitmap` (made the picture's size).
    void convertInto(const AVFrame* frame, Bitmap& bitmap) {
        bitmap.width = width;
        bitmap.height = height;
        bitmap.rgba.resize(static_cast<std::size_t>(width) * height * 4);
        filter->convertRgba(frame, bitmap.rgba.data(), static_cast<std::ptrdiff_t>(width) * 4);
    }

    Bitmap picture(const AVFrame* frame) {
        Bitmap bitmap;
        convertInto(frame, bitmap);
        return bitmap;
    }

    /// A picture for sharing: the memory of one handed out before when nobody holds that any more (only this
    /// list does, so no other thread can be reading it), else new.
    std::shared_ptr<const Bitmap> sharedPicture(const AVFrame* frame) {
        std::shared_ptr<Bitmap> bitmap;
        for (auto& kept : recycled)
            if (kept.use_count() == 1) {
                bitmap = kept;
                break;
            }
        if (!bitmap) {
            bitmap = std::make_shared<Bitmap>();
            if (recycled.size() < 4) recycled.push_back(bitmap);
        }
        convertInto(frame, *bitmap);
        return bitmap;
    }

    std::shared_ptr<const Bitmap> sharedImage(double t) {
        try {
            const AVFrame* frame = at(t);
            if (!frame) return nullptr;
            const double time = frame == held.get() ? heldTime : aheadTime;
            if (lastPicture && std::abs(time - lastPictureTime) < sameTime) return lastPicture;
            lastPicture.reset();
            lastPicture = sharedPicture(frame);
            lastPictureTime = time;
            return lastPicture;
        } catch (const MediaError&) {
            forget();
            lost = true;
            return nullptr;
        }
    }

    std::shared_ptr<const YuvFrame> sharedYuvImage(double t) {
        try {
            const AVFrame* frame = at(t);
            if (!frame || !filter->passesThrough(frame)) return nullptr;
            AVFrame* reference = av_frame_clone(frame);
            if (!reference) throw MediaError(file, "out of memory");
            return std::make_shared<YuvFrame>(reference);
        } catch (const MediaError&) {
            forget();
            lost = true;
            return nullptr;
        }
    }

    std::optional<Bitmap> image(double t) {
        try {
            const AVFrame* frame = at(t);
            if (!frame) return std::nullopt;
            return picture(frame);
        } catch (const MediaError&) {
            forget();
            lost = true;
            throw;
        }
    }
};

FrameGenerator::FrameGenerator(const std::filesystem::path& file, Options options) : impl_(std::make_unique<Impl>()) {
    Impl& g = *impl_;
    g.file = file;
    g.options = options;
    if (!std::isfinite(options.tolerance) || options.tolerance < 0)
        throw MediaError(file, "the time tolerance must be zero or more seconds");
    if (options.maxSize && *options.maxSize < 2) throw MediaError(file, "the largest picture size must be at least 2 pixels");

    g.context = ffmpeg::openInput(file);
    g.duration = ffmpeg::fileDuration(g.context.get());
    if (!std::isfinite(g.duration) || g.duration > MediaLimits::maxDurationSeconds)
        throw MediaError(file, "media is longer than the 6 hours accepted");
    g.track = ffmpeg::pictureTrack(g.context.get());
    if (g.track < 0) throw MediaError(file, "the media file has no video track");
    g.stream = g.context->streams[g.track];
    if (g.stream->time_base.num <= 0 || g.stream->time_base.den <= 0)
        throw MediaError(file, "the video track has no time base");
    for (unsigned i = 0; i < g.context->nb_streams; ++i)
        if (static_cast<int>(i) != g.track) g.context->streams[i]->discard = AVDISCARD_ALL;

    const ffmpeg::TrackPicture shown = ffmpeg::trackPicture(file, g.stream);
    const int clockwise = ffmpeg::quarterTurn(shown.clockwise + ffmpeg::quarterTurn(options.rotation));
    const bool turned = clockwise % 180 != 0;
    double keptWidth = turned ? shown.height : shown.squareWidth;
    double keptHeight = turned ? shown.squareWidth : shown.height;
    std::optional<ffmpeg::PictureCrop> crop;
    if (options.crop) {
        const auto& c = *options.crop;
        crop = ffmpeg::storedCrop(c.x, c.y, c.width, c.height, shown.width, shown.squareWidth, shown.height, clockwise);
        if (!crop) throw MediaError(file, "the crop lies outside the picture");
        const double across = shown.squareWidth / shown.width;
        keptWidth = turned ? crop->height : crop->width * across;
        keptHeight = turned ? crop->width * across : crop->height;
    }
    if (options.size) {
        const auto [w, h] = *options.size;
        if (w < 2 || h < 2 || w > MediaLimits::maxPictureSide || h > MediaLimits::maxPictureSide)
            throw MediaError(file, "the picture size asked for is outside 2 to 16384 pixels");
        g.width = w;
        g.height = h;
    } else {
        const ffmpeg::PictureSize size = ffmpeg::fitted(keptWidth, keptHeight, options.maxSize);
        g.width = size.width;
        g.height = size.height;
    }
    g.start = g.context->start_time != AV_NOPTS_VALUE ? static_cast<double>(g.context->start_time) / AV_TIME_BASE : 0.0;
    g.frameDuration = frameSeconds(g.stream);

    g.decoder = ffmpeg::openDecoder(file, g.stream, options.decoderThreads);
    g.filter = std::make_unique<ffmpeg::PictureFilter>(
        file, ffmpeg::PictureTarget{g.width, g.height, clockwise, AV_PIX_FMT_RGBA, crop}, g.stream->time_base,
        g.stream->codecpar);
    g.packet = ffmpeg::newPacket(file);
    g.decoded = ffmpeg::newFrame(file);
    g.held = ffmpeg::newFrame(file);
    g.ahead = ffmpeg::newFrame(file);
}

FrameGenerator::FrameGenerator(const std::filesystem::path& file) : FrameGenerator(file, Options{}) {}

FrameGenerator::~FrameGenerator() = default;
FrameGenerator::FrameGenerator(FrameGenerator&&) noexcept = default;
FrameGenerator& FrameGenerator::operator=(FrameGenerator&&) noexcept = default;

int FrameGenerator::width() const { return impl_->width; }
int FrameGenerator::height() const { return impl_->height; }
double FrameGenerator::duration() const { return impl_->duration; }

void FrameGenerator::forEachImage(const std::vector<double>& times,
                                  const std::function<void(double, Bitmap&&)>& body) {
    std::vector<std::size_t> order(times.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    // The walk's times are known ahead, so that frames read ahead of one time can be skipped for the next.
    struct Walk {
        Impl& g;
        ~Walk() {
            g.walking = false;
            g.plan.clear();
        }
    } walk{*impl_};
    impl_->plan.clear();
    if (impl_->options.skipUnseen)
        for (const std::size_t i : order)
            if (std::isfinite(times[i])) impl_->plan.push_back(times[i]);
    impl_->walking = impl_->options.skipUnseen;
    for (const std::size_t i : order) {
        std::optional<Bitmap> bitmap;
        try {
            bitmap = impl_->image(times[i]);
        } catch (const MediaError&) {
            continue;  // a frame that cannot be made is left out
        }
        if (bitmap) body(times[i], std::move(*bitmap));
    }
}

std::vector<FrameGenerator::Image> FrameGenerator::images(const std::vector<double>& times) {
    std::vector<Image> result;
    forEachImage(times, [&](double t, Bitmap&& bitmap) { result.push_back({t, std::move(bitmap)}); });
    return result;
}

std::shared_ptr<const Bitmap> FrameGenerator::shared(double time) { return impl_->sharedImage(time); }
std::shared_ptr<const YuvFrame> FrameGenerator::sharedYuv(double time) { return impl_->sharedYuvImage(time); }

Bitmap FrameGenerator::frame(double time) {
    std::optional<Bitmap> bitmap = impl_->image(time);
    if (!bitmap) throw MediaError(impl_->file, "no frame can be read at " + secondsText(time) + " s");
    return std::move(*bitmap);
}

}  // namespace kestrune
