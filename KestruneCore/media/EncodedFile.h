#pragma once

#include <filesystem>
#include <string>

#include "KestruneCore/media/FFmpegHandles.h"

namespace kestrune {

/// One video stream encoded into a file, for the writers of pictures with alpha: the muxer, the encoder
/// and the packets between them. Errors are RenderError sentences that carry FFmpeg's reason.
struct EncodedFile {
    std::filesystem::path file;
    ffmpeg::OutputContext output;
    ffmpeg::CodecContext encoder;
    AVStream* stream = nullptr;
    ffmpeg::Packet packet;

    /// Makes the muxer `format` (an FFmpeg short name) for `file` and the encoder `encoderName`, left for
    /// the caller to configure before open(). `startText` begins every error of the set-up.
    EncodedFile(const std::filesystem::path& file, const char* format, const char* encoderName,
                std::string startText);
    /// An unfinished file still gets its trailer, which is what releases the state of some muxers (the
    /// GIF muxer keeps its last packet until then); the caller removes such a file.
    ~EncodedFile();
    EncodedFile(const EncodedFile&) = delete;
    EncodedFile& operator=(const EncodedFile&) = delete;
    /// Opens the encoder with `options` (consumed), adds the stream and writes the file's header.
    void open(AVDictionary** options);
    /// Sends a frame (none to flush) and writes every packet the encoder has ready.
    void encode(const AVFrame* frame);
    /// Flushes the encoder and writes the trailer; RenderError `finishText` with the reason when it fails.
    void finish(const std::string& finishText);

private:
    std::string startText;
    bool headerWritten = false;
    bool finished = false;
    void writePackets();
};

}  // namespace kestrune
