#pragma once

// Helpers shared by the renderer's tests: small generated clips and pictures in a project folder, pixel
// checks and movie probes.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/ImageFile.h"
#include "tests/support/core/MediaFixtures.h"

namespace kestrune::testing {

namespace fs = std::filesystem;

using RGB = std::array<int, 3>;

/// The pixel at (x, y) of a bitmap, top-left origin.
inline RGB at(const Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.pixel(x, y);
    return {p[0], p[1], p[2]};
}

inline ::testing::AssertionResult near(const RGB& got, const RGB& want, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > tolerance)
            return ::testing::AssertionFailure() << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") is not within "
                                                 << tolerance << " of (" << want[0] << ", " << want[1] << ", " << want[2]
                                                 << ")";
    return ::testing::AssertionSuccess();
}

/// Every pixel of the rectangle [x0, x1) × [y0, y1) near `want`.
inline ::testing::AssertionResult allNear(const Bitmap& b, int x0, int y0, int x1, int y1, const RGB& want,
                                          int tolerance) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (auto r = near(at(b, x, y), want, tolerance); !r) return r << " at " << x << ", " << y;
    return ::testing::AssertionSuccess();
}

/// Every decoded picture of a movie of `fps` frames a second, its first `count`, in order.
inline std::vector<Bitmap> allFrames(const fs::path& movie, int count, int fps) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) times.push_back(i / static_cast<double>(fps));
    FrameGenerator generator(movie);
    std::vector<Bitmap> out;
    for (auto& image : generator.images(times)) out.push_back(std::move(image.bitmap));
    return out;
}

/// Two decoded frames of two encodes of the same pictures, the same but for the encoder's own noise.
/// The libx264 here sometimes reads memory it never wrote: when that memory held other bytes, a block or
/// two come out a few codes apart, and frames predicted from them after. Any fault in what was drawn
/// (another time, scale or picture) moves far more pixels, or moves them further.
inline ::testing::AssertionResult sameUpToEncoder(const Bitmap& a, const Bitmap& b) {
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure() << a.width << "x" << a.height << " against " << b.width << "x" << b.height;
    if (a.rgba == b.rgba) return ::testing::AssertionSuccess();
    int largest = 0;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        int most = 0;
        for (std::size_t c = 0; c < 4; ++c) most = std::max(most, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
        largest = std::max(largest, most);
        moved += most > 0;
    }
    const std::size_t pixels = a.rgba.size() / 4;
    if (largest <= 8 && moved * 10 <= pixels) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << moved << " of " << pixels << " pixels differ, by up to " << largest;
}

/// A picture file of one colour.
inline fs::path solidPNG(const fs::path& file, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bitmap picture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = picture.pixel(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    ImageFile::writePNG(picture, file);
    return file;
}

/// 320x180, 10 fps, 3 s of H.264: the left third red, the middle green, the right third blue.
inline fs::path thirdsClip(MediaFixtures& fx) {
    return fx.make("thirds.mp4", {"-f", "lavfi", "-i",
                                  "color=c=black:s=320x180:r=10:d=3,format=rgb24,"
                                  "geq=r='if(lt(X,W/3),255,0)':g='if(between(X,W/3,2*W/3),255,0)':"
                                  "b='if(gt(X,2*W/3),255,0)'",
                                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

/// A clip of `seconds` of one colour at `fps` with a sine of `hz` at 0.25 on both channels, 48 kHz AAC.
inline fs::path toneClip(MediaFixtures& fx, const std::string& name, const std::string& colour, int hz, int fps,
                         double seconds) {
    const std::string d = std::to_string(seconds);
    return fx.make(name, {"-f", "lavfi", "-i", "color=c=" + colour + ":s=160x90:r=" + std::to_string(fps) + ":d=" + d,
                          "-f", "lavfi", "-i", "aevalsrc=0.25*sin(" + std::to_string(hz) + "*2*PI*t):s=48000:d=" + d,
                          "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-shortest"});
}

/// The output of a shell command.
inline std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

/// ffprobe's streams of a movie, frames counted.
inline nlohmann::json probeStreams(const fs::path& movie) {
    const std::string out =
        run("ffprobe -v error -count_frames -show_streams -of json '" + movie.string() + "' 2>/dev/null");
    const auto json = nlohmann::json::parse(out, nullptr, false);
    if (json.is_discarded() || !json.contains("streams")) return nlohmann::json::array();
    return json["streams"];
}

inline nlohmann::json streamOf(const nlohmann::json& streams, const std::string& type) {
    for (const auto& s : streams)
        if (s.value("codec_type", "") == type) return s;
    return nullptr;
}

}  // namespace kestrune::testing
