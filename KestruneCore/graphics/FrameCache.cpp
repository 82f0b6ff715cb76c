#include "KestruneCore/graphics/FrameCache.h"

#include <functional>

#include <lz4.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "KestruneCore/media/PixelBuffers.h"
#include "KestruneCore/media/VectorWidth.h"
#include "KestruneCore/media/WorkerThread.h"

namespace kestrune {

namespace {

constexpr std::size_t headerSize = 32;
constexpr std::uint32_t flagLZ4 = 1;
constexpr std::uint32_t flagLZFSE = 2;
constexpr std::uint32_t flagStraight = 4;  // the renderer's straight-alpha RGBA, not a capture's pixels
constexpr std::uint32_t flagSpans = 8;     // with 4: each row as the span of its pixels that are not all 0

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16), p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Bytes this process wrote into each root folder since its last prune, and the size folders seen.
struct PruneBook {
    std::mutex lock;
    std::set<std::string> folders;
    std::map<std::string, std::int64_t> writtenSincePrune;
};

PruneBook& pruneBook() {
    static PruneBook book;
    return book;
}


bool writeAtomically(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::filesystem::path part = file;
    part += "." + std::to_string(random() % 1000000000) + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(part, file, error);
    if (error) {
        std::filesystem::remove(part, error);
        return false;
    }
    return true;
}

}  // namespace

std::int64_t FrameCache::Picture::rawSize() const {
    return pixels ? static_cast<std::int64_t>(pixels->width) * pixels->height * 4 : 0;
}

namespace {

// The file of `raw` bytes from `source` (a picture of `width` x `height`), LZ4-compressed when that makes it
// smaller, with `extraFlags`.
std::vector<std::uint8_t> encodeBlock(const std::uint8_t* source, std::size_t raw, int width, int height, int x, int y,
                                      std::uint32_t extraFlags) {
    std::vector<std::uint8_t> out(headerSize, 0);
    std::memcpy(out.data(), "KVF1", 4);
    put32(out.data() + 12, static_cast<std::uint32_t>(x));
    put32(out.data() + 16, static_cast<std::uint32_t>(y));
    if (!source || raw == 0) return out;  // a picture without pixels: the header alone
    std::uint32_t flags = 0;
    std::size_t payload = raw;
    if (raw <= static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
        // Compressed into room this thread keeps from picture to picture (as large as the picture, where
        // its file is a few dozen kilobytes), and only what it gives copied into the file.
        const int bound = LZ4_compressBound(static_cast<int>(raw));
        thread_local std::unique_ptr<char[]> room;
        thread_local std::size_t roomSize = 0;
        if (roomSize < static_cast<std::size_t>(bound))
            room = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bound)), roomSize = bound;
        const int n =
            LZ4_compress_default(reinterpret_cast<const char*>(source), room.get(), static_cast<int>(raw), bound);
        if (n > 0 && static_cast<std::size_t>(n) < raw) {
            flags = flagLZ4, payload = static_cast<std::size_t>(n);
            out.insert(out.end(), room.get(), room.get() + n);
        }
    }
    if (flags == 0) out.insert(out.end(), source, source + raw);
    put32(out.data() + 4, static_cast<std::uint32_t>(width));
    put32(out.data() + 8, static_cast<std::uint32_t>(height));
    put32(out.data() + 20, static_cast<std::uint32_t>(raw));
    put32(out.data() + 24, static_cast<std::uint32_t>(payload));
    put32(out.data() + 28, flags | extraFlags);
    return out;
}

// The file of `height` rows of `width` x 4 bytes, `bytesPerRow` apart, with `extraFlags`.
std::vector<std::uint8_t> encodeRows(const std::uint8_t* data, int width, int height, std::size_t bytesPerRow,
                                     int x, int y, std::uint32_t extraFlags) {
    if (!data || width <= 0 || height <= 0) return encodeBlock(nullptr, 0, 0, 0, x, y, 0);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t raw = rowBytes * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> block;
    const std::uint8_t* source = data;
    if (bytesPerRow != rowBytes) {
        block.resize(raw);
        for (int r = 0; r < height; ++r)
            std::memcpy(block.data() + rowBytes * r, data + bytesPerRow * static_cast<std::size_t>(r), rowBytes);
        source = block.data();
    }
    return encodeBlock(source, raw, width, height, x, y, extraFlags);
}

std::uint32_t word(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Whether the `n` pixels from `rgba` on are all zero bytes.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) bool allZero(
    const std::uint8_t* __restrict rgba, int n) {
    std::uint32_t any = 0;
    for (int i = 0; i < n; ++i) any |= word(rgba + 4 * i);
    return any == 0;
}

// The pixels of a row of `width` from the first that is not all zero bytes to one past the last; 0 and 0
// for a row of zeros. Clear stretches are passed over a block at a time.
std::pair<int, int> rowSpan(const std::uint8_t* row, int width) {
    constexpr int block = 64;
    if (allZero(row, width)) return {0, 0};
    int from = 0, to = width;
    while (from + block <= to && allZero(row + 4 * from, block)) from += block;
    while (word(row + 4 * from) == 0) ++from;
    while (to - block >= from && allZero(row + 4 * (to - block), block)) to -= block;
    while (word(row + 4 * (to - 1)) == 0) --to;
    return {from, to};
}

// The payload of a file into `target` (exactly `raw` bytes); false when it does not give them.
bool decodePayload(const std::uint8_t* data, std::size_t size, std::uint8_t* target, std::uint32_t raw) {
    const std::uint32_t payload = get32(data + 24), flags = get32(data + 28);
    if (size - headerSize < payload) return false;
    const char* source = reinterpret_cast<const char*>(data + headerSize);
    if (flags & flagLZ4) {
        if (payload > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
            raw > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
            return false;
        const int n = LZ4_decompress_safe(source, reinterpret_cast<char*>(target), static_cast<int>(payload),
                                          static_cast<int>(raw));
        return n >= 0 && static_cast<std::uint32_t>(n) == raw;
    }
    // LZFSE: written by another build's compressor, which this one does not carry: a miss, captured again.
    if (flags & flagLZFSE) return false;
    if (payload != raw) return false;
    std::memcpy(target, source, raw);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encodeFrameFile(const FrameCache::Picture& picture) {
    const FrameCache::Pixels* px = picture.pixels.get();
    if (!px) return encodeRows(nullptr, 0, 0, 0, picture.x, picture.y, 0);
    return encodeRows(px->data.data(), px->width, px->height, px->bytesPerRow, picture.x, picture.y, 0);
}

std::vector<std::uint8_t> encodeBitmapFile(const Bitmap& bitmap) {
    if (bitmap.empty() || bitmap.rgba.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height * 4)
        return encodeRows(nullptr, 0, 0, 0, 0, 0, 0);
    // Each row as the span from its first pixel that is not all zero bytes to its last one, gathered in a
    // buffer this thread keeps from picture to picture.
    thread_local std::vector<std::uint8_t> spans;
    spans.clear();
    spans.reserve(bitmap.rgba.size() + static_cast<std::size_t>(bitmap.height) * 8);
    for (int y = 0; y < bitmap.height; ++y) {
        const std::uint8_t* row = bitmap.pixel(0, y);
        const auto [from, to] = rowSpan(row, bitmap.width);
        std::uint8_t ends[8];
        put32(ends, static_cast<std::uint32_t>(from));
        put32(ends + 4, static_cast<std::uint32_t>(to));
        spans.insert(spans.end(), ends, ends + 8);
        spans.insert(spans.end(), row + 4 * from, row + 4 * to);
    }
    return encodeBlock(spans.data(), spans.size(), bitmap.width, bitmap.height, 0, 0, flagStraight | flagSpans);
}

std::optional<FrameCache::Picture> decodeFrameFile(const std::uint8_t* data, std::size_t size) {
    if (!data || size < headerSize || std::memcmp(data, "KVF1", 4) != 0) return std::nullopt;
    const std::uint32_t width = get32(data + 4), height = get32(data + 8);
    if (get32(data + 28) & flagStraight) return std::nullopt;  // a handed-over bitmap, not a capture
    FrameCache::Picture picture;
    picture.x = static_cast<std::int32_t>(get32(data + 12));
    picture.y = static_cast<std::int32_t>(get32(data + 16));
    if (width == 0 || height == 0) return picture;
    const std::uint32_t raw = get32(data + 20);
    if (static_cast<std::uint64_t>(width) * height * 4 != raw) return std::nullopt;
    if (width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    if (size - headerSize < get32(data + 24)) return std::nullopt;
    auto pixels = std::make_shared<FrameCache::Pixels>(static_cast<int>(width), static_cast<int>(height));
    if (!decodePayload(data, size, pixels->data.data(), raw)) return std::nullopt;
    picture.pixels = std::move(pixels);
    return picture;
}

std::optional<Bitmap> decodeBitmapFile(const std::uint8_t* data, std::size_t size) {
    if (!data || size < headerSize || std::memcmp(data, "KVF1", 4) != 0) return std::nullopt;
    if (!(get32(data + 28) & flagStraight)) return std::nullopt;  // a capture's pixels
    const std::uint32_t width = get32(data + 4), height = get32(data + 8), raw = get32(data + 20);
    if (get32(data + 12) != 0 || get32(data + 16) != 0) return std::nullopt;
    if (width == 0 || height == 0 || width > 65536 || height > 65536) return std::nullopt;
    // The pixels go into a buffer given back by an earlier picture's user, and every byte is written.
    Bitmap bitmap;
    bitmap.width = static_cast<int>(width), bitmap.height = static_cast<int>(height);
    const auto bitmapWithout = [&]() -> std::optional<Bitmap> {
        PixelBuffers::giveBack(std::move(bitmap.rgba));  // what it holds is not known
        return std::nullopt;
    };
    if (!(get32(data + 28) & flagSpans)) {
        // Written before bitmaps were kept as spans: every row whole.
        if (static_cast<std::uint64_t>(width) * height * 4 != raw) return std::nullopt;
        bitmap.rgba = PixelBuffers::take(raw);
        if (!decodePayload(data, size, bitmap.rgba.data(), raw)) return bitmapWithout();
        return bitmap;
    }
    if (raw > (static_cast<std::uint64_t>(width) * 4 + 8) * height) return std::nullopt;
    thread_local std::vector<std::uint8_t> spans;
    spans.resize(raw);
    if (!decodePayload(data, size, spans.data(), raw)) return std::nullopt;
    // A buffer that says where its earlier pixels lie needs only those cleared that the new spans leave.
    bitmap = PixelBuffers::takeBitmap(static_cast<int>(width), static_cast<int>(height));
    const bool heldKnown = bitmap.knowsRowSpans();
    std::vector<std::pair<int, int>> held = std::move(bitmap.rowSpans);
    bitmap.rowSpans.assign(height, {0, 0});
    const auto clear = [](std::uint8_t* row, std::uint32_t a, std::uint32_t b) {
        if (a < b) std::memset(row + a * 4u, 0, (b - a) * 4u);
    };
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (raw - at < 8) return bitmapWithout();
        const std::uint32_t from = get32(spans.data() + at), to = get32(spans.data() + at + 4);
        at += 8;
        if (from > to || to > width || raw - at < (to - from) * 4u) return bitmapWithout();
        std::uint8_t* row = bitmap.pixel(0, static_cast<int>(y));
        if (heldKnown) {
            const auto [a, b] = held[y];
            const auto heldFrom = static_cast<std::uint32_t>(a), heldTo = static_cast<std::uint32_t>(b);
            clear(row, heldFrom, std::min(heldTo, from));
            clear(row, std::max(heldFrom, to), heldTo);
        } else {
            clear(row, 0, from);
            clear(row, to, width);
        }
        std::memcpy(row + from * 4u, spans.data() + at, (to - from) * 4u);
        bitmap.rowSpans[y] = {static_cast<int>(from), static_cast<int>(to)};
        at += (to - from) * 4u;
    }
    if (at != raw) return bitmapWithout();
    return bitmap;
}

Bitmap pictureBitmap(const FrameCache::Picture& picture, int canvasWidth, int canvasHeight) {
    Bitmap out(std::max(canvasWidth, 0), std::max(canvasHeight, 0));
    const FrameCache::Pixels* px = picture.pixels.get();
    if (!px) return out;
    for (int y = 0; y < px->height; ++y) {
        const int ty = y + picture.y;
        if (ty < 0 || ty >= out.height) continue;
        const std::uint8_t* s = px->row(y);
        for (int x = 0; x < px->width; ++x, s += 4) {
            const int tx = x + picture.x;
            if (tx < 0 || tx >= out.width) continue;
            std::uint8_t* d = out.pixel(tx, ty);
            const unsigned a = s[3];
            if (a == 0) continue;
            if (a == 255) {
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
            } else {
                // Premultiplied to straight alpha, rounded.
                d[0] = static_cast<std::uint8_t>(std::min(255u, (s[2] * 255u + a / 2) / a));
                d[1] = static_cast<std::uint8_t>(std::min(255u, (s[1] * 255u + a / 2) / a));
                d[2] = static_cast<std::uint8_t>(std::min(255u, (s[0] * 255u + a / 2) / a));
                d[3] = static_cast<std::uint8_t>(a);
            }
        }
    }
    return out;
}

std::string FrameCache::sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += hex[digest[i] >> 4], out += hex[digest[i] & 15];
    return out;
}

FrameCache::FrameCache(const std::filesystem::path& root, int width, int height, std::int64_t pendingCap)
    : FrameCache(root, width, height, pendingCap, PruneLimits{}) {}

FrameCache::FrameCache(const std::filesystem::path& root, int width, int height, std::int64_t pendingCap,
                       PruneLimits limits)
    : root_(root),
      dir_(root / (std::to_string(width) + "x" + std::to_string(height))),
      pendingCap_(pendingCap),
      limits_(limits),
      writer_(std::make_unique<WorkerThread>()) {
    std::error_code ignored;
    std::filesystem::create_directories(dir_, ignored);
    bool first = false;
    {
        PruneBook& book = pruneBook();
        std::lock_guard guard(book.lock);
        first =
            book.folders.insert(std::filesystem::absolute(dir_, ignored).lexically_normal().string()).second;
    }
    if (first) writer_->run([root = root_, limits] { prune(root, limits.above, limits.to); });
}

FrameCache::~FrameCache() {
    writer_.reset();
}

std::filesystem::path FrameCache::fileFor(const std::string& key) const {
    return dir_ / (sha256Hex(key) + ".kvf");
}

void FrameCache::store(const std::string& key, const Picture& picture) {
    queue(fileFor(key), picture.rawSize(), [picture] { return encodeFrameFile(picture); });
}

void FrameCache::storeBitmap(const std::string& key, const Bitmap& bitmap) {
    // Encoded here, so that the caller may hand the bitmap on at once.
    auto encoded = std::make_shared<std::vector<std::uint8_t>>(encodeBitmapFile(bitmap));
    const auto bytes = static_cast<std::int64_t>(bitmap.rgba.size());
    queue(fileFor(key), bytes, [encoded] { return std::move(*encoded); });
}

void FrameCache::queue(std::filesystem::path file, std::int64_t bytes,
                       std::function<std::vector<std::uint8_t>()> encode) {
    {
        std::lock_guard guard(lock_);
        if (pendingBytes_ + bytes > pendingCap_) {
            ++counters_.dropped;
            return;
        }
        pendingBytes_ += bytes;
    }
    writer_->run([this, file = std::move(file), encode = std::move(encode), bytes] {
        const auto started = std::chrono::steady_clock::now();
        const std::vector<std::uint8_t> encoded = encode();
        const bool ok = writeAtomically(file, encoded);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        {
            std::lock_guard guard(lock_);
            pendingBytes_ -= bytes;
            if (ok) ++counters_.written, counters_.bytesWritten += static_cast<std::int64_t>(encoded.size());
            counters_.writeSeconds += seconds;
        }
        if (!ok) return;
        bool again = false;
        {
            PruneBook& book = pruneBook();
            std::lock_guard guard(book.lock);
            std::int64_t& since = book.writtenSincePrune[root_.string()];
            since += static_cast<std::int64_t>(encoded.size());
            if (since >= limits_.every) since = 0, again = true;
        }
        if (again) prune(root_, limits_.above, limits_.to);
    });
}

template <typename Decoded, typename Decode>
std::optional<Decoded> FrameCache::readFile(const std::string& key, Decode decode) const {
    // Read whole into a buffer this thread keeps from file to file, and decompressed from there into the
    // picture's pixels. Files are a few dozen kilobytes: a read costs less than mapping one, whose pages
    // fault in one by one and whose unmapping stops every processor that runs one of this process's
    // threads to flush its address cache. Files are replaced by a rename, never written in place, so an
    // open file keeps the bytes it was opened on.
    const int fd = ::open(fileFor(key).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(headerSize)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    constexpr std::size_t keptFileBytes = std::size_t{8} << 20;
    thread_local std::vector<std::uint8_t> file;
    file.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, file.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::optional<Decoded> out;
    if (got == size) out = decode(file.data(), size);
    if (file.capacity() > keptFileBytes) std::vector<std::uint8_t>().swap(file);  // a rare large file
    return out;
}

std::optional<FrameCache::Picture> FrameCache::load(const std::string& key) const {
    return readFile<Picture>(key, decodeFrameFile);
}

std::optional<Bitmap> FrameCache::loadBitmap(const std::string& key) const {
    return readFile<Bitmap>(key, decodeBitmapFile);
}

bool FrameCache::holds(const std::string& key) const {
    struct stat info {};
    return ::stat(fileFor(key).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_size >= static_cast<off_t>(headerSize);
}

void FrameCache::flush() {
    writer_->run([] {}).wait();
}

FrameCache::Counters FrameCache::counters() const {
    std::lock_guard guard(lock_);
    return counters_;
}

std::int64_t FrameCache::pendingBytes() const {
    std::lock_guard guard(lock_);
    return pendingBytes_;
}

void FrameCache::prune(const std::filesystem::path& root, std::int64_t above, std::int64_t to) {
    struct Entry {
        std::filesystem::path path;
        std::int64_t size;
        std::int64_t stamp;  // access time, nanoseconds
    };
    std::vector<Entry> entries;
    std::int64_t total = 0;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    if (error) return;
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::filesystem::path path = it->path();
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        std::string extension = path.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".heic") {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            continue;
        }
        const std::int64_t stamp =
            static_cast<std::int64_t>(info.st_atim.tv_sec) * 1'000'000'000 + info.st_atim.tv_nsec;
        entries.push_back({path, static_cast<std::int64_t>(info.st_size), stamp});
        total += static_cast<std::int64_t>(info.st_size);
    }
    if (total <= above) return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
    for (const Entry& e : entries) {
        if (total <= to) break;
        std::error_code ignored;
        std::filesystem::remove(e.path, ignored);
        total -= e.size;
    }
}

}  // namespace kestrune
