#include <gtest/gtest.h>

#include <lz4.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "KestruneCore/graphics/FrameCache.h"
#include "KestruneCore/media/PixelBuffers.h"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("kvf-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::shared_ptr<FrameCache::Pixels> gradient(int w, int h, std::size_t padding = 0) {
    auto px = std::make_shared<FrameCache::Pixels>();
    px->width = w, px->height = h, px->bytesPerRow = static_cast<std::size_t>(w) * 4 + padding;
    px->data.assign(px->bytesPerRow * h, 0xEE);  // padding bytes must never reach a file
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = px->row(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(x / 8), p[1] = static_cast<std::uint8_t>(y / 4), p[2] = 7,
            p[3] = 255;
        }
    return px;
}

bool samePixels(const FrameCache::Pixels& a, const FrameCache::Pixels& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width) * 4) != 0) return false;
    return true;
}

std::uint32_t word(const std::vector<std::uint8_t>& f, int at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
}
void setWord(std::vector<std::uint8_t>& f, int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::optional<FrameCache::Picture> decode(const std::vector<std::uint8_t>& f) {
    return decodeFrameFile(f.data(), f.size());
}

void writeFile(const fs::path& p, std::size_t size) {
    std::ofstream out(p, std::ios::binary);
    std::vector<char> zeros(size, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(size));
}

void setAccessTime(const fs::path& p, long seconds) {
    timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(p.c_str(), times);
}

}  // namespace

TEST(FrameFile, PictureWithoutPixelsIsTheHeaderAlone) {
    const FrameCache::Picture empty{nullptr, 5, -7};
    const auto file = encodeFrameFile(empty);
    ASSERT_EQ(file.size(), 32u);
    const auto back = decode(file);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->pixels);
    EXPECT_EQ(back->x, 5);
    EXPECT_EQ(back->y, -7);
}

TEST(FrameFile, RowsWithPaddingReadBackUnchangedAndCompressed) {
    const FrameCache::Picture picture{gradient(37, 21, 12), 3, 4};
    const auto file = encodeFrameFile(picture);
    EXPECT_EQ(word(file, 28), 1u);  // LZ4
    EXPECT_EQ(word(file, 20), 37u * 21 * 4);
    EXPECT_EQ(file.size(), 32 + word(file, 24));
    const auto back = decode(file);
    ASSERT_TRUE(back && back->pixels);
    EXPECT_TRUE(samePixels(*back->pixels, *picture.pixels));
    EXPECT_EQ(back->x, 3);
    EXPECT_EQ(back->y, 4);
}

TEST(FrameFile, IncompressiblePixelsAreStoredRaw) {
    auto px = std::make_shared<FrameCache::Pixels>(16, 16);
    std::mt19937 random(1);
    for (auto& b : px->data) b = static_cast<std::uint8_t>(random());
    const auto file = encodeFrameFile({px, 0, 0});
    EXPECT_EQ(word(file, 28), 0u);
    EXPECT_EQ(word(file, 24), 16u * 16 * 4);
    const auto back = decode(file);
    ASSERT_TRUE(back && back->pixels);
    EXPECT_TRUE(samePixels(*back->pixels, *px));
}

TEST(FrameFile, DamagedOrForeignFilesAreMisses) {
    const auto good = encodeFrameFile({gradient(8, 8), 0, 0});
    auto raw = good;  // the same picture stored raw
    {
        const auto px = gradient(8, 8);
        raw.resize(32 + px->data.size());
        std::memcpy(raw.data() + 32, px->data.data(), px->data.size());
        setWord(raw, 24, static_cast<std::uint32_t>(px->data.size()));
        setWord(raw, 28, 0);
    }
    ASSERT_TRUE(decode(raw));
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> make;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"31 bytes", [&] { return std::vector<std::uint8_t>(good.begin(), good.begin() + 31); }, false},
        {"other magic",
         [&] {
             auto f = good;
             f[3] = '2';
             return f;
         },
         false},
        {"raw size not w*h*4",
         [&] {
             auto f = good;
             setWord(f, 20, word(f, 20) - 4);
             return f;
         },
         false},
        {"payload past the end",
         [&] {
             auto f = good;
             f.pop_back();
             return f;
         },
         false},
        {"bytes beyond the payload",
         [&] {
             auto f = good;
             f.push_back(9);
             return f;
         },
         true},
        {"raw payload of another length",
         [&] {
             auto f = raw;
             setWord(f, 24, word(f, 24) - 1);
             return f;
         },
         false},
        {"LZFSE",
         [&] {
             auto f = good;
             setWord(f, 28, 2);
             return f;
         },
         false},
        {"both bits read as LZ4",
         [&] {
             auto f = good;
             setWord(f, 28, 3);
             return f;
         },
         true},
        {"LZ4 one byte short",
         [&] {
             const auto px = gradient(8, 8);
             std::vector<std::uint8_t> f(32 + LZ4_compressBound(255));
             std::memcpy(f.data(), good.data(), 32);
             const int n =
                 LZ4_compress_default(reinterpret_cast<const char*>(px->data.data()),
                                      reinterpret_cast<char*>(f.data() + 32), 255, LZ4_compressBound(255));
             f.resize(32 + n);
             setWord(f, 24, static_cast<std::uint32_t>(n));
             return f;
         },
         false},
        {"zero width with junk",
         [&] {
             auto f = good;
             setWord(f, 4, 0);
             return f;
         },
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.make()).has_value(), c.decodes) << c.name;
}

TEST(FrameFile, PictureBitmapUnpremultipliesAndPlacesAtItsOffset) {
    auto px = std::make_shared<FrameCache::Pixels>(2, 1);
    const std::uint8_t pixels[8] = {10, 20, 128, 128, 0, 0, 255, 255};  // BGRA premultiplied
    std::memcpy(px->data.data(), pixels, 8);
    const Bitmap canvas = pictureBitmap({px, 3, 2}, 6, 4);
    ASSERT_EQ(canvas.width, 6);
    EXPECT_EQ(canvas.pixel(0, 0)[3], 0);
    const std::uint8_t* a = canvas.pixel(3, 2);
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(a[1], 40);
    EXPECT_EQ(a[2], 20);
    EXPECT_EQ(a[3], 128);
    const std::uint8_t* b = canvas.pixel(4, 2);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[3], 255);
    EXPECT_EQ(pictureBitmap({nullptr, 0, 0}, 4, 4).rgba, std::vector<std::uint8_t>(64, 0));
}

TEST(FrameCacheStore, StoresLoadsAndHashesKeysIntoFileNames) {
    TempDir tmp;
    FrameCache cache(tmp.path, 40, 30);
    EXPECT_EQ(cache.dir(), tmp.path / "40x30");
    const FrameCache::Picture picture{gradient(40, 30), 0, 0};
    const std::string hostile = "../../escape/" + std::string(300, 'k');
    cache.store(hostile, picture);
    cache.store("empty", {nullptr, 1, 2});
    cache.flush();
    const auto back = cache.load(hostile);
    ASSERT_TRUE(back && back->pixels);
    EXPECT_TRUE(samePixels(*back->pixels, *picture.pixels));
    const auto empty = cache.load("empty");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->pixels);
    EXPECT_FALSE(cache.load("never stored"));
    // Every file lies in the size folder under a hex name; no partial file stays.
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path)) {
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(e.path().parent_path(), cache.dir());
        EXPECT_EQ(e.path().extension(), ".kvf");
        EXPECT_EQ(e.path().stem().string().size(), 64u);
    }
    EXPECT_EQ(files, 2);
    const auto counters = cache.counters();
    EXPECT_EQ(counters.written, 2);
    EXPECT_EQ(counters.dropped, 0);
    EXPECT_EQ(cache.pendingBytes(), 0);
    // A damaged file reads as a miss.
    std::ofstream(cache.fileFor("empty"), std::ios::binary | std::ios::trunc) << "KVF";
    EXPECT_FALSE(cache.load("empty"));
}

TEST(FrameCacheStore, BitmapsAsHandedOverRoundTripAndNeverReadAsCaptures) {
    TempDir tmp;
    FrameCache cache(tmp.path, 40, 30);
    Bitmap bitmap(40, 30);
    for (std::size_t i = 0; i < bitmap.rgba.size(); ++i) bitmap.rgba[i] = static_cast<std::uint8_t>(i * 7 / 5);
    cache.storeBitmap("handed", bitmap);
    cache.store("capture", {gradient(40, 30), 0, 0});
    cache.flush();
    const auto back = cache.loadBitmap("handed");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 40);
    EXPECT_EQ(back->height, 30);
    EXPECT_EQ(back->rgba, bitmap.rgba);
    // Straight RGBA and premultiplied BGRA are different pixels: each kind of file reads as a miss to the
    // other kind of load.
    EXPECT_FALSE(cache.load("handed"));
    EXPECT_FALSE(cache.loadBitmap("capture"));
    EXPECT_TRUE(cache.load("capture"));
    // A damaged or cut bitmap file is a miss too.
    auto file = encodeBitmapFile(bitmap);
    ASSERT_TRUE(decodeBitmapFile(file.data(), file.size()));
    EXPECT_FALSE(decodeBitmapFile(file.data(), file.size() - 1));
    file[40] ^= 0xFF;
    EXPECT_FALSE(decodeBitmapFile(file.data(), file.size()) &&
                 decodeBitmapFile(file.data(), file.size())->rgba == bitmap.rgba);
}

TEST(FrameFile, BitmapsKeptAsTheSpansTheyCoverReadBackWholeAndOlderWholeRowFilesStillRead) {
    // Graphics as pages leave them: mostly zero bytes, with rows covered at the edges, in the middle, by one
    // pixel, and rows where a clear pixel keeps a colour (its bytes come back as they were).
    struct Case {
        const char* what;
        int width;
        std::vector<std::pair<int, int>> covered;  // per row: pixels [first, second) set, none when equal
    };
    const Case cases[] = {
        {"clear", 37, {{0, 0}, {0, 0}, {0, 0}}},
        {"edges and middle", 37, {{0, 1}, {36, 37}, {10, 20}, {0, 37}}},
        {"one pixel", 37, {{0, 0}, {5, 6}, {0, 0}}},
        {"wide rows", 300, {{63, 64}, {64, 65}, {130, 131}, {1, 299}, {0, 300}, {299, 300}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int w = c.width, h = static_cast<int>(c.covered.size());
        Bitmap bitmap(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = c.covered[y].first; x < c.covered[y].second; ++x)
                for (int k = 0; k < 4; ++k) bitmap.pixel(x, y)[k] = static_cast<std::uint8_t>(x * 5 + y * 3 + k + 1);
        if (h > 3) bitmap.pixel(15, 2)[3] = 0;  // clear, with a colour
        const std::vector<std::uint8_t> file = encodeBitmapFile(bitmap);
        const auto back = decodeBitmapFile(file.data(), file.size());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
        EXPECT_EQ(back->rgba, bitmap.rgba);
        EXPECT_FALSE(decodeFrameFile(file.data(), file.size()));
    }

    // A file of the earlier form: the header with flags LZ4 and straight alpha, every row whole.
    Bitmap older(16, 4);
    for (std::size_t i = 0; i < older.rgba.size(); ++i) older.rgba[i] = static_cast<std::uint8_t>(i % 13 ? i : 0);
    std::vector<std::uint8_t> file(32, 0);
    std::memcpy(file.data(), "KVF1", 4);
    const auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    std::vector<char> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(older.rgba.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(older.rgba.data()), packed.data(),
                                       static_cast<int>(older.rgba.size()), static_cast<int>(packed.size()));
    ASSERT_GT(n, 0);
    file.insert(file.end(), packed.begin(), packed.begin() + n);
    put(4, 16), put(8, 4), put(20, static_cast<std::uint32_t>(older.rgba.size())), put(24, static_cast<std::uint32_t>(n)),
        put(28, 1 | 4);
    const auto read = decodeBitmapFile(file.data(), file.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rgba, older.rgba);

    // Spans that run past the row, overlap the next row's table or leave bytes over are misses.
    Bitmap one(8, 2);
    one.pixel(2, 0)[3] = one.pixel(6, 1)[3] = 200;
    const std::vector<std::uint8_t> good = encodeBitmapFile(one);
    std::vector<std::uint8_t> raw(32, 0);
    std::memcpy(raw.data(), good.data(), 32);
    const auto spansFile = [&](std::vector<std::uint32_t> words, std::size_t extra) {
        std::vector<std::uint8_t> payload(words.size() * 4 + extra, 0);
        std::memcpy(payload.data(), words.data(), words.size() * 4);
        std::vector<std::uint8_t> f = raw;
        f.insert(f.end(), payload.begin(), payload.end());
        const auto size = static_cast<std::uint32_t>(payload.size()), flags = std::uint32_t(4 | 8);
        std::memcpy(f.data() + 20, &size, 4);
        std::memcpy(f.data() + 24, &size, 4);  // stored as it is
        std::memcpy(f.data() + 28, &flags, 4);
        return f;
    };
    const auto valid = spansFile({2, 3, 0xC8000000u, 6, 7, 0xC8000000u}, 0);
    ASSERT_TRUE(decodeBitmapFile(valid.data(), valid.size()));
    EXPECT_EQ(decodeBitmapFile(valid.data(), valid.size())->rgba, one.rgba);
    const std::vector<std::vector<std::uint8_t>> bad = {
        spansFile({2, 9, 0, 0, 0, 0, 0, 0, 0, 0}, 0),  // past the row's end
        spansFile({3, 2, 0, 0}, 0),                    // ends before it starts
        spansFile({2, 3, 0xC8000000u, 6, 8}, 0),       // the second row's pixels missing
        spansFile({2, 3, 0xC8000000u, 0, 0}, 4),       // bytes over
    };
    for (const auto& f : bad) EXPECT_FALSE(decodeBitmapFile(f.data(), f.size()));
}

TEST(FrameFile, BitmapsReadIntoBuffersGivenBackKeepNothingOfWhatTheyHeld) {
    // The renderer gives a graphic's buffer back after drawing it, and the next read fills it again: every
    // byte outside the spans must come back zero, whatever the buffer held.
    Bitmap bitmap(40, 6);
    for (int y = 1; y < 5; ++y)
        for (int x = 3 * y; x < 40 - 5 * y; ++x)
            for (int k = 0; k < 4; ++k) bitmap.pixel(x, y)[k] = static_cast<std::uint8_t>(x + 7 * y + k + 1);
    const std::vector<std::uint8_t> file = encodeBitmapFile(bitmap);
    Bitmap whole(40, 6);
    for (std::size_t i = 0; i < whole.rgba.size(); ++i) whole.rgba[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::vector<std::uint8_t> wholeFile = encodeBitmapFile(whole);
    const std::vector<std::uint8_t> damaged(file.begin(), file.end() - 1);
    const auto giveBackDirty = [&](std::size_t bytes, std::uint8_t fill) {
        for (std::size_t i = 0; i < PixelBuffers::kept; ++i)
            PixelBuffers::giveBack(std::vector<std::uint8_t>(bytes, fill));
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        giveBackDirty(bitmap.rgba.size(), static_cast<std::uint8_t>(0xA0 + round));
        giveBackDirty(bitmap.rgba.size() - 4, 0x55);  // another size: never handed out for this one
        EXPECT_FALSE(decodeBitmapFile(damaged.data(), damaged.size()));
        for (int again = 0; again < 2; ++again) {
            const auto back = decodeBitmapFile(file.data(), file.size());
            ASSERT_TRUE(back);
            EXPECT_EQ(back->rgba, bitmap.rgba);
            const auto other = decodeBitmapFile(wholeFile.data(), wholeFile.size());
            ASSERT_TRUE(other);
            EXPECT_EQ(other->rgba, whole.rgba);
            // The buffers go back as the renderer gives them, holding their pictures.
            PixelBuffers::giveBack(std::vector<std::uint8_t>(other->rgba));
            PixelBuffers::giveBack(std::vector<std::uint8_t>(back->rgba));
        }
    }
}

namespace {

// What buffers given back held, for bitmaps of w x h (h even): the spans are theirs (true for their own shape).
struct HeldBuffer {
    const char* what;
    Bitmap bitmap;
};
std::vector<HeldBuffer> heldBuffers(int W, int H) {
    Bitmap full(W, H);
    std::fill(full.rgba.begin(), full.rgba.end(), std::uint8_t(0xC3));
    full.rowSpans.assign(H, {0, W});
    Bitmap unknown = full;
    unknown.rowSpans.clear();
    Bitmap wrongSpans = full;
    wrongSpans.rowSpans.assign(H, {W, 0});  // not spans of its rows: they say nothing
    // Twice as wide and half as high, drawn in the right half of each row: as W x H, every second row whole.
    Bitmap otherShape(2 * W, H / 2);
    otherShape.rowSpans.assign(H / 2, {W, 2 * W});
    for (int y = 0; y < H / 2; ++y) std::fill(otherShape.pixel(W, y), otherShape.pixel(0, y + 1), std::uint8_t(0x7E));
    return {{"drawn everywhere", full},
            {"not known", unknown},
            {"spans that do not fit", wrongSpans},
            {"another shape", otherShape}};
}

// Pictures of 24 x 8 with wide and narrow rows, rows that move left and right, and one with nothing drawn.
constexpr int spannedWidth = 24, spannedHeight = 8;
std::vector<Bitmap> spannedPictures() {
    const auto picture = [](std::vector<std::pair<int, int>> covered, int seed) {
        Bitmap b(spannedWidth, spannedHeight);
        for (int y = 0; y < spannedHeight; ++y)
            for (int x = covered[y].first; x < covered[y].second; ++x)
                for (int k = 0; k < 4; ++k) b.pixel(x, y)[k] = static_cast<std::uint8_t>(x * 3 + y * 11 + k + seed);
        return b;
    };
    return {
        picture({{0, 24}, {0, 24}, {2, 20}, {0, 1}, {23, 24}, {5, 9}, {0, 24}, {0, 24}}, 1),
        picture({{0, 0}, {10, 12}, {0, 3}, {20, 24}, {0, 4}, {0, 0}, {6, 8}, {11, 13}}, 2),
        picture({{3, 21}, {0, 0}, {0, 24}, {12, 13}, {0, 24}, {1, 23}, {0, 0}, {0, 0}}, 3),
        Bitmap(spannedWidth, spannedHeight),
    };
}

}  // namespace

TEST(FrameFile, BuffersGivenBackWithTheirSpansNeverShowAnEarlierPicturesPixels) {
    // A buffer given back with its bitmap's spans is cleared only where those spans and the next
    // picture's differ: each read must still give exactly the picture of its file, whatever the buffer
    // held, and spans that cover every pixel it drew.
    constexpr int W = spannedWidth, H = spannedHeight;
    const std::vector<Bitmap> pictures = spannedPictures();
    std::vector<HeldBuffer> helds = heldBuffers(W, H);
    std::vector<std::vector<std::uint8_t>> files;
    for (const Bitmap& p : pictures) files.push_back(encodeBitmapFile(p));
    for (HeldBuffer& held : helds) {
        SCOPED_TRACE(held.what);
        for (std::size_t i = 0; i < PixelBuffers::kept; ++i) PixelBuffers::giveBack(Bitmap(held.bitmap));
        // Every picture after every other one, each given back as the renderer gives it back.
        for (const std::size_t order : {0, 1, 2, 0, 3, 1, 0, 2, 1, 3, 2}) {
            SCOPED_TRACE(order);
            auto back = decodeBitmapFile(files[order].data(), files[order].size());
            ASSERT_TRUE(back);
            EXPECT_EQ(back->rgba, pictures[order].rgba);
            ASSERT_TRUE(back->knowsRowSpans());
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    if (x < back->rowSpans[y].first || x >= back->rowSpans[y].second) {
                        ASSERT_EQ(std::memcmp(back->pixel(x, y), "\0\0\0\0", 4), 0) << x << "," << y;
                    }
            PixelBuffers::giveBack(std::move(*back));
        }
    }
}

TEST(PixelBuffers, CopiesHoldExactlyTheirPicturesPixelsWhateverTheBufferHeld) {
    // A graphic shown by several frames is copied for each: into a buffer given back, copying only its
    // spans when it has them. Pictures with their spans, with rows wider than their pixels and without.
    constexpr int W = spannedWidth, H = spannedHeight;
    std::vector<Bitmap> sources;
    for (const Bitmap& p : spannedPictures()) {
        const std::vector<std::uint8_t> file = encodeBitmapFile(p);
        sources.push_back(*decodeBitmapFile(file.data(), file.size()));
        sources.push_back(p);
        sources.back().rowSpans.assign(H, {0, W});
        sources.push_back(p);  // spans not known
    }
    for (HeldBuffer& held : heldBuffers(W, H)) {
        SCOPED_TRACE(held.what);
        for (std::size_t i = 0; i < PixelBuffers::kept; ++i) PixelBuffers::giveBack(Bitmap(held.bitmap));
        for (std::size_t step = 0; step < 3 * sources.size(); ++step) {
            const Bitmap& source = sources[step * 7 % sources.size()];
            SCOPED_TRACE(step * 7 % sources.size());
            Bitmap copy = PixelBuffers::copyOf(source);
            EXPECT_EQ(copy.width, W);
            EXPECT_EQ(copy.height, H);
            EXPECT_EQ(copy.rgba, source.rgba);
            EXPECT_EQ(copy.rowSpans, source.rowSpans);
            PixelBuffers::giveBack(std::move(copy));
        }
    }
}

TEST(FrameCacheStore, PendingCapDropsLargePicturesButNotEmptyOnes) {
    TempDir tmp;
    FrameCache cache(tmp.path, 1080, 1080, 4'000'000);
    cache.store("big", {std::make_shared<FrameCache::Pixels>(1080, 1080), 0, 0});  // 4,665,600 bytes
    cache.store("none", {nullptr, 0, 0});
    cache.flush();
    EXPECT_EQ(cache.counters().dropped, 1);
    EXPECT_EQ(cache.counters().written, 1);
    EXPECT_FALSE(cache.load("big"));
    EXPECT_TRUE(cache.load("none"));
}

TEST(FrameCachePrune, RemovesLeastRecentlyAccessedFilesBeyondTheLimit) {
    TempDir tmp;
    fs::create_directories(tmp.path / "10x10");
    fs::create_directories(tmp.path / "20x20");
    const std::vector<fs::path> files = {tmp.path / "10x10/a.kvf", tmp.path / "20x20/b.kvf",
                                         tmp.path / "10x10/c.kvf", tmp.path / "20x20/d.kvf"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        writeFile(files[i], 100);
        setAccessTime(files[i], 1'000'000 + static_cast<long>(i) * 100);
    }
    writeFile(tmp.path / "10x10/old.heic", 1);
    FrameCache::prune(tmp.path, 400, 250);  // exactly at the limit: only the heic file goes
    for (const auto& f : files) EXPECT_TRUE(fs::exists(f));
    EXPECT_FALSE(fs::exists(tmp.path / "10x10/old.heic"));
    FrameCache::prune(tmp.path, 399, 250);  // one over: the two oldest go, across size folders
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_TRUE(fs::exists(files[2]));
    EXPECT_TRUE(fs::exists(files[3]));
}

TEST(FrameCachePrune, OncePerSizeFolderPerProcess) {
    TempDir tmp;
    const fs::path marker = tmp.path / "marker.heic";  // every prune removes it
    writeFile(marker, 1);
    { FrameCache first(tmp.path, 10, 10); }
    EXPECT_FALSE(fs::exists(marker));
    writeFile(marker, 1);
    { FrameCache again(tmp.path, 10, 10); }
    EXPECT_TRUE(fs::exists(marker));
    { FrameCache other(tmp.path, 20, 10); }
    EXPECT_FALSE(fs::exists(marker));
}

TEST(FrameCachePrune, AlsoRunsAfterEnoughWritesOfALongSession) {
    TempDir tmp;
    fs::create_directories(tmp.path / "8x8");
    const fs::path old = tmp.path / "8x8/old.kvf";
    writeFile(old, 3000);
    setAccessTime(old, 1'000'000);
    // Noise does not compress: every picture writes a file of about 4 KiB.
    auto noise = std::make_shared<FrameCache::Pixels>(32, 32);
    std::mt19937 random(3);
    for (auto& b : noise->data) b = static_cast<std::uint8_t>(random());
    FrameCache cache(tmp.path, 32, 32, FrameCache::defaultPendingCap, {4000, 5000, 4000});
    cache.flush();
    EXPECT_TRUE(fs::exists(old));  // 3000 bytes are within the limit at the start
    cache.store("first", {noise, 0, 0});
    cache.flush();
    // The write passed `every`: the root (now over its limit) was pruned, the oldest file first.
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(cache.fileFor("first")));
    EXPECT_TRUE(cache.load("first"));
}
