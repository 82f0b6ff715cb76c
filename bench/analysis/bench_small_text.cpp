// Small type read by Tesseract: frames of words drawn with Cairo (DejaVu Sans, black on a light grey, in the
// middle of a 1080x1920 portrait frame) at font sizes from 8 to 32 pixels, read as they stand and with small
// type scaled up first. Prints, per size, the drawn words' median height, the words read correctly out of
// those drawn both ways, and the milliseconds per frame; then the time of a frame without text.
//
// Then captions over photos: three sentences in white with a dark outline (DejaVu Sans Bold) drawn over the
// photos of Debian's python3-skimage, each scaled to cover a 1080x1920 frame, at font sizes from 12 to 32
// pixels; per size, the words read right out of those drawn and the words read that were not drawn, by the
// reading of small type alone and by the reading that also prepares the picture, and the milliseconds per
// frame of each.
//
// Usage: bench_small_text [skimage data folder]
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "KestruneCore/analysis/PreparedTextReading.h"
#include "KestruneCore/analysis/SmallTextReading.h"
#include "KestruneCore/analysis/TesseractTextEngine.h"
#include "KestruneCore/media/PhotoLoader.h"

using namespace kestrune;

namespace {

const std::vector<std::string> lines = {
    "quiet harbour lights follow the evening tide", "seven market stalls sell bread and ripe plums",
    "please keep the north gate closed at night",   "fresh coffee served daily from nine until four",
    "the museum opens again on monday morning",     "mind the step when leaving the platform"};

/// The opaque picture of a Cairo image surface.
Bitmap bitmapOf(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    Bitmap out(w, h);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
            std::uint8_t* q = out.pixel(x, y);
            q[0] = (p >> 16) & 0xff;
            q[1] = (p >> 8) & 0xff;
            q[2] = p & 0xff;
            q[3] = 255;
        }
    return out;
}

Bitmap frame(double size, bool withText, double& wordHeight) {
    const int w = 1080, h = 1920;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.9);
    cairo_paint(cr);
    std::vector<double> heights;
    if (withText) {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        double y = h / 2.0 - lines.size() * size * 0.9;
        for (const auto& line : lines) {
            cairo_move_to(cr, 60, y);
            cairo_show_text(cr, line.c_str());
            std::size_t start = 0;
            while (start < line.size()) {
                const std::size_t end = std::min(line.find(' ', start), line.size());
                cairo_text_extents_t e;
                cairo_text_extents(cr, line.substr(start, end - start).c_str(), &e);
                heights.push_back(e.height);
                start = end + 1;
            }
            y += size * 1.8;
        }
    }
    const Bitmap out = bitmapOf(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    wordHeight = heights.empty() ? 0 : heights[heights.size() / 2];
    return out;
}

const std::vector<std::string> captions = {"we walked along the river before the storm came",
                                           "this little shop makes the best soup in town",
                                           "never forget to check your brakes every spring"};
const char* const photos[] = {"astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png"};

/// `photo` scaled to cover a 1080x1920 frame, with the captions drawn over it at `size` pixels: white with a
/// dark outline, centred, one in the upper part, one in the middle and one in the lower part (none when
/// `size` is 0).
Bitmap captioned(const Bitmap& photo, double size) {
    const int w = 1080, h = 1920;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    {
        const int stride = cairo_image_surface_get_stride(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const double scale = std::max(double(w) / photo.width, double(h) / photo.height);
        const double ox = (photo.width * scale - w) / 2, oy = (photo.height * scale - h) / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = std::min(photo.width - 1, int((x + ox) / scale));
                const int sy = std::min(photo.height - 1, int((y + oy) / scale));
                const std::uint8_t* p = photo.pixel(sx, sy);
                reinterpret_cast<std::uint32_t*>(data + y * stride)[x] =
                    0xff000000u | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            }
        cairo_surface_mark_dirty(surface);
    }
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double tops[] = {0.28, 0.5, 0.74};
    for (std::size_t i = 0; size > 0 && i < captions.size(); ++i) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, captions[i].c_str(), &e);
        cairo_move_to(cr, (w - e.width) / 2 - e.x_bearing, h * tops[i]);
        cairo_text_path(cr, captions[i].c_str());
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        cairo_set_line_width(cr, std::max(2.0, size / 6));
        cairo_stroke_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
    }
    const Bitmap out = bitmapOf(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

/// The words of a reading, lower case, letters only.
std::multiset<std::string> readWords(const std::vector<TextEngine::Line>& found) {
    std::multiset<std::string> read;
    for (const auto& line : found) {
        if (!line.reading) continue;
        std::string word;
        for (const auto& g : line.reading->glyphs) {
            if (!g.box) {
                if (!word.empty()) read.insert(word);
                word.clear();
            } else {
                for (char c : g.text)
                    if (std::isalpha(static_cast<unsigned char>(c)))
                        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        if (!word.empty()) read.insert(word);
    }
    return read;
}

/// The words of `drawn` that the reading holds (each counted once per drawing), and the words read that
/// were not drawn.
std::pair<int, int> rightAndWrong(const std::vector<TextEngine::Line>& found, const std::vector<std::string>& drawn) {
    std::multiset<std::string> read = readWords(found);
    int right = 0;
    for (const auto& line : drawn) {
        std::size_t start = 0;
        while (start < line.size()) {
            const std::size_t end = std::min(line.find(' ', start), line.size());
            const auto it = read.find(line.substr(start, end - start));
            if (it != read.end()) {
                ++right;
                read.erase(it);
            }
            start = end + 1;
        }
    }
    return {right, static_cast<int>(read.size())};
}

/// The drawn words that the reading holds, each counted once per drawing.
int wordsRead(const std::vector<TextEngine::Line>& found) { return rightAndWrong(found, lines).first; }

}  // namespace

void captionsOverPhotos(TesseractTextEngine& engine, const std::filesystem::path& data) {
    int drawn = 0;
    for (const auto& line : captions) drawn += static_cast<int>(std::count(line.begin(), line.end(), ' ')) + 1;
    std::vector<Bitmap> pictures;
    for (const char* name : photos)
        if (auto p = PhotoLoader::thumbnail(data / name, 4096)) pictures.push_back(std::move(*p));
    if (pictures.empty()) {
        std::printf("captions over photos: no photos in %s\n", data.c_str());
        return;
    }
    drawn *= static_cast<int>(pictures.size());
    std::printf("captions over %zu photos, %d words per size\n", pictures.size(), drawn);
    std::printf("font px   small type alone: right  not drawn    ms   prepared too: right  not drawn    ms\n");
    int totalBefore = 0, totalAfter = 0, wrongBefore = 0, wrongAfter = 0;
    for (double size : {12.0, 16.0, 20.0, 24.0, 32.0}) {
        int right[2] = {0, 0}, wrong[2] = {0, 0};
        double ms[2] = {0, 0};
        for (const Bitmap& photo : pictures) {
            const Bitmap picture = captioned(photo, size);
            for (int way = 0; way < 2; ++way) {
                const auto t0 = std::chrono::steady_clock::now();
                const auto found =
                    way == 0 ? SmallTextReading::lines(engine, picture) : PreparedTextReading::lines(engine, picture);
                ms[way] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                const auto [r, w] = rightAndWrong(found, captions);
                right[way] += r;
                wrong[way] += w;
            }
        }
        totalBefore += right[0];
        totalAfter += right[1];
        wrongBefore += wrong[0];
        wrongAfter += wrong[1];
        std::printf("%7.0f %24d %10d %5.0f %20d %10d %5.0f\n", size, right[0], wrong[0], ms[0] / pictures.size(),
                    right[1], wrong[1], ms[1] / pictures.size());
    }
    std::printf("captions, all sizes: %d of %d words read right by small type alone (%d not drawn), %d with the "
                "picture prepared (%d not drawn)\n",
                totalBefore, drawn * 5, wrongBefore, totalAfter, wrongAfter);
    for (const Bitmap& photo : pictures) {
        const Bitmap picture = captioned(photo, 0);
        const auto t0 = std::chrono::steady_clock::now();
        const auto a = rightAndWrong(SmallTextReading::lines(engine, picture), {}).second;
        const auto t1 = std::chrono::steady_clock::now();
        const auto b = rightAndWrong(PreparedTextReading::lines(engine, picture), {}).second;
        const auto t2 = std::chrono::steady_clock::now();
        std::printf("photo without captions: %d words by small type alone (%.0f ms), %d prepared too (%.0f ms)\n", a,
                    std::chrono::duration<double, std::milli>(t1 - t0).count(), b,
                    std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
}

int main(int argc, char** argv) {
    TesseractTextEngine engine;
    int drawn = 0;
    for (const auto& line : lines) drawn += static_cast<int>(std::count(line.begin(), line.end(), ' ')) + 1;
    std::printf("font px  word px  read px  read as it stands   ms   scaled up when small   ms\n");
    int totalOnce = 0, totalScaled = 0;
    for (double size : {6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 14.0, 16.0, 20.0, 24.0, 32.0}) {
        double height = 0;
        const Bitmap picture = frame(size, true, height);
        const auto t0 = std::chrono::steady_clock::now();
        const auto first = engine.lines(picture);
        const int a = wordsRead(first);
        const double readHeight = SmallTextReading::medianHeight(first).value_or(0);
        const auto t1 = std::chrono::steady_clock::now();
        const int b = wordsRead(SmallTextReading::lines(engine, picture));
        const auto t2 = std::chrono::steady_clock::now();
        totalOnce += a;
        totalScaled += b;
        std::printf("%7.0f %8.1f %8.0f %9d / %d %9.0f %12d / %d %9.0f\n", size, height, readHeight, a, drawn,
                    std::chrono::duration<double, std::milli>(t1 - t0).count(), b, drawn,
                    std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("all sizes: %d words read as they stand, %d scaled up when small (of %d)\n", totalOnce,
                totalScaled, drawn * 12);
    double none = 0;
    const Bitmap blank = frame(0, false, none);
    for (const bool scaledUp : {false, true}) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) scaledUp ? SmallTextReading::lines(engine, blank) : engine.lines(blank);
        std::printf(
            "frame without text, %s: %.0f ms\n", scaledUp ? "scaled up when small" : "as it stands",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 3);
    }
    captionsOverPhotos(engine, argc > 1 ? argv[1] : "/usr/lib/python3/dist-packages/skimage/data");
    return 0;
}
