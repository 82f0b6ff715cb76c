#include "KestruneCore/media/PixelBuffers.h"

#include <mutex>

namespace kestrune::PixelBuffers {

namespace {

struct Kept {
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> buffers;
};

Kept& keptBuffers() {
    static Kept k;
    return k;
}

}  // namespace

std::vector<std::uint8_t> take(std::size_t bytes) {
    if (bytes > 0) {
        Kept& k = keptBuffers();
        std::lock_guard guard(k.lock);
        for (auto it = k.buffers.begin(); it != k.buffers.end(); ++it)
            if (it->size() == bytes) {
                std::vector<std::uint8_t> out = std::move(*it);
                k.buffers.erase(it);
                return out;
            }
    }
    return std::vector<std::uint8_t>(bytes, 0);
}

void giveBack(std::vector<std::uint8_t>&& buffer) {
    if (buffer.empty()) return;
    std::vector<std::uint8_t> dropped;  // freed outside the lock
    Kept& k = keptBuffers();
    std::lock_guard guard(k.lock);
    if (k.buffers.size() >= kept) {
        // The oldest goes: buffers of a size no longer asked for do not stay.
        dropped = std::move(k.buffers.front());
        k.buffers.erase(k.buffers.begin());
    }
    k.buffers.push_back(std::move(buffer));
}

}  // namespace kestrune::PixelBuffers
