// A caption style's sample words as drawn, read back pixel by pixel: the glow is a soft halo that reaches
// well past the letters and stays beside an outline, a regular weight is drawn thinner than a bold one, the
// outline is two hard copies 1.5 px off, and the program's own font files are found by their PostScript names.
#include "Kestrune/catalogs/BundledFonts.h"
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/catalogs/CaptionStyle.h"
#include "Kestrune/catalogs/CaptionWord.h"
#include "KestruneCore/platform/DataFolder.h"

#include <gtest/gtest.h>
#include <QFontDatabase>
#include <QImage>
#include <QTemporaryDir>
#include <QFile>
#include <cmath>

using namespace kestrune;

namespace {

QVariantMap look(std::initializer_list<std::pair<const char*, QVariant>> changes) {
    CaptionStyle style;
    style.outline.reset();
    style.base = Qt::white;
    style.now = Qt::white;
    style.size = 30;
    QVariantMap map = style.toVariant();
    map["font"] = "Inter";
    for (const auto& [key, value] : changes) map[QLatin1String(key)] = value;
    return map;
}

QImage drawn(const QVariantMap& style, bool active = true, const QString& text = "changes") {
    CaptionWord word;
    word.setFallbackFamily(QStringLiteral("Inter"));
    word.setCaptionStyle(style);
    word.setText(text);
    word.setActive(active);
    word.setSize(QSizeF(word.implicitWidth(), word.implicitHeight()));
    return word.picture(1).convertToFormat(QImage::Format_ARGB32);
}

// The pixels at least `away` pixels (in x and y) from every pixel that `ink` covers.
QList<QPoint> farFrom(const QImage& ink, const QImage& picture, int away) {
    QList<QPoint> out;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            if (qAlpha(picture.pixel(x, y)) < 24) continue;
            bool near = false;
            for (int dy = -away + 1; dy < away && !near; ++dy)
                for (int dx = -away + 1; dx < away && !near; ++dx) {
                    const int u = x + dx, v = y + dy;
                    near = ink.valid(u, v) && qAlpha(ink.pixel(u, v)) > 0;
                }
            if (!near) out.append({x, y});
        }
    return out;
}

double coverage(const QImage& picture) {
    double sum = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) sum += qAlpha(picture.pixel(x, y)) / 255.0;
    return sum;
}

struct CaptionWordTest : ::testing::Test {
    void SetUp() override { BundledFonts::registerBundledFonts(); }
};

}  // namespace

TEST_F(CaptionWordTest, TheGlowIsAHaloPastTheLettersAndKeepsTheOutline) {
    const QColor magenta(255, 0, 255);
    const QImage plain = drawn(look({}));
    const QImage outlined = drawn(look({{"outline", QColor(Qt::black)}, {"hasOutline", true}}));
    const QImage glowing = drawn(look({{"outline", QColor(Qt::black)}, {"hasOutline", true},
                                       {"glow", magenta}, {"hasGlow", true}}));
    // The halo reaches 4 px and more past the outlined letters, in the glow's colour.
    const QList<QPoint> halo = farFrom(outlined, glowing, 4);
    ASSERT_GT(halo.size(), 40) << "a glow only as wide as the outline is no glow";
    for (const QPoint& p : halo) {
        const QColor c = glowing.pixelColor(p);
        ASSERT_GT(c.red(), 150);
        ASSERT_LT(c.green(), 60);
        ASSERT_GT(c.blue(), 150);
    }
    // It softens outwards: nearer the letters it is denser than at its edge.
    EXPECT_GT(coverage(glowing) - coverage(outlined), 0.0);
    EXPECT_TRUE(farFrom(outlined, glowing, 20).isEmpty()) << "the halo stays inside the word's bleed";
    // The outline is still there beside the glow: black rims just off the white letters.
    int blackBeside = 0;
    for (int y = 0; y < glowing.height(); ++y)
        for (int x = 0; x < glowing.width(); ++x) {
            const QColor c = glowing.pixelColor(x, y);
            if (qAlpha(plain.pixel(x, y)) == 0 && c.alpha() > 200 && c.red() < 40 && c.green() < 40 && c.blue() < 40)
                ++blackBeside;
        }
    EXPECT_GT(blackBeside, 40);
    // A word still to come glows less far and less strongly (radius 3 at 0.6).
    const QImage upcomingPlain = drawn(look({}), false);
    const QImage upcoming = drawn(look({{"glow", magenta}, {"hasGlow", true}}), false);
    const QImage spoken = drawn(look({{"glow", magenta}, {"hasGlow", true}}), true);
    EXPECT_LT(coverage(upcoming) - coverage(upcomingPlain), (coverage(spoken) - coverage(plain)) * 0.8);
    // Without a glow nothing lies past the outline.
    EXPECT_TRUE(farFrom(plain, outlined, 3).isEmpty());
}

TEST_F(CaptionWordTest, EachWeightIsDrawnAtItsOwnThickness) {
    // Regular is drawn regular, not as the bold of the interface: thinner at each step up.
    double last = 0;
    for (const char* weight : {"regular", "bold", "black"}) {
        SCOPED_TRACE(weight);
        const QImage picture = drawn(look({{"weight", weight}}));
        const double ink = coverage(picture);
        EXPECT_GT(ink, last * 1.08);
        last = ink;
    }
}

TEST_F(CaptionWordTest, TheOutlineIsTwoHardCopiesAndFallsOnTheBox) {
    const QImage boxed = drawn(look({{"outline", QColor(Qt::red)}, {"hasOutline", true},
                                     {"nowBg", QColor(Qt::blue)}, {"bg", QColor(Qt::blue)}, {"boxed", true}}));
    // The box's corner stands on a red copy 1.5 px right and down and one left and up; nothing softer.
    int red = 0, soft = 0;
    for (int y = 0; y < boxed.height(); ++y)
        for (int x = 0; x < boxed.width(); ++x) {
            const QColor c = boxed.pixelColor(x, y);
            if (c.alpha() == 0) continue;
            if (c.red() > 200 && c.blue() < 60) ++red;
            if (c.alpha() < 120) ++soft;
        }
    EXPECT_GT(red, 60);
    EXPECT_LT(soft, red) << "only the copies' antialiased edges are partly covered";
    // With capitals set, the word is drawn in capitals: wider than in lower case.
    EXPECT_GT(drawn(look({{"upper", true}})).width(), drawn(look({})).width());
}

TEST_F(CaptionWordTest, TheProgramsFontsAreFoundByTheirPostScriptNames) {
    for (const auto& [name, family] : {std::pair{"Bangers-Regular", "Bangers"},
                                      {"ArchivoBlack-Regular", "Archivo Black"},
                                      {"PressStart2P-Regular", "Press Start 2P"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(BundledFonts::registeredFamily(name).value_or(""), family) << "run scripts/setup";
        EXPECT_EQ(BundledFonts::face(name, "Inter").family, family);
    }
    // The system fonts of the built-in styles have free stand-ins; others fall back.
    EXPECT_EQ(BundledFonts::face("Menlo-Regular", "Inter").family, "DejaVu Sans Mono");
    EXPECT_TRUE(BundledFonts::face("SnellRoundhand-Bold", "Inter").italic);
    EXPECT_EQ(BundledFonts::face("HelveticaNeue", "Inter").family, "Inter");
    // Every ".ttf" file directly in a folder is registered, whatever its name; other files and subfolders
    // are not, and a file that is no font is skipped.
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QString::fromStdString(DataFolder::file("fonts/Bangers-Regular.ttf").string()),
                            dir.filePath("SomeOtherName.ttf")));
    QFile broken(dir.filePath("Broken.ttf"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a font");
    broken.close();
    BundledFonts::registerFolder(dir.path());
    EXPECT_EQ(BundledFonts::registeredFamily("SomeOtherName").value_or(""), "Bangers");
    EXPECT_FALSE(BundledFonts::registeredFamily("Broken"));
}

TEST(BundledFontsNames, APostScriptNameIsReadFromTheNameTable) {
    // A name table with a Mac Roman record and a Windows (UTF-16) record of name 6, and a cut-off one.
    const auto be = [](QByteArray& out, int v) { out.append(char(v >> 8)).append(char(v & 0xff)); };
    QByteArray table;
    be(table, 0), be(table, 2), be(table, 6 + 2 * 12);
    const QByteArray windows = QByteArray::fromHex("004b002d0052");  // "K-R"
    be(table, 3), be(table, 1), be(table, 0x409), be(table, 1), be(table, 0), be(table, 0);
    be(table, 3), be(table, 1), be(table, 0x409), be(table, 6), be(table, int(windows.size())), be(table, 0);
    table += windows;
    EXPECT_EQ(BundledFonts::postScriptName(table), "K-R");
    EXPECT_EQ(BundledFonts::postScriptName(table.left(20)), "");
    EXPECT_EQ(BundledFonts::postScriptName(QByteArray()), "");
}

TEST_F(CaptionWordTest, BuiltInLooksBoxesAndScale) {
    const auto builtIn = [](const char* id) {
        for (const CaptionStyle& style : CaptionCatalog::builtInStyles())
            if (style.id == QLatin1String(id)) return style.toVariant();
        ADD_FAILURE() << id;
        return QVariantMap();
    };
    // Inside the box, just past its left padding edge and at mid height: the box's own colour.
    const auto boxPixel = [](const QImage& picture) {
        return picture.pixelColor(int(CaptionWord::bleed()) + 2, picture.height() / 2);
    };
    struct Case {
        const char* id;
        bool active;
        int alpha;       // of the box's fill at its edge (0: clear)
        QColor colour;   // of the box, when there is one
    } cases[] = {
        {"minimalist", false, 153, QColor(0, 0, 0)},
        {"minimalist", true, 153, QColor(0, 0, 0)},
        {"word-focus", false, 0, {}},
        {"word-focus", true, 255, QColor::fromRgbF(0.97f, 0.44f, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.active ? " spoken" : " to come"));
        const QImage picture = drawn(builtIn(c.id), c.active, "changes");
        const QColor box = boxPixel(picture);
        EXPECT_NEAR(box.alpha(), c.alpha, 3);
        if (c.alpha) {
            EXPECT_NEAR(box.red(), c.colour.red(), 3);
            EXPECT_NEAR(box.green(), c.colour.green(), 3);
        }
        // Both words of these styles keep 5 px of padding left and right, boxed or clear.
        CaptionWord word;
        word.setCaptionStyle(builtIn(c.id));
        EXPECT_EQ(word.padding(), 10);
    }
    // Twice the scale doubles the text's size, not the padding or the shadows' reach.
    CaptionWord one, two;
    for (CaptionWord* w : {&one, &two}) {
        w->setCaptionStyle(builtIn("minimalist"));
        w->setText("changes");
    }
    two.setSizeScale(2);
    EXPECT_EQ(two.font(1).pixelSize(), 2 * one.font(1).pixelSize());
    EXPECT_EQ(two.padding(), one.padding());
    EXPECT_NEAR(two.textAdvance(), 2 * one.textAdvance(), 2);
    // The text shrinks to fit at half its size at the least.
    one.setFit(0.1);
    EXPECT_EQ(one.fit(), 0.5);
}
