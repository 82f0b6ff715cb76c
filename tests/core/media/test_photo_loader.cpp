/*
 * Exercises PhotoLoader on files built for the purpose: how it picks a shelf for a file, reads
 * size and orientation, makes sRGB thumbnails and JPEG data, and scales bitmaps. Small writers at
 * the top assemble JPEG, PNG and TIFF bytes by hand where a file must be odd in one exact way;
 * ImageFile, vips and ffmpeg make the ordinary ones. The tests share one MediaFixtures folder, so
 * file names must not clash where contents matter. Pictures are judged by mean colours of areas
 * away from edges, with tolerances that fit the format.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KestruneCore/media/ImageFile.h"
#include "KestruneCore/media/MediaShelf.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "tests/support/core/MediaFixtures.h"

extern char** environ;

using kestrune::Bitmap;
using kestrune::MediaShelf;
namespace PhotoLoader = kestrune::PhotoLoader;
using PhotoLoader::PixelSize;
using namespace std::string_literals;

namespace {

// ---- Fixtures -------------------------------------------------------------------------------------

std::string bytesOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Writes the lowest `bytes` bytes of value, the most significant first, and drops what lies above:
// 0x0112 in 2 bytes gives 01 12.
std::string bigEndian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}
// The same with the least significant byte first, as a TIFF file that starts with "II" needs: 256
// in 2 bytes gives 00 01.
std::string littleEndian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

// A bitmap whose upper half is red and lower half blue.
Bitmap redOverBlue(int width, int height) {
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.pixel(x, y);
            // With an odd height the middle row is blue. Green is never written below, so the
            // colours depend on a new Bitmap starting out with zeros.
            const bool top = y < height / 2;
            p[0] = top ? 255 : 0;
            p[2] = top ? 0 : 255;
            p[3] = 255;
        }
    return bitmap;
}

// Fixed pseudo-random colours: a picture that compresses badly, so that its JPEG is long.
Bitmap noise(int width, int height) {
    Bitmap bitmap(width, height);
    // The fixed seed yields the same bytes on each run, which keeps the file sizes that tests
    // compare steady.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < bitmap.rgba.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bitmap.rgba[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(state >> 24);
    }
    return bitmap;
}

// A JPEG file's bytes with an EXIF block that holds only the orientation tag.
std::string withOrientation(const std::string& jpeg, int orientation) {
    // The offset 8 points just behind the 8-byte header, where the directory starts. Its entry is
    // tag 0x0112, type 3 (16 bits), count 1; the value takes the first two of four bytes and zeros
    // fill the rest. The s suffix keeps the zero bytes, at which a plain literal would end.
    const std::string tiff = "MM\x00\x2A"s + bigEndian(8, 4) + bigEndian(1, 2) +  // header, one entry
                             bigEndian(0x0112, 2) + bigEndian(3, 2) + bigEndian(1, 4) + bigEndian(orientation, 2) +
                             bigEndian(0, 2) + bigEndian(0, 4);  // no next directory
    const std::string exif = "Exif\x00\x00"s + tiff;
    // The length counts its own two bytes but not the marker: 6 bytes of "Exif" header and 26 of
    // TIFF make 34. The segment goes directly behind the two-byte start marker of the JPEG.
    const std::string segment = "\xFF\xE1"s + bigEndian(static_cast<std::uint32_t>(exif.size() + 2), 2) + exif;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// The checksum that ends each PNG chunk, worked out bit by bit. It covers the chunk's type and
// data but not its length field, so callers pass the type along.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // Subtracting the lowest bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG file that claims a picture of the given size and holds only the start of its pixel data.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    // Width, height and five single bytes are the 13 that the length field announces; the four
    // letters of the type do not count. The picture is declared as 8-bit RGB.
    const std::string ihdr = "IHDR"s + bigEndian(width, 4) + bigEndian(height, 4) + "\x08\x02\x00\x00\x00"s;
    const std::string idat = "IDAT\x78\x9C\x01\x02"s;  // a deflate stream cut short
    // Both checksums are right, so a reader cannot turn the file away for a damaged chunk. What
    // remains to object to is the size or the lack of pixel data.
    return "\x89PNG\r\n\x1A\n"s + bigEndian(13, 4) + ihdr + bigEndian(crc32(ihdr), 4) + bigEndian(4, 4) + idat +
           bigEndian(crc32(idat), 4) + bigEndian(0, 4) + "IEND" + bigEndian(crc32("IEND"), 4);
}

// A 2x2 grey TIFF file whose one image has the given NewSubfileType.
std::string tinyTIFF(std::uint32_t subfileType) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // Tag, type and value, in the ascending order of tags that TIFF asks for. Type 3 is a 16-bit
    // and type 4 a 32-bit number. Tag 273, the place of the pixels, is 0 here and filled in below,
    // once the length of the directory is known.
    const std::vector<Entry> entries = {
        {254, 4, subfileType}, {256, 3, 2}, {257, 3, 2}, {258, 3, 8},  {259, 3, 1},
        {262, 3, 1},           {273, 4, 0}, {277, 3, 1}, {278, 3, 2}, {279, 4, 4},
    };
    // A two-byte count, 12 bytes for each entry and a four-byte link to the next directory: 2 +
    // 120 + 4 = 126. With the 8-byte header in front, the pixels start at 134.
    const std::uint32_t directorySize = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    const std::uint32_t pixels = 8 + directorySize;
    std::string out = "II\x2A\x00"s + littleEndian(8, 4) + littleEndian(static_cast<std::uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
        const std::uint32_t value = e.tag == 273 ? pixels : e.value;
        // A 16-bit value sits in the first two bytes of the four-byte field, with zeros behind it.
        out += littleEndian(e.tag, 2) + littleEndian(e.type, 2) + littleEndian(1, 4) +
               (e.type == 3 ? littleEndian(value, 2) + littleEndian(0, 2) : littleEndian(value, 4));
    }
    out += littleEndian(0, 4);
    // Four grey pixels, one byte each, as many as tag 279 announces.
    out += "\x20\x60\xA0\xE0"s;
    return out;
}

struct Colour {
    double r = 0, g = 0, b = 0, a = 0;
};

// The average of each channel over x0 to x1 - 1 and y0 to y1 - 1. An empty area divides zero by
// zero, and the resulting NaN fails the colour checks instead of passing them.
Colour mean(const Bitmap& bitmap, int x0, int y0, int x1, int y1) {
    Colour c;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = bitmap.pixel(x, y);
            c.r += p[0];
            c.g += p[1];
            c.b += p[2];
            c.a += p[3];
            ++n;
        }
    return {c.r / n, c.g / n, c.b / n, c.a / n};
}

// The wide margins leave room for JPEG loss while still telling the two halves apart.
bool isRed(const Colour& c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool isBlue(const Colour& c) { return c.b > 200 && c.r < 60 && c.g < 60; }

void expectColour(const Colour& got, const Colour& want, double tolerance) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
    EXPECT_NEAR(got.a, want.a, tolerance);
}

// The fixtures are made once for the suite and not for each test. A file written again under the
// same name replaces the earlier one.
class PhotoLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures = std::make_unique<kestrune::testing::MediaFixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }

    static std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto out = fixtures->folder() / name;
        std::ofstream(out, std::ios::binary) << bytes;
        return out;
    }

    // An 80x40 JPEG, upper half red and lower half blue as stored, with the given EXIF orientation.
    static std::filesystem::path orientedJPEG(int orientation) {
        const std::string jpeg = bytesOf(kestrune::ImageFile::encodeJPEG(redOverBlue(80, 40), 0.9));
        return write("oriented-" + std::to_string(orientation) + ".jpg", withOrientation(jpeg, orientation));
    }

    // `source` converted by the vips command into `name` (the format follows the extension).
    static std::filesystem::path converted(const std::filesystem::path& source, const std::string& name) {
        const auto out = fixtures->folder() / name;
        // An empty path says that vips could not make the file. The caller decides whether that is
        // a failure or, for formats with optional encoders, a reason to skip.
        if (!kestrune::testing::runQuietly({"vips", "copy", source.string(), out.string()})) return {};
        return out;
    }

    // One-frame pictures made by one ffmpeg run from a flat colour, one file for each pixel format
    // (named after it, .png); their paths in that order.
    static std::vector<std::filesystem::path> ffmpegPictures(const std::string& colour,
                                                             const std::vector<std::string>& pixelFormats) {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "color=" + colour + ":size=48x32,format=rgb24"};
        std::vector<std::filesystem::path> files;
        for (const std::string& format : pixelFormats) {
            files.push_back(fixtures->folder() / (format + "-" + colour + ".png"));
            // ffmpeg applies output options to the next file named, so they are repeated for each
            // one. A single run then writes all the files from the same source.
            for (const std::string& a : {"-frames:v"s, "1"s, "-pix_fmt"s, format, files.back().string()}) argv.push_back(a);
        }
        if (!kestrune::testing::runQuietly(argv)) throw std::runtime_error("ffmpeg could not make the pictures of " + colour);
        return files;
    }

    static std::unique_ptr<kestrune::testing::MediaFixtures> fixtures;
};
std::unique_ptr<kestrune::testing::MediaFixtures> PhotoLoaderTest::fixtures;

}  // namespace

// ---- Shelves ---------------------------------------------------------------------------------------

TEST(MediaShelfTest, RawStringsNameEachShelfExactly) {
    // In the order of allMediaShelves(), since the loop pairs the two lists by index and checks
    // both directions of the conversion.
    const std::array<std::string, 4> raws = {"video", "photo", "audio", "other"};
    ASSERT_EQ(kestrune::allMediaShelves().size(), raws.size());
    for (std::size_t i = 0; i < raws.size(); ++i) {
        const MediaShelf shelf = kestrune::allMediaShelves()[i];
        EXPECT_EQ(kestrune::rawValue(shelf), raws[i]);
        EXPECT_EQ(kestrune::mediaShelfFromRaw(raws[i]), shelf);
    }
    // Near misses in case, spelling and spacing: a raw value is matched exactly or not at all.
    for (const char* raw : {"Video", "PHOTO", "", "others", "audio "}) EXPECT_FALSE(kestrune::mediaShelfFromRaw(raw)) << raw;
}

TEST_F(PhotoLoaderTest, KindIsDecidedByTheFirstBytesThenByTheName) {
    struct Case {
        std::string name;
        std::string bytes;
        MediaShelf shelf;
    };
    // Brings the four-byte signatures to 12 bytes, the length at which a RIFF, FORM or ftyp header
    // has shown its form or brand.
    const std::string pad(8, '\0');
    // Some literals are split in two because a hex escape runs on over every hex digit that
    // follows: "\x00" directly before "AVI" would swallow the A, and "\x18" before "ftyp" the f.
    const std::vector<Case> cases = {
        // Signatures, whatever the name says.
        {"a.mov", "\xFF\xD8\xFF\xE0" + pad, MediaShelf::photo},
        {"a.mov", "\x89PNG\r\n\x1A\n" + pad, MediaShelf::photo},
        {"a.mov", "GIF89a" + pad, MediaShelf::photo},
        {"a.mov", "II\x2A\x00"s + pad, MediaShelf::photo},
        {"a.mov", "MM\x00\x2A"s + pad, MediaShelf::photo},
        {"a.jpg", "%PDF-1.7" + pad, MediaShelf::other},
        {"a.mp4", "PK\x03\x04"s + pad, MediaShelf::other},
        {"a.png", "ID3\x04" + pad, MediaShelf::audio},
        {"a.png", "fLaC" + pad, MediaShelf::audio},
        {"a.png", "caff" + pad, MediaShelf::audio},
        {"a.mov", "RIFF\x24\x00\x00\x00WAVEfmt "s, MediaShelf::audio},
        {"a.mov", "RIFF\x24\x00\x00\x00WEBPVP8 "s, MediaShelf::photo},
        {"a.wav", "RIFF\x24\x00\x00\x00" "AVI LIST"s, MediaShelf::video},
        {"a.mov", "FORM\x00\x00\x00\x20" "AIFFCOMM"s, MediaShelf::audio},
        {"a.mov", "FORM\x00\x00\x00\x20" "AIFCFVER"s, MediaShelf::audio},
        {"a.jpg", "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00"s, MediaShelf::video},
        {"a.jpg", "\x00\x00\x00\x14" "ftypqt  \x20\x05\x03\x00"s, MediaShelf::video},
        {"a.mov", "\x00\x00\x00\x1C" "ftypM4A \x00\x00\x00\x00"s, MediaShelf::audio},
        {"a.mov", "\x00\x00\x00\x1C" "ftypheic\x00\x00\x00\x00"s, MediaShelf::photo},
        {"a.mov", "\x00\x00\x00\x1C" "ftypmif1\x00\x00\x00\x00"s, MediaShelf::photo},
        {"a.mov", "\x00\x00\x00\x1C" "ftypavif\x00\x00\x00\x00"s, MediaShelf::photo},
        {"a.m4a", "\x00\x00\x00\x1C" "ftyp\xE9t\xE9s\x00\x00\x00\x00"s, MediaShelf::video},  // not ASCII
        // No answer from the bytes: the name decides.
        {"a.png", "\xFF\xD8", MediaShelf::photo},                                // 2 bytes
        {"clip.mov", "\xFF\xD8", MediaShelf::video},
        {"tune.mp3", "hello world", MediaShelf::audio},                          // 11 bytes, no signature
        {"tune.OGG", "hello world, again", MediaShelf::audio},
        {"notes.txt", "RIFF\x24\x00\x00\x00" "CDXAfmt "s, MediaShelf::other},    // another RIFF form
        {"photo.JPG", "RIFF\x24\x00\x00\x00\xFF\xFE\xFD\xFC" "abcd"s, MediaShelf::photo},
        {"sound.aiff", "FORM\x00\x00\x00\x20" "8SVXVHDR"s, MediaShelf::audio},
        {"clip.webm", "\x00\x00" "ftypisom\x00\x00\x02\x00"s, MediaShelf::video},  // "ftyp" in the wrong place
        {"scan.txt", "\x00\x00" "ftypheic\x00\x00\x02\x00"s, MediaShelf::other},
        {"notes", "just some text here", MediaShelf::other},                    // no extension
        {"archive.xyz", "just some text here", MediaShelf::other},
        {"empty.heic", "", MediaShelf::photo},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder for each case, because the same names recur with different bytes. The counter
        // has moved on by the time of the trace, hence the n - 1 there.
        const auto folder = fixtures->folder() / ("kind-" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        const auto file = folder / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        SCOPED_TRACE(c.name + " " + std::to_string(n - 1));
        EXPECT_EQ(PhotoLoader::kind(file), c.shelf);
    }
    // Files that cannot be read fall back to the name as well.
    EXPECT_EQ(PhotoLoader::kind(fixtures->folder() / "missing.webp"), MediaShelf::photo);
    // Neither bytes nor an extension to go by, which leaves the shelf for everything else. The
    // same holds for the folder on the next line.
    EXPECT_EQ(PhotoLoader::kind(fixtures->folder() / "missing"), MediaShelf::other);
    EXPECT_EQ(PhotoLoader::kind(fixtures->folder()), MediaShelf::other);
    EXPECT_EQ(PhotoLoader::kind(orientedJPEG(1)), MediaShelf::photo);
}

// ---- Pictures --------------------------------------------------------------------------------------

TEST_F(PhotoLoaderTest, ManyThreadsCanReadPicturesAtOnce) {
    // The first reads of the process start libvips; they may come from any thread.
    const auto file = orientedJPEG(6);
    std::vector<std::thread> threads;
    // An array of bool and not a vector<bool>, whose packed bits would let threads write to the
    // same byte. Here each thread has an element of its own, read only after the joins.
    std::array<bool, 8> read{};
    for (std::size_t i = 0; i < read.size(); ++i)
        threads.emplace_back([&, i] {
            const auto still = PhotoLoader::thumbnail(file, 1000);
            // Orientation 6 turns the stored 80x40 into 40x80. The limit of 1000 does not enlarge
            // it.
            read[i] = still && still->width == 40 && still->height == 80;
        });
    for (auto& t : threads) t.join();
    for (const bool ok : read) EXPECT_TRUE(ok);
}

TEST_F(PhotoLoaderTest, ThePictureIsTurnedUprightByItsOrientation) {
    // Stored 80x40 with red above blue. Where red is seen once the picture is turned upright:
    enum class Side { top, bottom, left, right };
    struct Case {
        int orientation;
        Side red;
        bool quarterTurn;
    };
    // Orientation 1 leaves the picture alone and 3 turns it by half. For 6 and 8 the stored top
    // row is the right or the left side of the upright picture, so width and height change places.
    for (const Case c : {Case{1, Side::top, false}, Case{3, Side::bottom, false}, Case{6, Side::right, true},
                         Case{8, Side::left, true}}) {
        SCOPED_TRACE(c.orientation);
        const auto file = orientedJPEG(c.orientation);
        const PixelSize upright = c.quarterTurn ? PixelSize{40, 80} : PixelSize{80, 40};
        EXPECT_EQ(PhotoLoader::pixelSize(file), upright);

        // Above, at and below the longer side of 80. The first two must return the picture at its
        // own size.
        for (const int maxPixels : {1000, 80, 20}) {
            SCOPED_TRACE(maxPixels);
            const auto still = PhotoLoader::thumbnail(file, maxPixels);
            ASSERT_TRUE(still);
            // 80 is the longer side whichever way the picture is turned. A limit of 20 gives a
            // scale of 0.25, so the upright 80x40 becomes 20x10.
            const double scale = std::min(1.0, maxPixels / 80.0);
            EXPECT_EQ(still->width, static_cast<int>(std::lround(upright.width * scale)));
            EXPECT_EQ(still->height, static_cast<int>(std::lround(upright.height * scale)));
            ASSERT_EQ(still->rgba.size(), static_cast<std::size_t>(still->width) * still->height * 4);
            // The quarters of each half that lie away from the border between them.
            const int w = still->width, h = still->height;
            Colour redPart, bluePart;
            // In the smallest still, 20x10, the top part is rows 0 and 1 and the bottom part rows
            // 7 to 9, so blending at the border around row 5 stays out of the means.
            switch (c.red) {
                case Side::top:
                    redPart = mean(*still, 0, 0, w, h / 4);
                    bluePart = mean(*still, 0, h * 3 / 4, w, h);
                    break;
                case Side::bottom:
                    redPart = mean(*still, 0, h * 3 / 4, w, h);
                    bluePart = mean(*still, 0, 0, w, h / 4);
                    break;
                case Side::left:
                    redPart = mean(*still, 0, 0, w / 4, h);
                    bluePart = mean(*still, w * 3 / 4, 0, w, h);
                    break;
                case Side::right:
                    redPart = mean(*still, w * 3 / 4, 0, w, h);
                    bluePart = mean(*still, 0, 0, w / 4, h);
                    break;
            }
            EXPECT_TRUE(isRed(redPart)) << redPart.r << " " << redPart.g << " " << redPart.b;
            EXPECT_TRUE(isBlue(bluePart)) << bluePart.r << " " << bluePart.g << " " << bluePart.b;
            EXPECT_EQ(redPart.a, 255);
        }
    }
}

namespace {

// 64x48: the left half a transparent white, the right half an opaque green (20, 200, 40), as a PNG file.
std::string halvesPNG() {
    Bitmap picture(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = picture.pixel(x, y);
            const bool left = x < 32;
            // The transparent half is white and not black, so a reader that drops the alpha shows
            // it as a bright area.
            p[0] = left ? 255 : 20;
            p[1] = left ? 255 : 200;
            p[2] = left ? 255 : 40;
            p[3] = left ? 0 : 255;
        }
    return bytesOf(kestrune::ImageFile::encodePNG(picture));
}

// The halves picture read back from `file`: its size, its green, and whether its left half kept its
// transparency.
void expectHalves(const std::filesystem::path& file, bool keepsAlpha, double tolerance) {
    EXPECT_EQ(PhotoLoader::kind(file), MediaShelf::photo);
    EXPECT_EQ(PhotoLoader::pixelSize(file), (PixelSize{64, 48}));
    const auto still = PhotoLoader::thumbnail(file, 64);
    ASSERT_TRUE(still);
    ASSERT_EQ(still->width, 64);
    ASSERT_EQ(still->height, 48);
    // The area keeps 8 pixels away from the border between the halves at x = 32 and from the
    // picture's edges, where lossy formats blend colours.
    expectColour(mean(*still, 40, 8, 56, 40), {20, 200, 40, 255}, tolerance);
    // A format that cannot keep transparency has to come back fully opaque, not half way.
    EXPECT_NEAR(mean(*still, 8, 8, 24, 40).a, keepsAlpha ? 0 : 255, 1);
}

}  // namespace

TEST_F(PhotoLoaderTest, EachPhotoFormatReadsAsAnSRGBBitmap) {
    // The other formats are converted from this file, so its exact check comes first: a fault
    // there would show in all the rest.
    const auto png = write("halves.png", halvesPNG());
    {
        SCOPED_TRACE("png");
        expectHalves(png, true, 0);
    }
    struct Case {
        std::string name;
        double tolerance;
    };
    // The tolerance follows the format: GIF has a palette, WebP is written with loss here, and
    // TIFF keeps each value.
    for (const Case& c : {Case{"halves.gif", 12}, Case{"halves.tif", 0}, Case{"halves.webp", 8}}) {
        SCOPED_TRACE(c.name);
        const auto file = converted(png, c.name);
        ASSERT_FALSE(file.empty()) << "vips could not make the fixture";
        expectHalves(file, true, c.tolerance);
    }
    // A TIFF-based raw file whose main image is a plain picture reads like a TIFF.
    const auto dng = fixtures->folder() / "halves.dng";
    // Needs the halves.tif that the loop above has made. Only the name changes, so the bytes are
    // still those of a plain TIFF.
    std::filesystem::copy_file(fixtures->folder() / "halves.tif", dng);
    SCOPED_TRACE("dng");
    expectHalves(dng, true, 0);
}

TEST_F(PhotoLoaderTest, ColoursAreConvertedToSRGBByTheEmbeddedProfile) {
    const auto png = write("halves-for-profiles.png", halvesPNG());
    struct Case {
        std::string name;
        std::string profile;
        Colour green;  // as read back in sRGB
        double tolerance;
    };
    // CMYK cannot hold this green; through the print profile and back it is (116, 178, 48).
    for (const Case& c : {Case{"wide.png", "p3", {20, 200, 40, 255}, 3},
                          Case{"wide.jpg", "p3", {20, 200, 40, 255}, 8},
                          Case{"print.jpg", "cmyk", {116, 178, 48, 255}, 6}}) {
        SCOPED_TRACE(c.name);
        const auto file = fixtures->folder() / c.name;
        // Converts the sRGB values into those of the other profile and embeds it. The stored
        // numbers thus differ from the wanted green, and a reader that ignored the profile would
        // miss it by more than the tolerance.
        ASSERT_TRUE(kestrune::testing::runQuietly({"vips", "icc_transform", png.string(), file.string(), c.profile, "--input-profile", "srgb"}));
        const auto still = PhotoLoader::thumbnail(file, 64);
        ASSERT_TRUE(still);
        // Only the opaque half is compared, since JPEG has no alpha and the left half cannot
        // survive there.
        expectColour(mean(*still, 40, 8, 56, 40), c.green, c.tolerance);
    }
}

TEST_F(PhotoLoaderTest, HEIFPhotosRead) {
    const auto png = write("halves-for-heif.png", halvesPNG());
    for (const std::string name : {"halves.heic", "halves.avif"}) {
        SCOPED_TRACE(name);
        const auto file = converted(png, name);
        // The skip ends the whole test, so without a HEIC encoder the AVIF file is not tried
        // either.
        if (file.empty()) GTEST_SKIP() << "this system's libheif has no encoder to make a " << name << " fixture";
        // The encoder drops the transparent half's alpha or keeps it; either way the picture reads.
        EXPECT_EQ(PhotoLoader::pixelSize(file), (PixelSize{64, 48}));
        const auto still = PhotoLoader::thumbnail(file, 32);
        ASSERT_TRUE(still);
        EXPECT_EQ(still->width, 32);
        EXPECT_EQ(still->height, 24);
        // The same area as in the full-size checks with the coordinates halved, as the still is
        // 32x24 and not 64x48.
        expectColour(mean(*still, 20, 4, 28, 20), {20, 200, 40, 255}, 12);
    }
}

TEST_F(PhotoLoaderTest, DeepGreyAndPalettePicturesComeAsEightBitRGBA) {
    struct Case {
        std::string colour;
        std::vector<std::string> pixelFormats;
        Colour want;
    };
    // The formats cover 16 bits a channel, a palette, and grey with and without alpha. The 16-bit
    // values are reduced to eight, so the wanted colours are 0x33, 0x66 and 0xCC, that is 51, 102
    // and 204, and 128 for the grey.
    for (const Case& c : {Case{"0x3366CC", {"rgb48be", "rgba64be", "pal8"}, {0x33, 0x66, 0xCC, 255}},
                          Case{"0x808080", {"gray", "gray16be", "ya8"}, {128, 128, 128, 255}}}) {
        const auto files = ffmpegPictures(c.colour, c.pixelFormats);
        for (const auto& file : files) {
            SCOPED_TRACE(file.filename().string());
            for (const int maxPixels : {100, 24}) {  // as stored, and resampled
                const auto still = PhotoLoader::thumbnail(file, maxPixels);
                ASSERT_TRUE(still);
                EXPECT_EQ(still->width, std::min(48, maxPixels));
                // The stored pictures are 48x32, three to two. A limit of 100 leaves the height at
                // 32, and a limit of 24 gives 24 * 2 / 3 = 16.
                EXPECT_EQ(still->height, std::min(48, maxPixels) * 2 / 3);
                expectColour(mean(*still, 0, 0, still->width, still->height), c.want, 2);
            }
        }
    }
}

TEST_F(PhotoLoaderTest, BrokenForeignAndOversizedFilesGiveNoPicture) {
    const std::string jpeg = bytesOf(kestrune::ImageFile::encodeJPEG(noise(256, 256), 0.9));
    // Makes sure that the cut to six tenths leaves more than 12,000 bytes: the headers stay whole
    // and the break falls within the picture data, which is why the size can still be read.
    ASSERT_GT(jpeg.size(), 20000u);
    // A directory with a photo's name: it exists and its extension fits, yet there are no bytes to
    // read.
    std::filesystem::create_directory(fixtures->folder() / "folder.jpg");
    struct Case {
        std::filesystem::path file;
        bool hasSize;  // a header that reads still has a size
    };
    const std::string png = bytesOf(kestrune::ImageFile::encodePNG(noise(256, 256)));
    // Not one of these may give a picture; hasSize only says whether a size can be told. 11000 x
    // 11000 is 121 million pixels and passes the limit, while 12000 x 12000 is 144 million and
    // does not, although its sides are allowed. 16385 fails on the side alone, and the product of
    // the huge sides would not fit in 32 bits.
    const std::vector<Case> cases = {
        {write("truncated.jpg", jpeg.substr(0, jpeg.size() * 6 / 10)), true},
        {write("truncated.png", png.substr(0, png.size() * 6 / 10)), true},
        {write("text.jpg", "This is not a picture, only some words.\n"), false},
        {write("empty.png", ""), false},
        {fixtures->folder() / "missing.jpg", false},
        {fixtures->folder() / "folder.jpg", false},
        // Pictures libvips could read but that are not photo formats.
        {write("portable.png", "P6\n2 2\n255\n" + std::string(12, '\x7f')), false},
        {write("drawing.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\">"
                              "<rect width=\"20\" height=\"20\" fill=\"red\"/></svg>"),
         false},
        {write("document.jpg", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"), false},
        // A TIFF whose first image is marked as a reduced copy, as a DNG file's preview is.
        {write("preview.dng", tinyTIFF(1)), false},
        // Sizes against the limits: a side of 16384 and 128 megapixels are the most accepted.
        {write("header-16384x1.png", pngHeaderOnly(16384, 1)), true},
        {write("header-11000x11000.png", pngHeaderOnly(11000, 11000)), true},
        {write("header-16385x1.png", pngHeaderOnly(16385, 1)), false},
        {write("header-1x16385.png", pngHeaderOnly(1, 16385)), false},
        {write("header-12000x12000.png", pngHeaderOnly(12000, 12000)), false},
        {write("header-huge.png", pngHeaderOnly(0x7FFFFFFF, 0x7FFFFFFF)), false},
        {write("header-0x10.png", pngHeaderOnly(0, 10)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        EXPECT_EQ(PhotoLoader::pixelSize(c.file).has_value(), c.hasSize);
        // Full size and reduced while decoding, again and again: a lost failure would show as black.
        for (int i = 0; i < 3; ++i) {
            // 256 is the full size of the truncated pictures, and 64 makes the decoder or the
            // scaler reduce them, which may take another route through the library.
            EXPECT_FALSE(PhotoLoader::thumbnail(c.file, 256));
            EXPECT_FALSE(PhotoLoader::thumbnail(c.file, 64));
        }
        // JPEG data must fail in the same way, not come out as an encoded blank.
        EXPECT_FALSE(PhotoLoader::jpegData(c.file, 256, 0.7));
    }
    // The fixtures themselves are sound where they are whole, and flaws that decoders recover from do
    // not stop a read: stray bytes between JPEG markers, data after the end, an unusable colour profile.
    EXPECT_TRUE(PhotoLoader::thumbnail(write("whole.jpg", jpeg), 64));
    EXPECT_TRUE(PhotoLoader::thumbnail(write("whole.png", png), 64));
    // The same bytes as preview.dng except for the subfile type, which shows that it was the mark
    // as a reduced copy that led to the refusal, not the tiny hand-made file.
    EXPECT_TRUE(PhotoLoader::thumbnail(write("full.tif", tinyTIFF(0)), 256));
    // FF DB opens a quantisation table, so the two stray bytes end up between segments and not
    // inside one.
    const std::size_t tables = jpeg.find("\xFF\xDB");
    ASSERT_NE(tables, std::string::npos);
    for (const std::string& flawed : {jpeg.substr(0, tables) + "\x12\x34" + jpeg.substr(tables), jpeg + "trailing data"}) {
        const auto still = PhotoLoader::thumbnail(write("flawed.jpg", flawed), 64);
        ASSERT_TRUE(still);
        EXPECT_EQ(still->width, 64);
    }
    const std::string profile = "iCCP"s + "bogus" + "\x00\x00"s + "\x78\x9C\x03\x00\x00\x00\x00\x01"s;
    // The first 33 bytes of a PNG are the signature (8) and the IHDR chunk (4 + 4 + 13 + 4). A
    // colour profile must come before the pixel data, so it goes in right there. The length leaves
    // out the four letters of the type, which the checksum includes.
    const std::string withProfile =
        png.substr(0, 33) + bigEndian(static_cast<std::uint32_t>(profile.size() - 4), 4) + profile +
        bigEndian(crc32(profile), 4) + png.substr(33);
    EXPECT_TRUE(PhotoLoader::thumbnail(write("profile.png", withProfile), 64));
    // Maximum sizes below one pixel give nothing.
    for (const int maxPixels : {0, -1, std::numeric_limits<int>::min()}) {
        // The smallest int is among them because it has no positive counterpart, so code that
        // negates the limit would overflow.
        EXPECT_FALSE(PhotoLoader::thumbnail(orientedJPEG(1), maxPixels));
    }
}

TEST_F(PhotoLoaderTest, DownscaledCutsTheLongerSideToTheMaximum) {
    struct Case {
        int width, height, maxPixels;
        int wantWidth, wantHeight;
    };
    // The shorter side is rounded down but never below 1: 2000 * 1000 / 3000 gives 666, and 3 *
    // 100 / 10000 gives 1 and not 0. A limit of zero or less means no scaling here, whereas
    // thumbnail() gives nothing for it.
    for (const Case c : {Case{4032, 3024, 1000, 1000, 750}, Case{3000, 2000, 1000, 1000, 666},
                         Case{200, 300, 100, 66, 100}, Case{800, 600, 1000, 800, 600},
                         Case{1000, 1000, 1000, 1000, 1000}, Case{10000, 3, 100, 100, 1},
                         Case{50, 40, 0, 50, 40}, Case{50, 40, -5, 50, 40}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.maxPixels));
        Bitmap image(c.width, c.height);
        const std::array<std::uint8_t, 4> colour = {200, 100, 50, 255};
        std::memcpy(image.rgba.data(), colour.data(), 4);
        // Doubles the filled part with each copy: 4 bytes, then 8, 16 and so on. The last copy is
        // cut to what is left, and source and target never overlap because no more is copied than
        // is already filled.
        for (std::size_t filled = 4; filled < image.rgba.size(); filled *= 2)
            std::memcpy(image.rgba.data() + filled, image.rgba.data(), std::min(filled, image.rgba.size() - filled));
        image.pixel(0, 0)[1] = 7;  // tells an untouched copy from a redrawn one
        const Bitmap scaled = PhotoLoader::downscaled(image, c.maxPixels);
        EXPECT_EQ(scaled.width, c.wantWidth);
        EXPECT_EQ(scaled.height, c.wantHeight);
        ASSERT_EQ(scaled.rgba.size(), static_cast<std::size_t>(scaled.width) * scaled.height * 4);
        if (c.wantWidth == c.width && c.wantHeight == c.height) {
            // When the size stays the same the bytes must too, the odd corner pixel included.
            EXPECT_EQ(scaled.rgba, image.rgba);
        } else {
            // The middle is far from the odd corner, so the flat colour has to come through the
            // scaling exactly.
            const std::uint8_t* p = scaled.pixel(scaled.width / 2, scaled.height / 2);
            EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{200, 100, 50, 255}));
        }
    }
}

TEST_F(PhotoLoaderTest, DownscaledLaysTransparencyOverBlack) {
    Bitmap image(200, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = 255;
            p[1] = 255;
            p[2] = 255;
            // Scaled by a fifth, the opaque part covers columns 0 to 19, the half transparent one
            // 20 to 29 and the clear one 30 to 39. The areas below keep two columns away from the
            // borders between them.
            p[3] = x < 100 ? 255 : (x < 150 ? 128 : 0);
        }
    const Bitmap scaled = PhotoLoader::downscaled(image, 40);
    ASSERT_EQ(scaled.width, 40);
    ASSERT_EQ(scaled.height, 20);
    expectColour(mean(scaled, 2, 2, 18, 18), {255, 255, 255, 255}, 1);
    // White at alpha 128 over black gives 255 * 128 / 255 = 128, and the result is opaque.
    expectColour(mean(scaled, 22, 2, 28, 18), {128, 128, 128, 255}, 2);
    expectColour(mean(scaled, 32, 2, 40, 18), {0, 0, 0, 255}, 1);
    // A bitmap whose pixels do not match its size is handed back as it is.
    Bitmap inconsistent(100, 100);
    // 10 bytes where 100x100 pixels need 40,000. Scaling would read far past the end, so the
    // bitmap must come back unscaled.
    inconsistent.rgba.resize(10);
    EXPECT_EQ(PhotoLoader::downscaled(inconsistent, 10).rgba.size(), 10u);
}

TEST_F(PhotoLoaderTest, JPEGDataIsTheUprightThumbnailAtTheQualityAsked) {
    const auto file = orientedJPEG(6);
    const auto bytes = PhotoLoader::jpegData(file, 40, 0.7);
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->size(), 3u);
    EXPECT_EQ(bytesOf(*bytes).substr(0, 3), "\xFF\xD8\xFF");
    const auto written = write("data.jpg", bytesOf(*bytes));
    // Upright the picture is 40x80, and the limit of 40 halves it to 20x40. Reading the written
    // file back also shows that no orientation tag was carried over, for that would turn the
    // picture a second time.
    EXPECT_EQ(PhotoLoader::pixelSize(written), (PixelSize{20, 40}));
    const auto still = PhotoLoader::thumbnail(written, 1000);
    ASSERT_TRUE(still);
    // The stored top half is on the right after the turn. Only the outer five columns on each side
    // are compared, away from the border at column 10.
    EXPECT_TRUE(isRed(mean(*still, 15, 0, 20, 40)));
    EXPECT_TRUE(isBlue(mean(*still, 0, 0, 5, 40)));

    // Noise makes the quality visible in the size: a flat picture would come out small at any
    // setting.
    const auto noisy = write("noise.png", bytesOf(kestrune::ImageFile::encodePNG(noise(128, 128))));
    const auto low = PhotoLoader::jpegData(noisy, 128, 0.1);
    const auto high = PhotoLoader::jpegData(noisy, 128, 0.95);
    const auto beyond = PhotoLoader::jpegData(noisy, 128, 7.0);  // clamped to 1
    ASSERT_TRUE(low && high && beyond);
    EXPECT_LT(low->size() * 2, high->size());
    EXPECT_GE(beyond->size(), high->size());
    // NaN has no place in the range and cannot be clamped to an end of it, so there is no data at
    // all.
    EXPECT_FALSE(PhotoLoader::jpegData(noisy, 128, std::nan("")));
}

TEST_F(PhotoLoaderTest, AReadFollowsTheFileAsItIsNow) {
    // The same name, rewritten with another picture: nothing is served from an earlier read.
    const auto file = fixtures->folder() / "changing.png";
    std::ofstream(file, std::ios::binary) << bytesOf(kestrune::ImageFile::encodePNG(redOverBlue(30, 20)));
    // This read and the thumbnail after it come before the rewrite on purpose: libvips keeps
    // recent operations in a cache by file name, and these would be the stale results served
    // later.
    ASSERT_EQ(PhotoLoader::pixelSize(file), (PixelSize{30, 20}));
    ASSERT_TRUE(PhotoLoader::thumbnail(file, 100));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytesOf(kestrune::ImageFile::encodePNG(redOverBlue(12, 24)));
    // The second picture differs in both sides, so a leftover from the first cannot pass for it.
    EXPECT_EQ(PhotoLoader::pixelSize(file), (PixelSize{12, 24}));
    const auto still = PhotoLoader::thumbnail(file, 100);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 12);
    EXPECT_EQ(still->height, 24);
}
