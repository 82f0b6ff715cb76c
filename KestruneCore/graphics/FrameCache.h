#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

class WorkerThread;

/// Captured graphics pictures on disk, one ".kvf" file per picture, in a folder per capture size
/// ("<root>/<width>x<height>"). Stores return at once and are written in order on one background thread,
/// with a cap on the bytes waiting to be written; loads read and decode a file on the calling thread.
/// Every failure is silent: a missing, damaged or foreign file reads as a miss, and the caller captures
/// the picture again. The root folder of all sizes is pruned by size, oldest access first.
class FrameCache {
public:
    /// Pixels of a captured picture: 32-bit BGRA with premultiplied alpha (what the capture grabs), rows top
    /// to bottom, `bytesPerRow` apart (at least width x 4).
    struct Pixels {
        int width = 0;
        int height = 0;
        std::size_t bytesPerRow = 0;
        std::vector<std::uint8_t> data;

        Pixels() = default;
        Pixels(int w, int h)
            : width(w),
              height(h),
              bytesPerRow(static_cast<std::size_t>(w) * 4),
              data(bytesPerRow * static_cast<std::size_t>(h), 0) {}
        std::uint8_t* row(int y) { return data.data() + bytesPerRow * static_cast<std::size_t>(y); }
        const std::uint8_t* row(int y) const {
            return data.data() + bytesPerRow * static_cast<std::size_t>(y);
        }
    };

    /// A captured picture: its pixels (none when nothing was drawn) and its top-left corner inside the
    /// capture canvas, in pixels, y counting down (sprites are crops placed at their offset).
    struct Picture {
        std::shared_ptr<const Pixels> pixels;
        int x = 0;
        int y = 0;

        /// width x height x 4, 0 without pixels.
        std::int64_t rawSize() const;
    };

    /// What the cache did since it was made.
    struct Counters {
        std::int64_t written = 0;       // files written
        std::int64_t dropped = 0;       // pictures refused by the pending cap
        std::int64_t bytesWritten = 0;  // total size of the files written
        double writeSeconds = 0;        // time spent encoding and writing
    };

    /// Raw bytes of pictures waiting to be written beyond which a store is dropped (256 MiB).
    static constexpr std::int64_t defaultPendingCap = 268'435'456;
    /// The root folder is pruned when it holds more than `pruneAbove` bytes, down to `pruneTo`.
    static constexpr std::int64_t pruneAbove = 2'000'000'000;
    static constexpr std::int64_t pruneTo = 1'500'000'000;

    /// A cache for pictures of `width` x `height` under `root` (for the app: the user's caches folder and
    /// "zf-frames"). Creates the folder (errors ignored). The first cache of a size folder in this process
    /// prunes the root folder on its writer thread; every further `limits.every` bytes that this process
    /// writes into the root prune it again, so that a long session does not grow it without bound.
    /// `pendingCap`: see `defaultPendingCap`.
    /// When the root folder is pruned, and down to what.
    struct PruneLimits {
        std::int64_t above = pruneAbove;  // prune when the root holds more than this
        std::int64_t to = pruneTo;        // down to this
        std::int64_t every = pruneTo;     // again after this process wrote this many bytes into the root
    };
    FrameCache(const std::filesystem::path& root, int width, int height,
               std::int64_t pendingCap = defaultPendingCap);
    FrameCache(const std::filesystem::path& root, int width, int height, std::int64_t pendingCap,
               PruneLimits limits);
    /// Waits for the writes already accepted.
    ~FrameCache();
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    /// Queues the picture for writing under `key`, or drops it (counted) when the bytes waiting would pass
    /// the pending cap. The file is replaced atomically: a reader sees the old file or the new one.
    void store(const std::string& key, const Picture& picture);
    /// The picture stored under `key`, or none. Safe on any thread, several at once.
    std::optional<Picture> load(const std::string& key) const;
    /// A picture as the renderer takes it (straight-alpha RGBA, see pictureBitmap), so that a read needs no
    /// conversion: encoded on the calling thread, then queued as `store` does. Such files are read by
    /// `loadBitmap` only (and `load` reads none of them).
    void storeBitmap(const std::string& key, const Bitmap& bitmap);
    std::optional<Bitmap> loadBitmap(const std::string& key) const;
    /// True when a file for `key` is on disk (it may still fail to load).
    bool holds(const std::string& key) const;
    /// The file of a key: keys come from pages and are hashed (SHA-256, hex) before they name a file.
    std::filesystem::path fileFor(const std::string& key) const;

    /// Waits until every write accepted so far has ended (for tests and the bench).
    void flush();
    Counters counters() const;
    std::int64_t pendingBytes() const;

    /// Prunes `root` (all size folders): files with the extension ".heic" are removed; when the rest holds
    /// more than `above` bytes, the least recently accessed files go until at most `to` bytes remain.
    static void prune(const std::filesystem::path& root, std::int64_t above = pruneAbove,
                      std::int64_t to = pruneTo);

    /// The SHA-256 of `text` in lower-case hex (64 digits): how keys from pages name files and how the
    /// capture keys are made.
    static std::string sha256Hex(const std::string& text);

private:
    void queue(std::filesystem::path file, std::int64_t bytes, std::function<std::vector<std::uint8_t>()> encode);
    template <typename Decoded, typename Decode>
    std::optional<Decoded> readFile(const std::string& key, Decode decode) const;

    std::filesystem::path root_;
    std::filesystem::path dir_;
    std::int64_t pendingCap_;
    PruneLimits limits_;
    mutable std::mutex lock_;
    std::int64_t pendingBytes_ = 0;
    Counters counters_;
    std::unique_ptr<WorkerThread> writer_;
};

/// The ".kvf" file of a picture: a 32-byte little-endian header ("KVF1", width, height, x, y, raw size,
/// payload length, flags) and the rows of BGRA pixels, LZ4-compressed (flags 1) or raw (flags 0) when
/// compression does not help. A picture without pixels is the header alone.
std::vector<std::uint8_t> encodeFrameFile(const FrameCache::Picture& picture);
/// The same file of a renderer's bitmap: straight-alpha RGBA, flags bits 2 and 3 set, offset 0. The payload
/// holds each row as the span from its first pixel that is not all zero bytes to its last one (two 32-bit
/// little-endian pixel columns, first and one past the last, 0 and 0 for a row of zeros, then the span's
/// pixels), so that a graphic that covers part of the frame is small to read; the raw size is the
/// payload's. Files of the earlier form (bit 3 clear: every row whole) are still read.
std::vector<std::uint8_t> encodeBitmapFile(const Bitmap& bitmap);
/// The bitmap of such a file, or none (another kind of file, or not valid as decodeFrameFile says, or rows
/// whose spans run outside the picture or do not fill the payload exactly). Its pixels are in a buffer taken
/// from PixelBuffers: whoever draws it last may give the buffer back for the next read.
std::optional<Bitmap> decodeBitmapFile(const std::uint8_t* data, std::size_t size);
/// The picture of a file, or none when it is not a valid file: short, another magic, a raw size that is not
/// width x height x 4, a payload running past the end, or a payload that does not give exactly the raw
/// size. Flags bit 0 is LZ4 (also with bit 1); bit 1 alone is LZFSE, which this program does not read, so
/// such files are misses; bit 2 marks a bitmap file (encodeBitmapFile), none of this function's.
std::optional<FrameCache::Picture> decodeFrameFile(const std::uint8_t* data, std::size_t size);

/// A captured picture as the renderer draws it: straight-alpha RGBA over the full capture canvas of
/// `canvasWidth` x `canvasHeight`, the picture placed at its offset (a whole-page picture has offset 0).
/// A picture without pixels gives a fully transparent canvas.
Bitmap pictureBitmap(const FrameCache::Picture& picture, int canvasWidth, int canvasHeight);

}  // namespace kestrune
