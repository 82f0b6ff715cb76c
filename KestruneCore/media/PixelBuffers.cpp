/*
 * Keeps up to `kept` pixel buffers in one store shared by the whole process and hands them out
 * again by exact byte size. take, takeBitmap and copyOf draw from it through takeKept, giveBack
 * returns buffers through keep, and release empties it; a mutex guards each search or change. Row
 * spans travel with a buffer, so copyOf can clear a reused one only where it still held pixels.
 */
#include "KestruneCore/media/PixelBuffers.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace kestrune::PixelBuffers {

namespace {

// A buffer is kept as a bitmap: a bare buffer has no size and no spans.
struct Kept {
    std::mutex lock;
    std::vector<Bitmap> buffers;
};

Kept& keptBuffers() {
    static Kept k;
    return k;
}

// The kept buffer of `bytes` bytes, taken out, or none.
bool takeKept(std::size_t bytes, Bitmap& out) {
    // keep refuses empty buffers too, so a request for nothing could find no match.
    if (bytes == 0) return false;
    Kept& k = keptBuffers();
    std::lock_guard guard(k.lock);
    for (auto it = k.buffers.begin(); it != k.buffers.end(); ++it)
        if (it->rgba.size() == bytes) {
            out = std::move(*it);
            k.buffers.erase(it);
            return true;
        }
    return false;
}

void keep(Bitmap&& bitmap) {
    if (bitmap.rgba.empty()) return;
    // Declared before the guard, so it is destroyed after the guard has let go of the lock.
    Bitmap dropped;  // freed outside the lock
    Kept& k = keptBuffers();
    std::lock_guard guard(k.lock);
    if (k.buffers.size() >= kept) {
        // The oldest goes: buffers of a size no longer asked for do not stay.
        dropped = std::move(k.buffers.front());
        k.buffers.erase(k.buffers.begin());
    }
    k.buffers.push_back(std::move(bitmap));
}

}  // namespace

std::vector<std::uint8_t> take(std::size_t bytes) {
    Bitmap kept;
    if (takeKept(bytes, kept)) return std::move(kept.rgba);
    return std::vector<std::uint8_t>(bytes, 0);
}

Bitmap takeBitmap(int width, int height) {
    if (width <= 0 || height <= 0) return Bitmap(std::max(width, 0), std::max(height, 0));
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    Bitmap out;
    if (!takeKept(bytes, out)) {
        out = Bitmap(width, height);
        // A new buffer is all zeros, so every row starts with an empty span and copyOf has nothing
        // to clear.
        out.rowSpans.assign(static_cast<std::size_t>(height), {0, 0});
        return out;
    }
    // Spans of a bitmap of another shape say nothing of these rows.
    if (out.width != width || out.height != height || !out.knowsRowSpans()) out.rowSpans.clear();
    out.width = width, out.height = height;
    return out;
}

Bitmap copyOf(const Bitmap& bitmap) {
    // Pixels that don't match the size can't be walked row by row, so such a bitmap is copied as
    // it stands.
    if (bitmap.empty() || bitmap.rgba.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height * 4) {
        Bitmap whole = bitmap;
        whole.rowSpans.clear();
        return whole;
    }
    Bitmap out = takeBitmap(bitmap.width, bitmap.height);
    if (!bitmap.knowsRowSpans()) {
        std::copy(bitmap.rgba.begin(), bitmap.rgba.end(), out.rgba.begin());
        out.rowSpans.clear();
        return out;
    }
    const bool heldKnown = out.knowsRowSpans();
    const auto clear = [](std::uint8_t* row, int a, int b) {
        if (a < b) std::fill(row + 4 * static_cast<std::size_t>(a), row + 4 * static_cast<std::size_t>(b), 0);
    };
    for (int y = 0; y < bitmap.height; ++y) {
        const auto [from, to] = bitmap.rowSpans[static_cast<std::size_t>(y)];
        std::uint8_t* row = out.pixel(0, y);
        if (heldKnown) {
            const auto [a, b] = out.rowSpans[static_cast<std::size_t>(y)];
            // Clears the held span only where the new one won't overwrite it: held 10 to 50 and
            // new 20 to 30 clears 10 to 20 and 30 to 50. When held 10 to 20 and new 40 to 60 don't
            // meet, the first call clears 10 to 20 and the second gets 60 to 20, which is empty.
            clear(row, a, std::min(b, from));
            clear(row, std::max(a, to), b);
        } else {
            // Old bytes may lie anywhere in this row, so all of it outside the new span is
            // cleared.
            clear(row, 0, from);
            clear(row, to, bitmap.width);
        }
        std::copy(bitmap.pixel(from, y), bitmap.pixel(to, y), row + 4 * static_cast<std::size_t>(from));
    }
    out.rowSpans = bitmap.rowSpans;
    return out;
}

void release() {
    std::vector<Bitmap> dropped;  // freed outside the lock
    Kept& k = keptBuffers();
    std::lock_guard guard(k.lock);
    dropped.swap(k.buffers);
}

void giveBack(std::vector<std::uint8_t>&& buffer) {
    Bitmap bare;
    bare.rgba = std::move(buffer);
    keep(std::move(bare));
}

void giveBack(Bitmap&& bitmap) {
    if (bitmap.rgba.size() != static_cast<std::size_t>(std::max(bitmap.width, 0)) *
                                   static_cast<std::size_t>(std::max(bitmap.height, 0)) * 4)
        bitmap.width = bitmap.height = 0, bitmap.rowSpans.clear();  // a buffer that is not its pixels
    keep(std::move(bitmap));
}

}  // namespace kestrune::PixelBuffers
