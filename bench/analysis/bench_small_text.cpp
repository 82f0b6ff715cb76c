// Small type read by Tesseract: frames of words drawn with Cairo (DejaVu Sans, black on a light grey, in the
// middle of a 1080x1920 portrait frame) at font sizes from 8 to 32 pixels, read as they stand and with small
// type scaled up first. Prints, per size, the drawn words' median height, the words read correctly out of
// those drawn both ways, and the milliseconds per frame; then the time of a frame without text.
//
// Usage: bench_small_text
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "KestruneCore/analysis/SmallTextReading.h"
#include "KestruneCore/analysis/TesseractTextEngine.h"

using namespace kestrune;

namespace {

const std::vector<std::string> lines = {
    "quiet harbour lights follow the evening tide", "seven market stalls sell bread and ripe plums",
    "please keep the north gate closed at night",   "fresh coffee served daily from nine until four",
    "the museum opens again on monday morning",     "mind the step when leaving the platform"};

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
    cairo_surface_flush(surface);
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
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    wordHeight = heights.empty() ? 0 : heights[heights.size() / 2];
    return out;
}

/// The drawn words that the reading holds, each counted once per drawing.
int wordsRead(const std::vector<TextEngine::Line>& found) {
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
    int count = 0;
    for (const auto& line : lines) {
        std::size_t start = 0;
        while (start < line.size()) {
            const std::size_t end = std::min(line.find(' ', start), line.size());
            const auto it = read.find(line.substr(start, end - start));
            if (it != read.end()) {
                ++count;
                read.erase(it);
            }
            start = end + 1;
        }
    }
    return count;
}

}  // namespace

int main() {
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
    return 0;
}
