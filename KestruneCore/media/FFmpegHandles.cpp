/*
 * Opens media files for reading and gives the other media sources their shared FFmpeg helpers.
 * openInput() goes through fixed stages: check the path, detect the container format, refuse
 * formats that reach other files, and only then open the file for real. The context it returns is
 * what soundTrack() and fileDuration() look at. Failures become MediaError naming the file, with
 * errorText() supplying FFmpeg's reason where there is a code.
 */
#include "KestruneCore/media/FFmpegHandles.h"

#include <algorithm>
#include <cerrno>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <system_error>

#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/VectorWidth.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/cpu.h>
}

namespace kestrune::ffmpeg {

namespace {

// Demuxers that read other files or addresses named inside the file.
constexpr std::array refusedFormats = {"hls", "applehttp", "concat", "dash", "ffmetadata", "tee"};

// FFmpeg may give one demuxer several names separated by commas, so each refused name is looked
// for within that list: "hls" matches "hls,applehttp".
bool refused(const AVInputFormat* format) {
    if (!format || !format->name) return false;
    for (const char* name : refusedFormats)
        if (av_match_name(name, format->name)) return true;
    return false;
}

struct DictionaryFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// Options of every input we open: read through the file protocol alone.
AVDictionary* inputOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

}  // namespace

std::filesystem::path newPartialFile(const std::filesystem::path& destination, const std::string& what) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path partial = destination;
        // The mask keeps 24 bits, a number from 0 to 16777215.
        partial += ".part-" + std::to_string(random() & 0xffffffu);
        // O_EXCL makes the call fail when the name exists, so no other file is ever opened or
        // emptied here.
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            // The empty file stays behind to hold the name; the caller has to rename or remove it.
            return partial;
        }
        // Only a name already taken is worth another number; a missing folder or a full disk would
        // fail the same way again.
        if (errno != EEXIST) break;
    }
    throw MediaError(destination, "can't write " + what + " (" + std::strerror(errno) + ")");
}

std::string errorText(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    if (av_strerror(code, text.data(), text.size()) < 0) return "error " + std::to_string(code);
    return text.data();
}

void silenceLogs() {
    // The log level and CPU flags belong to the whole process, so they are set once however many
    // threads come through here.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        av_log_set_level(AV_LOG_QUIET);
        // A build without the 512-bit loops keeps FFmpeg's own to the narrower ones too.
        if (!wideVectorsBuilt)
            av_force_cpu_flags(av_get_cpu_flags() & ~(AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL));
    });
}

FormatContext openInput(const std::filesystem::path& file) {
    silenceLogs();

    std::error_code ec;
    // status() follows symbolic links, so a link to a regular file passes, while folders and pipes
    // are turned away before anything opens them.
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) throw MediaError(file, "media file not found");
    if (!std::filesystem::is_regular_file(status)) throw MediaError(file, "not a media file");

    // The "file:" prefix keeps a name with a colon from being read as another protocol.
    const std::string url = "file:" + std::filesystem::absolute(file, ec).string();

    // Find the container format first, so that a format that reaches other files is refused before it
    // opens anything.
    AVIOContext* io = nullptr;
    {
        AVDictionary* raw = inputOptions();
        const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &raw);
        av_dict_free(&raw);
        if (opened < 0) throw MediaError(file, "can't open the media file (" + errorText(opened) + ")");
    }
    const AVInputFormat* format = nullptr;
    const int probed = av_probe_input_buffer2(io, &format, url.c_str(), nullptr, 0, 0);
    // Detection has moved the read position, so this handle is dropped and the file opened afresh
    // below.
    avio_closep(&io);
    if (probed < 0 || !format) throw MediaError(file, "not a media file it can read");
    if (refused(format)) throw MediaError(file, std::string("media format not accepted (") + format->name + ")");

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw MediaError(file, "out of memory");
    AVDictionary* options = inputOptions();
    // Passing the detected format keeps FFmpeg from detecting again, so the format that was
    // checked is the one used.
    const int opened = avformat_open_input(&raw, url.c_str(), format, &options);
    av_dict_free(&options);
    if (opened < 0) throw MediaError(file, "not a media file it can read (" + errorText(opened) + ")");
    // The handle takes over only after success: avformat_open_input frees the context itself when
    // it fails.
    FormatContext context(raw);
    const int info = avformat_find_stream_info(context.get(), nullptr);
    if (info < 0) throw MediaError(file, "can't read the media file's tracks (" + errorText(info) + ")");
    return context;
}

Packet newPacket(const std::filesystem::path& file) {
    Packet packet(av_packet_alloc());
    if (!packet) throw MediaError(file, "out of memory");
    return packet;
}

Frame newFrame(const std::filesystem::path& file) {
    Frame frame(av_frame_alloc());
    if (!frame) throw MediaError(file, "out of memory");
    return frame;
}

double fileDuration(const AVFormatContext* context) {
    // The container's duration counts in units of AV_TIME_BASE, a millionth of a second: 2500000
    // gives 2.5.
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        return static_cast<double>(context->duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        // A track counts in its own time base: 441000 ticks of 1/44100 s are 10 seconds. Tracks of
        // unknown length are passed over.
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den > 0)
            longest = std::max(longest, static_cast<double>(stream->duration) * av_q2d(stream->time_base));
    }
    return longest;
}

void ChannelLayout::takeFrom(const AVFrame* frame, const std::filesystem::path& file) {
    // Releases the layout of an earlier frame, so this can be called again, and leaves an empty
    // one if a check below throws.
    av_channel_layout_uninit(&layout);
    if (frame->ch_layout.nb_channels <= 0) throw MediaError(file, "the audio track has no channels");
    // Such a layout has a channel count but no positions; for two channels the default is stereo.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
        throw MediaError(file, "out of memory");
}

int soundTrack(const AVFormatContext* context) {
    int first = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* par = context->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // AAC wins wherever it stands: with video, AC-3 and AAC tracks in that order the result is
        // 2, and without the AAC track it is 1.
        if (par->codec_id == AV_CODEC_ID_AAC) return static_cast<int>(i);
        if (first < 0) first = static_cast<int>(i);
    }
    return first;
}

}  // namespace kestrune::ffmpeg
