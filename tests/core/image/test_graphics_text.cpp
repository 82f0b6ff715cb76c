#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/image/GraphicsTextCard.h"
#include "KestruneCore/media/RenderError.h"

using kestrune::Bitmap;
using kestrune::RenderError;
namespace Graphics = kestrune::Graphics;
namespace fs = std::filesystem;

// For the leak checker of the sanitizer build: the font caches that fontconfig and Pango keep for the process
// (behind the font maps that live as long as it) read as lost to it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n";
}

namespace {

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Text pixels: mostly covered by the dark text colour.
bool dark(const std::uint8_t* p) {
    return p[3] >= 128 && p[0] < 136;
}

// The bounding box of the dark pixels within rows y0 … y1 (exclusive).
Box inkBox(const Bitmap& image, int y0 = 0, int y1 = -1) {
    if (y1 < 0) y1 = image.height;
    Box box{image.width, image.height, 0, 0};
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < image.width; ++x)
            if (dark(image.pixel(x, y))) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
            }
    return box;
}

// Total text darkness: how much of the white shape the text covers, in pixels.
double darkness(const Bitmap& image) {
    double sum = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            sum += (255 - p[0]) / 255.0 * p[3] / 255.0;
        }
    return sum;
}

double alpha(const Bitmap& image, int x, int y) {
    return image.pixel(x, y)[3] / 255.0;
}

// Where the layout rules put line i's ink on a raster `width` wide at point size p and scale 1.
struct ExpectedInk {
    double x0, y0, x1, y1;
};
ExpectedInk expectedInk(const std::string& line, std::size_t i, int width, double p) {
    const auto metrics = Graphics::measureLine(line, p);
    const double baseline = 40 + static_cast<double>(i) * 1.32 * p + metrics.ascent +
                            (1.16 * p - (metrics.ascent + metrics.descent)) / 2 + 0.06 * p;
    const double start = width / 2.0 - metrics.width / 2;
    return {start + metrics.ink.x, baseline + metrics.ink.y, start + metrics.ink.x + metrics.ink.width,
            baseline + metrics.ink.y + metrics.ink.height};
}

// The card's white shape as the continuous model gives it: each line's box blurred by a Gaussian of sigma
// 11 pixels (the boxes stay clear of the raster's edges here), alpha 24a − 11 clamped to 0 … 1.
class ShapeModel {
public:
    ShapeModel(const std::vector<std::string>& lines, int width, double p) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const double boxWidth = Graphics::measureLine(lines[i], p).width + 0.68 * p;
            const double top = 40 + static_cast<double>(i) * 1.32 * p;
            boxes_.push_back({width / 2.0 - boxWidth / 2, top, width / 2.0 + boxWidth / 2, top + 1.32 * p});
        }
    }
    double alpha(double x, double y) const {
        const auto phi = [](double u) { return 0.5 * std::erfc(-u / (11 * std::sqrt(2.0))); };
        double a = 0;
        for (const auto& b : boxes_) a += (phi(b.x1 - x) - phi(b.x0 - x)) * (phi(b.y1 - y) - phi(b.y0 - y));
        return std::clamp(24 * a - 11, 0.0, 1.0);
    }

private:
    struct Edges {
        double x0, y0, x1, y1;
    };
    std::vector<Edges> boxes_;
};

// A folder that lives as long as the object, holding links to chosen font files.
class FontFolder {
public:
    FontFolder() {
        path_ = fs::temp_directory_path() /
                ("kestrune-fonts-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~FontFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }
    void link(const fs::path& file) { fs::create_symlink(file, path_ / file.filename()); }
    void write(const std::string& name, const std::string& bytes) { std::ofstream(path_ / name) << bytes; }

private:
    static inline int counter = 0;
    fs::path path_;
};

fs::path installed(std::string_view name) {
    for (const auto& folder : Graphics::defaultFontFolders())
        if (fs::exists(folder / name)) return folder / name;
    return {};
}

class GraphicsTextTest : public ::testing::Test {
protected:
    void TearDown() override { Graphics::setFontFolders({}); }
};

}  // namespace

TEST_F(GraphicsTextTest, TheProgramsFontIsTheVariableInterAtWeight700) {
    const auto path = Graphics::fontPath();
    ASSERT_TRUE(path.has_value()) << "fonts-inter-variable is not installed";
    EXPECT_EQ(path->filename(), "Inter-roman.var.ttf");
    const auto font = Graphics::font(48);
    EXPECT_EQ(font.family, "Inter");
    EXPECT_EQ(font.file, *path);
    EXPECT_EQ(font.size, 48);
    EXPECT_EQ(font.weight, 700);
    EXPECT_FALSE(font.isFallback);
}

TEST_F(GraphicsTextTest, SizesAreOutputPixels) {
    // Inter's capital H is 0.727 em tall and its ascent 0.969 em: at 100 pixels the ink of an H drawn on the
    // card is 72 to 73 pixels high.
    const auto metrics = Graphics::measureLine("H", 100);
    EXPECT_NEAR(metrics.ink.height, 72.7, 0.5);
    EXPECT_NEAR(metrics.ascent, 96.9, 1.0);
    const auto raster = Graphics::textRaster(std::vector<std::string>{"H"}, 300, 100, 0, 1);
    ASSERT_TRUE(raster);
    const Box ink = inkBox(raster->image);
    EXPECT_NEAR(ink.y1 - ink.y0, 72.7, 1.5);
    // Wider text measures wider; an empty line has no width and no ink.
    EXPECT_GT(Graphics::measureLine("HH", 100).width, 1.9 * metrics.width);
    EXPECT_EQ(Graphics::measureLine("", 100).width, 0);
    EXPECT_EQ(Graphics::measureLine("", 100).ink.width, 0);
}

TEST_F(GraphicsTextTest, RasterIsCanvasWideWithMarginsAndLinePitch) {
    struct Case {
        std::vector<std::string> lines;
        double size, top, scale;
        int width;
    };
    for (const Case& c : {Case{{}, 60, 100, 1, 320}, Case{{}, 60, 100, 0.5, 320}, Case{{}, 60, 0, 1.5, 100},
                          Case{{"One"}, 50, 300, 1, 400}, Case{{"One", "Two", "Three"}, 40, 10, 0.75, 240},
                          Case{{"A", "B"}, 33.3, 20, 1.1, 200}}) {
        SCOPED_TRACE(testing::Message() << c.lines.size() << " lines, scale " << c.scale);
        const auto raster = Graphics::textRaster(c.lines, c.width, c.size, c.top, c.scale);
        ASSERT_TRUE(raster);
        EXPECT_EQ(raster->image.width, c.width);
        EXPECT_EQ(raster->image.height,
                  static_cast<int>(std::ceil(80 * c.scale + c.lines.size() * 1.32 * c.size * c.scale)));
        EXPECT_DOUBLE_EQ(raster->origin.x, 0);
        EXPECT_DOUBLE_EQ(raster->origin.y, (c.top - 40) * c.scale);
        if (c.lines.empty()) {
            // Nothing but transparency.
            EXPECT_TRUE(std::all_of(raster->image.rgba.begin(), raster->image.rgba.end(),
                                    [](auto v) { return v == 0; }));
        }
    }
    // The block record draws the same card.
    kestrune::edit::TextBlock block;
    block.lines = {"One", "Two"};
    block.size = 40;
    block.top = 200;
    const auto fromBlock = Graphics::textRaster(block, 300, 1);
    const auto direct = Graphics::textRaster(block.lines, 300, 40, 200, 1);
    ASSERT_TRUE(fromBlock && direct);
    EXPECT_EQ(fromBlock->image.rgba, direct->image.rgba);
    EXPECT_EQ(fromBlock->origin, direct->origin);
}

TEST_F(GraphicsTextTest, LinesAreCentredOnTheirBaselinesInDarkGrey) {
    const std::vector<std::string> lines = {"Hello world", "Hi"};
    const int width = 600;
    const double p = 60;
    const auto raster = Graphics::textRaster(lines, width, p, 100, 1);
    ASSERT_TRUE(raster);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const int rowTop = static_cast<int>(40 + i * 1.32 * p),
                  rowBottom = static_cast<int>(40 + (i + 1) * 1.32 * p);
        const Box ink = inkBox(raster->image, rowTop, rowBottom);
        ASSERT_FALSE(ink.empty());
        const ExpectedInk want = expectedInk(lines[i], i, width, p);
        EXPECT_NEAR(ink.x0, want.x0, 1.5);
        EXPECT_NEAR(ink.x1, want.x1, 1.5);
        EXPECT_NEAR(ink.y0, want.y0, 1.5);
        EXPECT_NEAR(ink.y1, want.y1, 1.5);
    }
    // The darkest text pixels are the text colour 0.067 on an opaque card.
    int darkest = 255;
    for (int y = 0; y < raster->image.height; ++y)
        for (int x = 0; x < width; ++x)
            if (raster->image.pixel(x, y)[3] == 255)
                darkest = std::min<int>(darkest, raster->image.pixel(x, y)[0]);
    EXPECT_NEAR(darkest, 17, 1);
}

TEST_F(GraphicsTextTest, BoxesRunTogetherIntoOneRoundedShape) {
    const std::vector<std::string> lines = {"Hello world", "Hi"};
    const int width = 600;
    const double p = 60;
    const auto raster = Graphics::textRaster(lines, width, p, 100, 1);
    ASSERT_TRUE(raster);
    const Bitmap& image = raster->image;
    // The shape's outline lies where the blurred and cut boxes put it: rounded outer corners, and a curved
    // fillet where the narrow row meets the wide one. Every pixel on the wrong side of the model's outline
    // lies within 1.5 pixels of it.
    const int height = image.height;
    const ShapeModel shape(lines, width, p);
    std::vector<char> model(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            model[static_cast<std::size_t>(y) * width + x] = shape.alpha(x + 0.5, y + 0.5) >= 0.5;
    double worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inside = alpha(image, x, y) >= 0.5;
            if (inside == static_cast<bool>(model[static_cast<std::size_t>(y) * width + x])) continue;
            double nearest = 99;
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    if (static_cast<bool>(model[static_cast<std::size_t>(ny) * width + nx]) == inside)
                        nearest = std::min(nearest, std::hypot(dx, dy));
                }
            worst = std::max(worst, nearest);
        }
    EXPECT_LE(worst, 1.5);
    // Inside the straight edges the shape is opaque white; a corner is cut off, the inner joint filled.
    const double wideBox = Graphics::measureLine(lines[0], p).width + 0.68 * p;
    const double narrowBox = Graphics::measureLine(lines[1], p).width + 0.68 * p;
    const int left = static_cast<int>(std::ceil(width / 2.0 - wideBox / 2));
    const int narrowRight = static_cast<int>(std::floor(width / 2.0 + narrowBox / 2));
    const int joint = static_cast<int>(40 + 1.32 * p);
    const std::uint8_t* edge = image.pixel(left + 2, joint / 2 + 20);
    EXPECT_EQ(edge[3], 255);
    EXPECT_GE(edge[0], 254);
    EXPECT_LT(alpha(image, left + 2, 42), 0.1);                // the wide row's top-left corner
    EXPECT_GT(alpha(image, narrowRight + 2, joint + 2), 0.9);  // just outside the narrow row, by the wide one
    EXPECT_LT(alpha(image, narrowRight + 2, joint + 40), 0.1);  // further down beside the narrow row
}

TEST_F(GraphicsTextTest, WeightAxisMakesStrokesDarker) {
    std::vector<double> sums;
    for (int weight : {400, 700, 900}) {
        const auto raster = Graphics::detail::textCard({"Illumination"}, 600, 60, 0, 1, weight);
        ASSERT_TRUE(raster);
        sums.push_back(darkness(raster->image));
    }
    EXPECT_GT(sums[1], 1.4 * sums[0]);
    EXPECT_GT(sums[2], 1.1 * sums[1]);
    // The card is drawn at 700.
    const auto card = Graphics::textRaster(std::vector<std::string>{"Illumination"}, 600, 60, 0, 1);
    ASSERT_TRUE(card);
    EXPECT_NEAR(darkness(card->image), sums[1], 0.01 * sums[1]);
}

TEST_F(GraphicsTextTest, CardsDrawnOnSeveralThreadsAtOnceAreTheSame) {
    const std::vector<std::string> lines = {"Same text", "on every thread"};
    const auto reference = Graphics::textRaster(lines, 400, 36, 0, 1);
    ASSERT_TRUE(reference);
    std::vector<std::optional<Graphics::Raster>> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) result = Graphics::textRaster(lines, 400, 36, 0, 1);
        });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->image.rgba, reference->image.rgba);
    }
}

TEST_F(GraphicsTextTest, LineWiderThanTheCanvasIsCutAtBothEdges) {
    const std::string line(120, 'W');
    const auto raster = Graphics::textRaster(std::vector<std::string>{line}, 400, 40, 0, 1);
    ASSERT_TRUE(raster);
    ASSERT_EQ(raster->image.width, 400);
    const Box ink = inkBox(raster->image);
    EXPECT_LE(ink.x0, 2);
    EXPECT_GE(ink.x1, 398);
    // The box runs off both edges too, so the shape is opaque to the edges at the row's middle.
    const int middle = static_cast<int>(40 + 0.66 * 40);
    EXPECT_EQ(raster->image.pixel(0, middle)[3], 255);
    EXPECT_EQ(raster->image.pixel(399, middle)[3], 255);
}

TEST_F(GraphicsTextTest, OddTextStillDrawsOneRow) {
    // Line breaks, tabs and broken UTF-8 inside a line neither wrap nor fail.
    for (const std::string& line :
         {std::string("two\nparts"), std::string("tab\there"), std::string("bad \xff\xfe bytes"),
          std::string("line\xe2\x80\xa8sep"), std::string("")}) {
        SCOPED_TRACE(line);
        const auto raster = Graphics::textRaster(std::vector<std::string>{line}, 500, 40, 0, 1);
        ASSERT_TRUE(raster);
        EXPECT_EQ(raster->image.height, static_cast<int>(std::ceil(80 + 1.32 * 40)));
        if (!line.empty()) {
            EXPECT_FALSE(inkBox(raster->image).empty());
        }
    }
}

TEST_F(GraphicsTextTest, OutOfRangeInputIsRefusedBeforeDrawing) {
    const std::vector<std::string> one = {"Text"};
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int width;
        double size, top, scale;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"zero size", one, 400, 0, 0, 1, "text size must be a positive number"},
        {"negative size", one, 400, -3, 0, 1, "text size must be a positive number"},
        {"NaN size", one, 400, NAN, 0, 1, "text size must be a positive number"},
        {"zero scale", one, 400, 40, 0, 0, "text scale must be a positive number"},
        {"infinite scale", one, 400, 40, 0, INFINITY, "text scale must be a positive number"},
        {"NaN top", one, 400, 40, NAN, 1, "text top is outside the canvas"},
        {"no width", one, 0, 40, 0, 1, "canvas width for text must be 1 to 16384 pixels, not 0"},
        {"huge width", one, 20000, 40, 0, 1, "canvas width for text must be 1 to 16384 pixels, not 20000"},
        {"too tall", {"a", "b", "c", "d"}, 400, 4000, 0, 1, "the text block would be 400 x 21200 pixels"},
        {"too many pixels", one, 16384, 3000, 0, 1.5, "the text block would be 16384 x 6060 pixels"},
        {"too many lines", std::vector<std::string>(201, "x"), 400, 10, 0, 1,
         "text block has 201 lines, at most 200"},
        {"too long a line",
         {std::string(2001, 'x')},
         400,
         10,
         0,
         1,
         "text line too long to draw: 2001 characters, at most 2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)Graphics::textRaster(c.lines, c.width, c.size, c.top, c.scale);
            ADD_FAILURE() << "no error";
        } catch (const RenderError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // At the bounds, text is drawn: 2000 characters (of two bytes each), 200 lines.
    std::string longest;
    for (int i = 0; i < 2000; ++i) longest += "\xc3\xa9";
    EXPECT_TRUE(Graphics::textRaster(std::vector<std::string>{longest}, 400, 10, 0, 1));
    EXPECT_TRUE(Graphics::textRaster(std::vector<std::string>(200, "x"), 100, 10, 0, 1));
    EXPECT_THROW(Graphics::measureLine(std::string(2001, 'x'), 10), RenderError);
    EXPECT_THROW(Graphics::font(0), RenderError);
}

TEST_F(GraphicsTextTest, FallbackBoldSansStandsInWhileTheFontIsMissing) {
    const fs::path inter = installed(Graphics::fontFileName);
    const fs::path dejavu = installed(Graphics::fallbackFontFileName);
    ASSERT_FALSE(inter.empty());
    ASSERT_FALSE(dejavu.empty()) << "fonts-dejavu-core is not installed";
    const double interWidth = Graphics::measureLine("Hamburgefonstiv", 40).width;

    FontFolder folder;
    folder.link(dejavu);
    Graphics::setFontFolders({folder.path()});
    EXPECT_FALSE(Graphics::fontPath());
    const auto font = Graphics::font(40);
    EXPECT_TRUE(font.isFallback);
    EXPECT_EQ(font.family, "DejaVu Sans");
    EXPECT_EQ(font.file, folder.path() / Graphics::fallbackFontFileName);
    EXPECT_GT(std::abs(Graphics::measureLine("Hamburgefonstiv", 40).width - interWidth), 5);
    const auto raster = Graphics::textRaster(std::vector<std::string>{"Still drawn"}, 400, 40, 0, 1);
    ASSERT_TRUE(raster);
    EXPECT_FALSE(inkBox(raster->image).empty());

    // The program's font arriving later is picked up by the next use.
    folder.link(inter);
    EXPECT_EQ(Graphics::fontPath(), folder.path() / Graphics::fontFileName);
    EXPECT_FALSE(Graphics::font(40).isFallback);
    EXPECT_NEAR(Graphics::measureLine("Hamburgefonstiv", 40).width, interWidth, 0.01);
}

TEST_F(GraphicsTextTest, UnreadableFontFileFallsBackAndNoFontAtAllIsAClearError) {
    FontFolder broken;
    broken.write(std::string(Graphics::fontFileName), "not a font");
    broken.link(installed(Graphics::fallbackFontFileName));
    Graphics::setFontFolders({broken.path()});
    EXPECT_TRUE(Graphics::font(30).isFallback);
    EXPECT_TRUE(Graphics::textRaster(std::vector<std::string>{"Text"}, 300, 30, 0, 1));

    FontFolder empty;
    Graphics::setFontFolders({empty.path()});
    try {
        (void)Graphics::textRaster(std::vector<std::string>{"Text"}, 300, 30, 0, 1);
        ADD_FAILURE() << "no error";
    } catch (const RenderError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "no font to draw text with: neither Inter-roman.var.ttf nor DejaVuSans-Bold.ttf can be "
                  "loaded from " +
                      empty.path().string());
    }
    // A block without lines needs no font.
    EXPECT_TRUE(Graphics::textRaster(std::vector<std::string>{}, 300, 30, 0, 1));
}

// The caption styles' fonts that scripts/setup puts in the data folder's fonts: each family and its
// PostScript name open that very face, its glyphs (not the program's font's, nor the missing-glyph boxes
// drawn for a file that cannot be shaped, which are alike in every font) are the ones measured, and a family
// no folder holds is drawn in the program's font.
TEST_F(GraphicsTextTest, CaptionStyleFontsAreDrawnInTheirOwnFaces) {
    struct Case {
        const char* family;
        const char* postscriptName;
    };
    const Case cases[] = {
        {"Bangers", "Bangers-Regular"},
        {"Archivo Black", "ArchivoBlack-Regular"},
        {"Press Start 2P", "PressStart2P-Regular"},
    };
    const std::string text = "CAPTIONS move";
    const auto inter = Graphics::measureLine(text, 40);
    std::vector<double> widths{inter.ink.width};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const fs::path file = installed(std::string(c.postscriptName) + ".ttf");
        ASSERT_FALSE(file.empty()) << "the caption fonts are missing: run scripts/setup";
        for (const char* name : {c.family, c.postscriptName}) {
            const auto font = Graphics::font(40, name);
            EXPECT_EQ(font.family, c.family);
            EXPECT_EQ(font.file, file);
            EXPECT_EQ(font.weight, 400);
            EXPECT_FALSE(font.isFallback);
        }
        const auto metrics = Graphics::measureLine(text, 40, c.family);
        EXPECT_GT(metrics.ink.width, 0);
        EXPECT_GT(metrics.ink.height, 0);
        for (const double other : widths) EXPECT_GT(std::abs(metrics.ink.width - other), 20);
        widths.push_back(metrics.ink.width);
    }
    EXPECT_EQ(Graphics::font(40, "press start 2p").family, "Press Start 2P");
    // Press Start 2P is monospaced: every glyph, space included, advances the same.
    EXPECT_NEAR(Graphics::measureLine("iiii", 40, "Press Start 2P").width,
                Graphics::measureLine("MMMM", 40, "Press Start 2P").width, 0.01);

    const auto missing = Graphics::font(40, "Snell Roundhand");
    EXPECT_EQ(missing.family, "Inter");
    EXPECT_EQ(missing.weight, 700);
    EXPECT_NEAR(Graphics::measureLine(text, 40, "Snell Roundhand").width, inter.width, 0.01);

    // Without the style fonts in the folders, the program's font stands in for them.
    FontFolder folder;
    folder.link(installed(Graphics::fontFileName));
    Graphics::setFontFolders({folder.path()});
    EXPECT_EQ(Graphics::font(40, "Bangers").family, "Inter");
    EXPECT_NEAR(Graphics::measureLine(text, 40, "Bangers").width, inter.width, 0.01);
}
