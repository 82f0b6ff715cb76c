#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;

namespace kestrune {

/// Memory for whole decoded pictures, shared by every decoder of the process. A render reads each clip
/// with its own decoder, and each decoder would otherwise keep a pool of its own that grows to all the
/// pictures it ever had out at once (a few dozen megabytes at 1080 x 1920), every block of it mapped and
/// cleared anew: here a picture let go by one decoder serves the next picture of any decoder, and only
/// as many blocks are made as are in use at once.
namespace FrameMemory {

/// A block of `bytes` bytes (aligned for the codecs' vector code): one given back earlier, holding
/// whatever it held, or a new one. Null when memory runs out.
std::uint8_t* take(std::size_t bytes);

/// Keeps `block`, taken with the same `bytes`, for a later take (or frees it when enough are kept).
/// Its holder must not touch it afterwards.
void giveBack(std::uint8_t* block, std::size_t bytes);

/// Bytes held for later takes.
std::size_t idleBytes();

/// Bytes kept for later takes at most (beyond it blocks given back are freed): about forty 4:2:0
/// pictures of 1080 x 1920.
constexpr std::size_t keptBytes = std::size_t{128} << 20;

/// The decoders' get_buffer2: lays a picture out as the codec library's own allocator does (the same
/// planes, strides and padding), in blocks of this memory that go back to it when the last reference
/// to the picture goes. Pictures that are not of a video decoder's own memory (hardware frames) are
/// left as the library made them.
int decoderBuffer(AVCodecContext* decoder, AVFrame* frame, int flags);

}  // namespace FrameMemory

}  // namespace kestrune
