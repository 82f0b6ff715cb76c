#include "KestruneCore/media/FrameMemory.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace kestrune::FrameMemory {

namespace {

struct Store {
    std::mutex mutex;
    std::unordered_map<std::size_t, std::vector<std::uint8_t*>> idle;  // by size, the latest given back last
    std::size_t idleBytes = 0;
};

// Never destroyed: pictures may be let go by threads still running while the process exits.
Store& store() {
    static Store* const made = new Store;
    return *made;
}

void release(void* opaque, std::uint8_t* data) { giveBack(data, reinterpret_cast<std::uintptr_t>(opaque)); }

}  // namespace

std::uint8_t* take(std::size_t bytes) {
    Store& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (auto it = s.idle.find(bytes); it != s.idle.end() && !it->second.empty()) {
            std::uint8_t* block = it->second.back();
            it->second.pop_back();
            s.idleBytes -= bytes;
            return block;
        }
    }
    return static_cast<std::uint8_t*>(av_malloc(bytes));
}

void giveBack(std::uint8_t* block, std::size_t bytes) {
    if (!block) return;
    Store& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (s.idleBytes + bytes <= keptBytes) {
            s.idle[bytes].push_back(block);
            s.idleBytes += bytes;
            return;
        }
    }
    av_free(block);
}

std::size_t idleBytes() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return s.idleBytes;
}

int decoderBuffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
    // The library's allocator lays the picture out; its blocks, taken from the decoder's own pool, go
    // straight back there (so that the pool holds one picture's worth) and blocks of this memory of the
    // same sizes take their place.
    const int made = avcodec_default_get_buffer2(decoder, frame, flags);
    if (made < 0 || decoder->codec_type != AVMEDIA_TYPE_VIDEO || frame->hw_frames_ctx || frame->extended_buf)
        return made;
    std::array<AVBufferRef*, AV_NUM_DATA_POINTERS> own{};
    int count = 0;
    for (; count < AV_NUM_DATA_POINTERS && frame->buf[count]; ++count) {
        const std::size_t bytes = frame->buf[count]->size;
        std::uint8_t* block = take(bytes);
        own[static_cast<std::size_t>(count)] =
            block ? av_buffer_create(block, bytes, release, reinterpret_cast<void*>(std::uintptr_t{bytes}), 0) : nullptr;
        if (!own[static_cast<std::size_t>(count)]) {
            // Out of memory here: the picture keeps the library's blocks.
            giveBack(block, bytes);
            for (int k = 0; k < count; ++k) av_buffer_unref(&own[static_cast<std::size_t>(k)]);
            return made;
        }
    }
    std::array<std::uint8_t*, AV_NUM_DATA_POINTERS> data{};
    bool placed = true;
    for (int p = 0; p < AV_NUM_DATA_POINTERS && frame->data[p]; ++p) {
        for (int k = 0; k < count && !data[static_cast<std::size_t>(p)]; ++k) {
            const AVBufferRef* old = frame->buf[k];
            if (frame->data[p] >= old->data && frame->data[p] < old->data + old->size)
                data[static_cast<std::size_t>(p)] = own[static_cast<std::size_t>(k)]->data + (frame->data[p] - old->data);
        }
        placed = placed && data[static_cast<std::size_t>(p)];
    }
    if (!placed) {
        // A plane outside the blocks (not a layout of the library's allocator): left as it was made.
        for (int k = 0; k < count; ++k) av_buffer_unref(&own[static_cast<std::size_t>(k)]);
        return made;
    }
    for (int p = 0; p < AV_NUM_DATA_POINTERS && frame->data[p]; ++p) frame->data[p] = data[static_cast<std::size_t>(p)];
    for (int k = 0; k < count; ++k) {
        av_buffer_unref(&frame->buf[k]);
        frame->buf[k] = own[static_cast<std::size_t>(k)];
    }
    return made;
}

}  // namespace kestrune::FrameMemory
