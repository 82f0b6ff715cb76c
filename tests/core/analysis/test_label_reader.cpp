#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/LabelReader.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/analysis/TesseractTextEngine.h"

namespace kestrune {
namespace {

struct DrawnWord {
    std::string text;
    double left, top, right, bottom;  // ink box in pixels
};

/// Black words in a bold sans font (large unless `size` says otherwise) on white, one line of words per entry
/// of `lines`.
Bitmap drawText(int width, int height, const std::vector<std::vector<std::string>>& lines,
                std::vector<DrawnWord>* drawn, double size = 48) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    const double scale = size / 48;
    double baseline = 90 * scale;
    for (const auto& line : lines) {
        double x = 40 * scale;
        for (const std::string& word : line) {
            cairo_text_extents_t e;
            cairo_text_extents(cr, word.c_str(), &e);
            cairo_move_to(cr, x, baseline);
            cairo_show_text(cr, word.c_str());
            if (drawn)
                drawn->push_back({word, x + e.x_bearing, baseline + e.y_bearing, x + e.x_bearing + e.width,
                                  baseline + e.y_bearing + e.height});
            x += e.x_advance + 28 * scale;
        }
        baseline += 90 * scale;
    }
    cairo_surface_flush(surface);
    Bitmap out(width, height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;  // opaque ARGB
            std::uint8_t* q = out.pixel(x, y);
            q[0] = (*p >> 16) & 0xff;
            q[1] = (*p >> 8) & 0xff;
            q[2] = *p & 0xff;
            q[3] = 255;
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

Bitmap boxBlurred(const Bitmap& in, int radius) {
    Bitmap out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0, n = 0;
                for (int dy = -radius; dy <= radius; ++dy)
                    for (int dx = -radius; dx <= radius; ++dx) {
                        const int sx = std::clamp(x + dx, 0, in.width - 1), sy = std::clamp(y + dy, 0, in.height - 1);
                        sum += in.pixel(sx, sy)[c];
                        ++n;
                    }
                out.pixel(x, y)[c] = static_cast<std::uint8_t>(sum / n);
            }
    return out;
}

TesseractTextEngine& engine() {
    static TesseractTextEngine shared;
    return shared;
}

const std::vector<std::vector<std::string>> sign = {{"KESTREL", "HARBOUR"}, {"OPEN", "DAILY", "42"}};

void expectReadsSign(const LabelFrame& frame, const std::vector<DrawnWord>& drawn) {
    std::map<std::string, const OCRWord*> read;
    for (const OCRWord& w : frame.words) read[w.w] = &w;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const DrawnWord& d = drawn[i];
        ASSERT_TRUE(read.count(d.text)) << "missing word " << d.text;
        const OCRWord& w = *read[d.text];
        EXPECT_EQ(w.line, i < 2 ? 0 : 1) << d.text;
        EXPECT_GT(w.conf, 0.5f) << d.text;
        EXPECT_LE(w.conf, 1.0f);
        constexpr double slack = 6;
        EXPECT_NEAR(w.tl[0], d.left, slack) << d.text;
        EXPECT_NEAR(w.tl[1], d.top, slack) << d.text;
        EXPECT_NEAR(w.br[0], d.right, slack) << d.text;
        EXPECT_NEAR(w.br[1], d.bottom, slack) << d.text;
        EXPECT_EQ(w.tr, (std::vector<double>{w.br[0], w.tl[1]}));
        EXPECT_EQ(w.bl, (std::vector<double>{w.tl[0], w.br[1]}));
    }
}

TEST(LabelReader, ReadsUprightTextWithLinesAndCorners) {
    std::vector<DrawnWord> drawn;
    const Bitmap picture = drawText(720, 260, sign, &drawn);
    const LabelFrame frame = LabelReader::recognize(engine(), picture, 0, 1.23456, 87.6);
    EXPECT_EQ(frame.t, 1.235);
    EXPECT_EQ(frame.sharpness, 88);
    EXPECT_EQ(frame.width, 720);
    EXPECT_EQ(frame.height, 260);
    EXPECT_EQ(frame.words.size(), 5u);
    expectReadsSign(frame, drawn);
}

TEST(LabelReader, ScalesSmallTypeUpAndKeepsFrameCoordinates) {
    // Words about 6 pixels high: Tesseract's segmentation alone reads next to none of them.
    const std::vector<std::vector<std::string>> small = {{"quiet", "harbour", "lights", "follow"},
                                                         {"seven", "market", "stalls", "sell"},
                                                         {"please", "keep", "north", "gate"}};
    std::vector<DrawnWord> drawn;
    const Bitmap picture = drawText(360, 110, small, &drawn, 7);
    const auto matched = [&](const std::vector<OCRWord>& words, bool checkBoxes) {
        std::size_t count = 0;
        for (const DrawnWord& d : drawn)
            for (const OCRWord& w : words)
                if (w.w == d.text) {
                    ++count;
                    if (checkBoxes) {
                        EXPECT_NEAR(w.tl[0], d.left, 3) << d.text;
                        EXPECT_NEAR(w.tl[1], d.top, 3) << d.text;
                        EXPECT_NEAR(w.br[0], d.right, 3) << d.text;
                        EXPECT_NEAR(w.br[1], d.bottom, 3) << d.text;
                    }
                    break;
                }
        return count;
    };
    const std::size_t before = matched(LabelReader::words(engine().lines(picture), 360, 110), false);
    const LabelFrame frame = LabelReader::recognize(engine(), picture, 0, 0, 0);
    const std::size_t after = matched(frame.words, true);
    EXPECT_LT(before, drawn.size() / 2);
    EXPECT_GE(after, drawn.size() * 3 / 4) << "before: " << before;
    EXPECT_EQ(frame.width, 360);
}

TEST(LabelReader, ReadsTurnedTextInTheUprightFrame) {
    std::vector<DrawnWord> drawn;
    const Bitmap upright = drawText(720, 260, sign, &drawn);
    // Stored a quarter counter-clockwise: read with rotation 90 (and its equivalent -270).
    const Bitmap lying = turnedUpright(upright, 270);
    ASSERT_EQ(lying.width, 260);
    for (int rotation : {90, -270}) {
        const LabelFrame frame = LabelReader::read(engine(), lying, rotation, 0, 0);
        EXPECT_EQ(frame.width, 720);
        EXPECT_EQ(frame.height, 260);
        expectReadsSign(frame, drawn);
    }
}

TEST(LabelReader, BlankOrEmptyPictureHasNoWords) {
    const LabelFrame blank = LabelReader::recognize(engine(), drawText(400, 200, {}, nullptr), 0, 0, 0);
    EXPECT_TRUE(blank.words.empty());
    const LabelFrame empty = LabelReader::recognize(engine(), Bitmap(), 90, 2, 0);
    EXPECT_TRUE(empty.words.empty());
    EXPECT_EQ(empty.width, 0);
}

class FailingEngine : public TextEngine {
public:
    std::vector<Line> lines(const Bitmap&) override { throw TextEngineError("broken"); }
};

TEST(LabelReader, FailedRecognitionGivesNoWords) {
    FailingEngine failing;
    const LabelFrame frame = LabelReader::recognize(failing, Bitmap(30, 10), 90, 0, 0);
    EXPECT_TRUE(frame.words.empty());
    EXPECT_EQ(frame.width, 10);
    EXPECT_EQ(frame.height, 30);
}

TextEngine::Line lineOf(const std::string& text, int left, int top, float confidence, const std::string& boxless = "") {
    TextEngine::Reading reading;
    reading.confidence = confidence;
    int x = left;
    for (char c : text) {
        TextEngine::Glyph g{std::string(1, c), std::nullopt};
        if (c != ' ' && boxless.find(c) == std::string::npos) g.box = TextEngine::Box{x, top, x + 10, top + 20};
        reading.glyphs.push_back(g);
        x += 10;
    }
    return TextEngine::Line{reading};
}

TEST(LabelReader, SplitsLinesIntoWords) {
    const std::vector<TextEngine::Line> lines = {
        lineOf("\"Hello, world!\"", 0, 0, 0.9f),
        TextEngine::Line{},                      // found but unread: still counts
        lineOf("...", 0, 40, 0.5f),              // punctuation only: no words, still counts
        lineOf("don't 50% e-mail", 0, 80, 0.7f),
        lineOf("ok xy", 995, 990, 0.6f, "xy"),   // xy has no box: dropped; ok clipped to the frame
    };
    const auto words = LabelReader::words(lines, 1000, 1000);
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& w : words) got.emplace_back(w.w, w.line);
    const std::vector<std::pair<std::string, std::int64_t>> want = {
        {"Hello", 0}, {"world", 0}, {"don't", 3}, {"50", 3}, {"e", 3}, {"mail", 3}, {"ok", 4}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(words[0].tl, (std::vector<double>{10, 0}));   // after the opening quote
    EXPECT_EQ(words[0].br, (std::vector<double>{60, 20}));  // five letters of 10 px
    EXPECT_FLOAT_EQ(words[0].conf, 0.9f);
    EXPECT_EQ(words[6].br, (std::vector<double>{1000, 1000}));
}

TEST(ImageOrientation, MapsRotationsAndTurnsPixels) {
    struct Case { std::int64_t degrees; ImageOrientation orientation; bool swaps; };
    for (const Case& c : {Case{0, ImageOrientation::up, false}, Case{90, ImageOrientation::right, true},
                          Case{180, ImageOrientation::down, false}, Case{270, ImageOrientation::left, true},
                          Case{-90, ImageOrientation::left, true}, Case{450, ImageOrientation::right, true},
                          Case{45, ImageOrientation::up, false}, Case{360, ImageOrientation::up, false}}) {
        EXPECT_EQ(LabelReader::orientation(c.degrees), c.orientation) << c.degrees;
        EXPECT_EQ(swapsSides(c.degrees), c.swaps) << c.degrees;
    }
    EXPECT_EQ(static_cast<int>(ImageOrientation::right), 6);
    // A 2 x 1 picture: red then green.
    Bitmap p(2, 1);
    p.pixel(0, 0)[0] = 255;
    p.pixel(1, 0)[1] = 255;
    const Bitmap right = turnedUpright(p, 90);  // clockwise: red on top
    ASSERT_EQ(right.width, 1);
    ASSERT_EQ(right.height, 2);
    EXPECT_EQ(right.pixel(0, 0)[0], 255);
    const Bitmap left = turnedUpright(p, 270);  // counter-clockwise: green on top
    EXPECT_EQ(left.pixel(0, 0)[1], 255);
    const Bitmap down = turnedUpright(p, 180);
    EXPECT_EQ(down.pixel(0, 0)[1], 255);
}

TEST(Sharpness, BlurredTextScoresLowerThanSharpText) {
    const Bitmap picture = drawText(640, 260, sign, nullptr);
    const double sharp = Frames::sharpness(picture);
    const double blurred = Frames::sharpness(boxBlurred(picture, 3));
    EXPECT_GT(sharp, 0);
    EXPECT_LT(blurred, sharp / 2);
    EXPECT_EQ(Frames::sharpness(drawText(640, 480, {}, nullptr)), 0);  // uniform
}

}  // namespace
}  // namespace kestrune
