// One 1080x1920 frame carrying a full-frame graphic, piece by piece: the graphic's read from the frame
// cache (as a new bitmap, and into a buffer given back after use), and its drawing over a decoded 4:2:0 picture through RGBA (PlainFrame::layOver after a copy) and
// straight in the planes (PlainFrame::blendOver). Prints the median and the best of many rounds, wall
// time and the processor time of the whole process (the drawing in the planes uses helper threads).
//
// The cache read is of the pictures as this build's FrameCache::storeBitmap writes them.
//
// Usage: bench_graphic_frames [--rounds N] [--only read|rgba|planes|searched] [cache folder]
//   With a cache folder (for example the "zf-frames/1080x1920" folder that bench_graphics leaves), its
//   pictures are the graphics, in turn; without one, a picture drawn here like the page of bench_graphics
//   (a half-transparent band with a title and a bar in it, a counter at the top right).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KestruneCore/graphics/FrameCache.h"
#include "KestruneCore/media/PixelBuffers.h"
#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/render/PlainFrame.h"

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

constexpr int width = 1080, height = 1920;

double processSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Text-like strokes: runs of opaque pixels with soft edges.
void strokes(Bitmap& g, int x0, int y0, int w, int h, std::mt19937& random) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w;) {
            const int gap = static_cast<int>(random() % 20), run = 3 + static_cast<int>(random() % 12);
            x += gap;
            for (int k = 0; k < run && x < x0 + w; ++k, ++x) {
                std::uint8_t* p = g.pixel(x, y);
                p[0] = p[1] = p[2] = 255;
                p[3] = static_cast<std::uint8_t>(k == 0 || k == run - 1 ? 96 : 255);
            }
        }
}

Bitmap drawnGraphic() {
    std::mt19937 random(1);
    Bitmap g(width, height);
    for (int y = 1300; y < 1700; ++y)
        for (int x = 0; x < width; ++x) g.pixel(x, y)[3] = 115;  // black at 45 %
    strokes(g, 80, 1360, 860, 130, random);                        // the title
    for (int y = 1560; y < 1584; ++y)
        for (int x = 80; x < 620; ++x) {
            std::uint8_t* p = g.pixel(x, y);
            p[0] = 255, p[1] = 204, p[2] = 0, p[3] = 255;  // the bar, partly filled
        }
    strokes(g, 560, 120, 440, 170, random);  // the counter
    return g;
}

std::vector<std::uint8_t> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Figure {
    double medianMs, bestMs, cpuMs;
};

Figure measure(int rounds, const std::function<void(int)>& once) {
    std::vector<double> ms;
    once(0);  // warms the tables, threads and buffers
    const double cpuStart = processSeconds();
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        once(i);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double cpu = (processSeconds() - cpuStart) * 1000 / rounds;
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), cpu};
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    std::string only;  // one of the figures alone (for perf)
    fs::path folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            folder = a;
    }
    std::vector<std::vector<std::uint8_t>> files;
    if (!folder.empty())
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".kvf") continue;
            files.push_back(readFile(entry.path()));
            if (files.size() >= 60) break;
        }
    std::vector<Bitmap> graphics;
    for (const auto& f : files)
        if (auto b = decodeBitmapFile(f.data(), f.size()); b && b->width == width && b->height == height)
            graphics.push_back(std::move(*b));
    if (graphics.empty()) {
        if (!folder.empty()) std::fprintf(stderr, "no %dx%d pictures in %s: drawing one\n", width, height, folder.c_str());
        graphics.push_back(drawnGraphic());
    }
    // The files as this build writes them (the folder's may be of an earlier form).
    files.clear();
    for (const Bitmap& g : graphics) files.push_back(encodeBitmapFile(g));
    std::printf("%zu graphic%s of %dx%d, %d rounds\n", graphics.size(), graphics.size() > 1 ? "s" : "", width, height,
                rounds);

    // A decoded picture: noise, as decoders hand it over (nobody writes it).
    const std::shared_ptr<YuvFrame> decoded = YuvFrame::allocate(width, height);
    {
        std::mt19937 random(2);
        const Yuv420Planes p = decoded->planes();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                p.y[y * p.yStride + x] = static_cast<std::uint8_t>(16 + random() % 220);
                if (x % 2 == 0 && y % 2 == 0) {
                    p.u[y / 2 * p.uStride + x / 2] = static_cast<std::uint8_t>(16 + random() % 225);
                    p.v[y / 2 * p.vStride + x / 2] = static_cast<std::uint8_t>(16 + random() % 225);
                }
            }
    }
    const std::shared_ptr<YuvFrame> drawn = YuvFrame::allocate(width, height);
    const auto layers = [&](int i) {
        return std::vector<PlainFrame::Layer>{{&graphics[static_cast<std::size_t>(i) % graphics.size()], 0, 0, 1}};
    };

    const auto print = [](const char* what, const Figure& f) {
        std::printf("%-44s median %6.2f ms, best %6.2f ms, processor %6.2f ms\n", what, f.medianMs, f.bestMs, f.cpuMs);
    };
    std::size_t fileBytes = 0;
    for (const auto& f : files) fileBytes += f.size();
    std::printf("cache files: %.0f KB each on average\n", static_cast<double>(fileBytes) / files.size() / 1024);
    const auto wanted = [&](const char* what) { return only.empty() || only == what; };
    if (wanted("read"))
    print("cache read (decodeBitmapFile)", measure(rounds, [&](int i) {
              const auto& f = files[static_cast<std::size_t>(i) % files.size()];
              const auto b = decodeBitmapFile(f.data(), f.size());
              if (!b) std::abort();
          }));
    if (wanted("read"))
    print("cache read, buffer given back after use", measure(rounds, [&](int i) {
              const auto& f = files[static_cast<std::size_t>(i) % files.size()];
              auto b = decodeBitmapFile(f.data(), f.size());
              if (!b) std::abort();
              PixelBuffers::giveBack(std::move(*b));  // with its spans, as the renderer does after drawing it
          }));
    if (wanted("read"))
    print("cache read, buffer given back without spans", measure(rounds, [&](int i) {
              const auto& f = files[static_cast<std::size_t>(i) % files.size()];
              auto b = decodeBitmapFile(f.data(), f.size());
              if (!b) std::abort();
              PixelBuffers::giveBack(std::move(b->rgba));
          }));
    if (wanted("rgba"))
    print("drawn through RGBA (copy, layOver)", measure(rounds, [&](int i) {
              drawn->copyFrom(*decoded);
              PlainFrame::layOver(*drawn, layers(i));
          }));
    if (wanted("planes"))
    print("drawn in the planes (blendOver with the copy)",
          measure(rounds, [&](int i) { PlainFrame::blendOver(*drawn, layers(i), decoded.get()); }));
    if (wanted("planes"))
        print("drawn in place (blendOver)", measure(rounds, [&](int i) {
                  drawn->copyFrom(*decoded);
                  PlainFrame::blendOver(*drawn, layers(i));
              }));
    if (wanted("searched")) {
        // The graphics as drawn pictures, which do not say where their pixels lie: each row searched.
        std::vector<Bitmap> unknown = graphics;
        for (Bitmap& g : unknown) g.rowSpans.clear();
        const auto searched = [&](int i) {
            return std::vector<PlainFrame::Layer>{{&unknown[static_cast<std::size_t>(i) % unknown.size()], 0, 0, 1}};
        };
        print("drawn in the planes, rows searched",
              measure(rounds, [&](int i) { PlainFrame::blendOver(*drawn, searched(i), decoded.get()); }));
        print("drawn in place, rows searched", measure(rounds, [&](int i) {
                  drawn->copyFrom(*decoded);
                  PlainFrame::blendOver(*drawn, searched(i));
              }));
    }
    return 0;
}
