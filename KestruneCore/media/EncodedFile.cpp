/*
 * Encodes pictures into one video stream and muxes the packets as they come. The constructor makes
 * the muxer and encoder, the caller sets the encoder's fields, open() fixes them and writes the
 * header, encode() takes the frames one by one, and finish() drains the encoder and closes the
 * file. The stream and packet are made in open(), so encode() must not come before it.
 */
#include "KestruneCore/media/EncodedFile.h"

#include "KestruneCore/media/RenderError.h"

namespace kestrune {

EncodedFile::EncodedFile(const std::filesystem::path& path, const char* format, const char* encoderName,
                         std::string start)
    : file(path), startText(std::move(start)) {
    ffmpeg::silenceLogs();
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, format, file.c_str()) < 0 || !raw)
        throw RenderError(startText + " (no " + format + " muxer)");
    output.reset(raw);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) throw RenderError(startText + " (no " + encoderName + " encoder)");
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw RenderError(startText + " (out of memory)");
    // Such containers hold the codec's set-up data in the file header, and the encoder has to know
    // that before it is opened.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

EncodedFile::~EncodedFile() {
    // A trailer may only follow a written header and must not be written twice, hence both flags.
    if (headerWritten && !finished) av_write_trailer(output.get());
}

void EncodedFile::open(AVDictionary** options) {
    const int opened = avcodec_open2(encoder.get(), encoder->codec, options);
    // Freed before the check, so that options the encoder didn't take are released on failure too.
    av_dict_free(options);
    if (opened < 0) throw RenderError(startText + " (" + ffmpeg::errorText(opened) + ")");
    stream = avformat_new_stream(output.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        throw RenderError(startText + " (out of memory)");
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;
    const int io = avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE);
    if (io < 0) throw RenderError(startText + " (" + ffmpeg::errorText(io) + ")");
    const int header = avformat_write_header(output.get(), nullptr);
    if (header < 0) throw RenderError(startText + " (" + ffmpeg::errorText(header) + ")");
    headerWritten = true;
    packet = ffmpeg::newPacket(file);
}

void EncodedFile::encode(const AVFrame* frame) {
    const int sent = avcodec_send_frame(encoder.get(), frame);
    if (sent < 0) throw RenderError("encoder failed: " + ffmpeg::errorText(sent));
    writePackets();
}

void EncodedFile::writePackets() {
    for (;;) {
        const int got = avcodec_receive_packet(encoder.get(), packet.get());
        // Both are normal ends: the encoder wants another frame, or it is fully flushed.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        if (got < 0) throw RenderError("encoder failed: " + ffmpeg::errorText(got));
        // avformat_write_header may replace the time base asked for in open(). From 1/30 to
        // 1/15360, for example, timestamp 2 becomes 1024.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int written = av_interleaved_write_frame(output.get(), packet.get());
        if (written < 0) throw RenderError("writer failed: " + ffmpeg::errorText(written));
    }
}

void EncodedFile::finish(const std::string& finishText) {
    try {
        encode(nullptr);
    } catch (const RenderError& e) {
        throw RenderError(finishText + " (" + e.what() + ")");
    }
    // Set before the trailer is tried, so that the destructor doesn't repeat a failed one.
    finished = true;
    const int trailer = av_write_trailer(output.get());
    if (trailer < 0) throw RenderError(finishText + " (" + ffmpeg::errorText(trailer) + ")");
    // Closed here rather than by the handle because buffered data may fail to be written only now.
    // The pointer is nulled, so the handle doesn't close it again.
    const int closed = avio_closep(&output->pb);
    if (closed < 0) throw RenderError(finishText + " (" + ffmpeg::errorText(closed) + ")");
}

}  // namespace kestrune
