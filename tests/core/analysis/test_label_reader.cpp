/*
 * Checks that text in pictures is read with the right words, lines and boxes. Most pictures are
 * drawn with Cairo: drawText notes each word's ink box while drawing, the picture is read through
 * LabelReader with one shared Tesseract engine, and the result is compared with those notes. Other
 * cases bypass recognition by building engine lines by hand, or by an engine that throws, to test
 * word splitting, the merging of several readings and error handling. The last two cover turning
 * pixels and the sharpness score, which need no engine.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/LabelReader.h"
#include "KestruneCore/analysis/PreparedTextReading.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/analysis/TesseractTextEngine.h"

namespace kestrune {
namespace {

struct DrawnWord {
    std::string text;
    double left, top, right, bottom;  // ink box in pixels
};

/// The picture of an opaque Cairo image surface.
Bitmap bitmapOf(cairo_surface_t* surface) {
    // Cairo may hold back drawing, so it must be flushed before the pixel memory is read directly.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    Bitmap out(width, height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Cairo stores colours multiplied by alpha. With alpha at its maximum they equal the
            // plain colours and can be copied without dividing.
            const auto p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];  // opaque ARGB
            std::uint8_t* q = out.pixel(x, y);
            q[0] = (p >> 16) & 0xff;
            q[1] = (p >> 8) & 0xff;
            q[2] = p & 0xff;
            q[3] = 255;
        }
    return out;
}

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
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinting would snap glyph shapes and advances to whole pixels. Without it the measured
    // extents follow the drawn ink closely, which matters most at the 6.5-pixel size.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    // The context keeps its own copy of the options, so they can be released here.
    cairo_font_options_destroy(options);
    // Margins, gaps and line spacing are laid out for size 48 and shrink with the type: at 6.5 the
    // first baseline is at 90 * 6.5 / 48, about 12.2.
    const double scale = size / 48;
    double baseline = 90 * scale;
    for (const auto& line : lines) {
        double x = 40 * scale;
        for (const std::string& word : line) {
            cairo_text_extents_t e;
            cairo_text_extents(cr, word.c_str(), &e);
            cairo_move_to(cr, x, baseline);
            cairo_show_text(cr, word.c_str());
            // The bearings lead from the pen position to the ink's top left corner; y_bearing is
            // negative for ink above the baseline. Callers that need no boxes pass null.
            if (drawn)
                drawn->push_back({word, x + e.x_bearing, baseline + e.y_bearing, x + e.x_bearing + e.width,
                                  baseline + e.y_bearing + e.height});
            // The advance, unlike the ink width, includes the space around the glyphs, so the next
            // word starts clear of this one.
            x += e.x_advance + 28 * scale;
        }
        baseline += 90 * scale;
    }
    // The pixels are copied out before the surface that owns them goes away.
    const Bitmap out = bitmapOf(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

// Replaces each channel by the mean of the square around the pixel, (2 * radius + 1) on a side: 49
// pixels for radius 3. It reads from `in` and writes to `out`, so blurred values never feed into
// later sums.
Bitmap boxBlurred(const Bitmap& in, int radius) {
    Bitmap out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0, n = 0;
                for (int dy = -radius; dy <= radius; ++dy)
                    for (int dx = -radius; dx <= radius; ++dx) {
                        // Past the border the nearest edge pixel is repeated, so the edges are not
                        // darkened and `n` is the same everywhere.
                        const int sx = std::clamp(x + dx, 0, in.width - 1), sy = std::clamp(y + dy, 0, in.height - 1);
                        sum += in.pixel(sx, sy)[c];
                        ++n;
                    }
                out.pixel(x, y)[c] = static_cast<std::uint8_t>(sum / n);
            }
    return out;
}

/// A photo of Debian's python3-skimage scaled to cover `width` x `height`, with `lines` drawn over it as
/// captions are: white in a bold sans font inside a dark outline, centred, one below the other.
Bitmap captionedPhoto(const std::string& photo, int width, int height, const std::vector<std::string>& lines,
                      double size) {
    const std::string file = "/usr/lib/python3/dist-packages/skimage/data/" + photo;
    cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(picture);
        return {};
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // The larger ratio makes the photo cover the frame, and what sticks out on the right or below
    // is cut off. For a 512 x 512 photo in 540 x 960 it is 960 / 512 = 1.875, so the photo becomes
    // 960 wide and 420 columns are lost.
    const double scale = std::max(double(width) / cairo_image_surface_get_width(picture),
                                  double(height) / cairo_image_surface_get_height(picture));
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    // Ends the scaling here, so that the type size and positions below are in frame pixels.
    cairo_restore(cr);
    cairo_surface_destroy(picture);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Centres the baselines on the frame's height. Two lines at size 20 in a frame 960 high give
    // (960 - 50) / 2 = 455 and then 505.
    double baseline = (height - (lines.size() - 1) * size * 2.5) / 2;
    for (const std::string& line : lines) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, line.c_str(), &e);
        // Subtracting the bearing centres the ink itself rather than the pen position.
        cairo_move_to(cr, (width - e.width) / 2 - e.x_bearing, baseline);
        cairo_text_path(cr, line.c_str());
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        // The stroke straddles the glyph edge and the white fill then covers its inner half, so
        // the visible outline is half this width: about 1.7 pixels at size 20.
        cairo_set_line_width(cr, std::max(2.0, size / 6));
        // Keeps the path, which the fill below needs; a plain stroke would clear it.
        cairo_stroke_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        baseline += size * 2.5;
    }
    const Bitmap out = bitmapOf(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

// Created on the first call and reused by every test that reads real pictures.
TesseractTextEngine& engine() {
    static TesseractTextEngine shared;
    return shared;
}

// The first line has two words; expectReadsSign relies on that to tell the lines apart. No word
// occurs twice, since it also looks words up by their text.
const std::vector<std::vector<std::string>> sign = {{"KESTREL", "HARBOUR"}, {"OPEN", "DAILY", "42"}};

// Looks for each drawn word among the read ones, in any order, and checks its line, confidence and
// corners. Extra words in the frame are not noticed here, so a caller that cares must check the
// count.
void expectReadsSign(const LabelFrame& frame, const std::vector<DrawnWord>& drawn) {
    std::map<std::string, const OCRWord*> read;
    // The map points into frame.words, so the frame must stay unchanged while it is used.
    for (const OCRWord& w : frame.words) read[w.w] = &w;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const DrawnWord& d = drawn[i];
        // Leaves this helper at the first missing word, before the lookup below could give a null
        // pointer. The calling test carries on.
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
        // The other two corners must follow from the top left and bottom right: an axis-aligned
        // box with x before y in each corner.
        EXPECT_EQ(w.tr, (std::vector<double>{w.br[0], w.tl[1]}));
        EXPECT_EQ(w.bl, (std::vector<double>{w.tl[0], w.br[1]}));
    }
}

TEST(LabelReader, ReadsUprightTextWithLinesAndCorners) {
    std::vector<DrawnWord> drawn;
    const Bitmap picture = drawText(720, 260, sign, &drawn);
    const LabelFrame frame = LabelReader::recognize(engine(), picture, 0, 1.23456, 87.6);
    // Time is rounded to milliseconds and sharpness to a whole number: 87.6 becomes 88.
    EXPECT_EQ(frame.t, 1.235);
    EXPECT_EQ(frame.sharpness, 88);
    EXPECT_EQ(frame.width, 720);
    EXPECT_EQ(frame.height, 260);
    // Together with the word-by-word check this rules out stray words.
    EXPECT_EQ(frame.words.size(), 5u);
    expectReadsSign(frame, drawn);
}

TEST(LabelReader, ScalesSmallTypeUpAndKeepsFrameCoordinates) {
    // Words about 6 pixels high: Tesseract's segmentation alone reads next to none of them.
    const std::vector<std::vector<std::string>> small = {{"quiet", "harbour", "lights", "follow"},
                                                         {"seven", "market", "stalls", "sell"},
                                                         {"please", "keep", "north", "gate"}};
    std::vector<DrawnWord> drawn;
    const Bitmap picture = drawText(360, 110, small, &drawn, 6.5);
    // Counts the drawn words that were read. The break lets each count once, however often it was
    // read, and only that first match has its box checked.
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
    // Takes the engine's lines for the picture as it stands, as a baseline for what recognize
    // adds.
    const std::size_t before = matched(LabelReader::words(engine().lines(picture), 360, 110), false);
    const LabelFrame frame = LabelReader::recognize(engine(), picture, 0, 0, 0);
    // The boxes must lie within 3 pixels of the drawn ink in the original picture, even if the
    // text was enlarged for reading.
    const std::size_t after = matched(frame.words, true);
    // Of the 12 words, the plain reading must find fewer than 6 and recognize at least 9. If the
    // first check fails, the type is no longer small enough for the comparison to mean anything.
    EXPECT_LT(before, drawn.size() / 2);
    EXPECT_GE(after, drawn.size() * 3 / 4) << "before: " << before;
    EXPECT_EQ(frame.width, 360);
}

TEST(LabelReader, ReadsTurnedTextInTheUprightFrame) {
    std::vector<DrawnWord> drawn;
    const Bitmap upright = drawText(720, 260, sign, &drawn);
    // Stored a quarter counter-clockwise: read with rotation 90 (and its equivalent -270).
    const Bitmap lying = turnedUpright(upright, 270);
    // Confirms that the sides were swapped, so the reads below really start from a lying picture.
    ASSERT_EQ(lying.width, 260);
    for (int rotation : {90, -270}) {
        const LabelFrame frame = LabelReader::read(engine(), lying, rotation, 0, 0);
        // Size and boxes are those of the picture after turning, so the boxes noted while drawing
        // it upright can be compared directly.
        EXPECT_EQ(frame.width, 720);
        EXPECT_EQ(frame.height, 260);
        expectReadsSign(frame, drawn);
    }
}

TEST(LabelReader, ReadsCaptionsOverPhotos) {
    // Outlined white words over a photo in a portrait frame: the recogniser's own binarisation loses them
    // among the picture around them.
    const std::vector<std::string> captions = {"we walked along the river", "before the storm came"};
    struct Case {
        const char* photo;
        double size;
    };
    const Case cases[] = {{"coffee.png", 16}, {"coffee.png", 20}, {"chelsea.png", 14}, {"chelsea.png", 28}, {"astronaut.png", 20}};
    std::size_t drawn = 0, found = 0;
    std::string report;
    for (const Case& c : cases) {
        const Bitmap picture = captionedPhoto(c.photo, 540, 960, captions, c.size);
        ASSERT_FALSE(picture.empty()) << "cannot load " << c.photo;
        const LabelFrame frame = LabelReader::recognize(engine(), picture, 0, 0, 0);
        // A multiset, because "the" occurs in both captions: reading it once must count once, not
        // twice.
        std::multiset<std::string> read;
        // Read words are brought into matchingForm before comparing; the captions are not, so they
        // must be written in that form already.
        for (const OCRWord& w : frame.words) read.insert(LabelReader::matchingForm(w.w));
        std::size_t here = 0;
        for (const std::string& line : captions)
            for (std::size_t start = 0; start < line.size();) {
                // After the last word `find` returns npos, which the minimum turns into the line's
                // length. `start` then passes the end and the loop stops.
                const std::size_t end = std::min(line.find(' ', start), line.size());
                const auto at = read.find(line.substr(start, end - start));
                ++drawn;
                if (at != read.end()) {
                    ++here;
                    // Erasing by iterator removes one copy only; erasing by value would remove
                    // both readings of "the".
                    read.erase(at);
                }
                start = end + 1;
            }
        found += here;
        report += std::string(c.photo) + " at " + std::to_string(int(c.size)) + " px: " + std::to_string(here) + "; ";
    }
    // Keeps the counts for each picture in the test results, also when the test passes.
    RecordProperty("read", report);
    // Read as they stand, fewer than a third of the words come back.
    EXPECT_GE(found * 10, drawn * 7) << report;
}

TEST(PreparedTextReading, KeepsTheBetterLineWhereReadingsOverlap) {
    // A line of `text` with 10-pixel characters from x = `left` on the row at `top`.
    const auto line = [](const std::string& text, int left, int top, float confidence) {
        TextEngine::Reading reading;
        reading.confidence = confidence;
        for (std::size_t i = 0; i < text.size(); ++i) {
            TextEngine::Glyph glyph{std::string(1, text[i]), std::nullopt};
            // Each character fills a cell of 10 pixels, so the one at index 2 of a line starting
            // at 0 spans 20 to 29. Spaces have no box, but still take up their cell.
            if (text[i] != ' ') glyph.box = TextEngine::Box{left + int(i) * 10, top, left + int(i) * 10 + 9, top + 12};
            reading.glyphs.push_back(glyph);
        }
        return TextEngine::Line{reading};
    };
    // A line without a reading shows up as an empty string, so the expected lists can tell it from
    // a missing line.
    const auto texts = [](const std::vector<TextEngine::Line>& lines) {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            std::string t;
            if (l.reading)
                for (const auto& g : l.reading->glyphs) t += g.text;
            out.push_back(t);
        }
        return out;
    };
    // The first reading has one line without any text and one misread line of middling confidence,
    // which the prepared readings below try to replace.
    const std::vector<TextEngine::Line> asItStands = {TextEngine::Line{}, line("rlver bank", 0, 100, 0.5f)};
    struct Case {
        const char* what;
        std::vector<TextEngine::Line> prepared;
        std::vector<std::string> expected;
    };
    // A new line is taken at confidence 0.7 but not at 0.55 or below, and not when its longest run
    // of letters is two. "river" at 0.8 is surer than the existing line but has only five letters
    // against nine, and does not displace it.
    const std::vector<Case> cases = {
        {"a better line in its place", {line("river bank", 2, 101, 0.9f)}, {"river bank"}},
        {"a line of its own, in order", {line("open daily", 0, 20, 0.7f)}, {"open daily", "rlver bank"}},
        {"not confident enough", {line("river bank", 2, 101, 0.55f), line("open daily", 0, 20, 0.5f)},
         {"", "rlver bank"}},
        {"no run of three letters", {line("ab cd ef", 0, 20, 0.9f)}, {"", "rlver bank"}},
        {"worth less", {line("river", 0, 100, 0.8f)}, {"", "rlver bank"}},
    };
    for (const Case& c : cases) {
        const auto kept = PreparedTextReading::merged({asItStands, c.prepared});
        // A first reading kept whole keeps its lines without a reading too; a merged one has none.
        EXPECT_EQ(texts(kept), c.expected) << c.what;
    }
    EXPECT_TRUE(PreparedTextReading::merged({}).empty());
    // An 8 x 8 picture is too small to yield any prepared version; a 40 x 30 one yields two.
    EXPECT_TRUE(PreparedTextReading::prepared(Bitmap(8, 8)).empty());
    EXPECT_EQ(PreparedTextReading::prepared(Bitmap(40, 30)).size(), 2u);
}

TEST(LabelReader, BlankOrEmptyPictureHasNoWords) {
    // With no lines to draw, drawText leaves a plain white page.
    const LabelFrame blank = LabelReader::recognize(engine(), drawText(400, 200, {}, nullptr), 0, 0, 0);
    EXPECT_TRUE(blank.words.empty());
    const LabelFrame empty = LabelReader::recognize(engine(), Bitmap(), 90, 2, 0);
    EXPECT_TRUE(empty.words.empty());
    // An empty picture gives an empty frame instead of an error, even with a rotation.
    EXPECT_EQ(empty.width, 0);
}

// Throws on every call, to show how LabelReader treats a failing engine.
class FailingEngine : public TextEngine {
public:
    std::vector<Line> lines(const Bitmap&) override { throw TextEngineError("broken"); }
};

TEST(LabelReader, FailedRecognitionGivesNoWords) {
    FailingEngine failing;
    // The engine's error is caught inside recognize. The frame still has its size, with the sides
    // swapped for the 90-degree turn: 30 x 10 becomes 10 x 30.
    const LabelFrame frame = LabelReader::recognize(failing, Bitmap(30, 10), 90, 0, 0);
    EXPECT_TRUE(frame.words.empty());
    EXPECT_EQ(frame.width, 10);
    EXPECT_EQ(frame.height, 30);
}

// Builds a read line by hand from cells 10 pixels wide and 20 high. Characters listed in
// `boxless`, like spaces, get no box but still move the position on, so the boxes after them stay
// in place.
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
    // An apostrophe stays inside its word, while a hyphen splits one: "e-mail" gives two words.
    // The percent sign is dropped.
    const std::vector<std::pair<std::string, std::int64_t>> want = {
        {"Hello", 0}, {"world", 0}, {"don't", 3}, {"50", 3}, {"e", 3}, {"mail", 3}, {"ok", 4}};
    EXPECT_EQ(got, want);
    // The opening quote fills x 0 to 10, so the box of Hello starts at 10 and not at the line's
    // left edge.
    EXPECT_EQ(words[0].tl, (std::vector<double>{10, 0}));   // after the opening quote
    EXPECT_EQ(words[0].br, (std::vector<double>{60, 20}));  // five letters of 10 px
    // Each word takes over the confidence of its line.
    EXPECT_FLOAT_EQ(words[0].conf, 0.9f);
    // The glyphs of "ok" reach x 1015 and y 1010, and the box is cut at the frame's edges.
    EXPECT_EQ(words[6].br, (std::vector<double>{1000, 1000}));
}

TEST(ImageOrientation, MapsRotationsAndTurnsPixels) {
    struct Case { std::int64_t degrees; ImageOrientation orientation; bool swaps; };
    // Angles count modulo a full turn: -90 is 270, and 450 is 90. One that is no quarter turn,
    // such as 45, leaves the picture as it is.
    for (const Case& c : {Case{0, ImageOrientation::up, false}, Case{90, ImageOrientation::right, true},
                          Case{180, ImageOrientation::down, false}, Case{270, ImageOrientation::left, true},
                          Case{-90, ImageOrientation::left, true}, Case{450, ImageOrientation::right, true},
                          Case{45, ImageOrientation::up, false}, Case{360, ImageOrientation::up, false}}) {
        EXPECT_EQ(LabelReader::orientation(c.degrees), c.orientation) << c.degrees;
        EXPECT_EQ(swapsSides(c.degrees), c.swaps) << c.degrees;
    }
    // Matches the Exif orientation value for a picture that must be turned 90 degrees clockwise,
    // so the enum's numbers must not be rearranged.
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
    // A half turn keeps the size and swaps the two ends, so green comes first.
    const Bitmap down = turnedUpright(p, 180);
    EXPECT_EQ(down.pixel(0, 0)[1], 255);
}

TEST(Sharpness, BlurredTextScoresLowerThanSharpText) {
    const Bitmap picture = drawText(640, 260, sign, nullptr);
    const double sharp = Frames::sharpness(picture);
    const double blurred = Frames::sharpness(boxBlurred(picture, 3));
    EXPECT_GT(sharp, 0);
    // Compares the two scores with each other, since their absolute size depends on the drawn
    // text. A radius of 3 must cost more than half the sharpness.
    EXPECT_LT(blurred, sharp / 2);
    // A plain white page has no edges, so the score is exactly zero and needs no tolerance.
    EXPECT_EQ(Frames::sharpness(drawText(640, 480, {}, nullptr)), 0);  // uniform
}

}  // namespace
}  // namespace kestrune
