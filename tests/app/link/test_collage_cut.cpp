/*
 * Checks how pieces of a picture are cropped, cut out, fitted to their boxes and taken out of a
 * backdrop, first by calling the cutter directly and then through the cut_pieces tool. The direct
 * tests share one small drawn picture, saved to a temporary folder, and a subject finder that
 * picks out red, so the expected numbers can be worked by hand. The tool tests put media in a
 * project, make its store the open one and send JSON; a local server answers the downloads of
 * ready cut-outs. Pictures come back encoded and are decoded again before sizes and colours are
 * compared.
 */
#include "Kestrune/link/AssetDownload.h"
#include "Kestrune/link/CollagePieces.h"
#include "Kestrune/link/DeviceTools.h"
#include "KestruneCore/look/SubjectMask.h"
#include "tests/app/link/ToolProject.h"
#include "server/FakeServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoroTask>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>

namespace kestrune {
namespace {

using ::testing::HasSubstr;

/// The subject is every clearly red pixel of the crop; none when there is none.
class RedSubject : public SubjectMask {
public:
    // Fills one byte per pixel in row order, 255 for the subject and 0 elsewhere; rgba.size() / 4
    // gives that count. Returning nullopt instead of an all-zero mask lets a test ask for a
    // cut-out where there is no subject.
    std::optional<Mask> mask(const Bitmap& picture) const override {
        Mask mask{picture.width, picture.height, std::vector<std::uint8_t>(picture.rgba.size() / 4)};
        bool any = false;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const std::uint8_t* p = picture.pixel(x, y);
                // The bounds leave some slack, so red that scaling has changed slightly still
                // counts. White passes the first comparison with 255 but fails the other two.
                const bool red = p[0] > 180 && p[1] < 80 && p[2] < 80;
                mask.values[std::size_t(y) * picture.width + x] = red ? 255 : 0;
                any = any || red;
            }
        if (!any) return std::nullopt;
        return mask;
    }
};

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::vector<std::uint8_t> bytesOf(const QByteArray& data) {
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

// RGBA8888 gives each result an alpha channel, so an opaque crop reads as 255 and is checked the
// same way as a cut-out. Bytes that don't decode give a null image of size 0 × 0.
QImage decoded(const std::vector<std::uint8_t>& bytes) {
    return QImage::fromData(bytes.data(), int(bytes.size())).convertToFormat(QImage::Format_RGBA8888);
}

/// 200 × 100: blue on the left half with a red disc at (50, 50), black and white stripes two pixels wide on
/// the right half.
class CollageCutTest : public ::testing::Test {
protected:
    void SetUp() override {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // Columns 100 and 101 give x / 2 = 50, even and so black; 102 and 103 give 51, odd and so
        // white. Two columns that are two apart in this half therefore differ in colour, which the
        // contrast check of the backdrop test relies on.
        for (int x = 100; x < 200; ++x)
            for (int y = 0; y < 100; ++y) image.setPixelColor(x, y, (x / 2) % 2 ? Qt::white : Qt::black);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::red);
        painter.drawEllipse(QPoint(50, 50), 30, 30);
        painter.end();
        file = std::filesystem::path(tmp.filePath("picture.png").toStdString());
        ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
    }
    CollagePieces::Result cut(const std::vector<CollagePieces::Piece>& pieces, bool backdrop) {
        return CollagePieces::cut(file, pieces, backdrop, subjects);
    }
    // Only a CollageError is turned into text; another exception goes on to the test framework and
    // fails the test. A call that goes through gives "no error", which matches none of the
    // expected messages.
    std::string failure(const std::vector<CollagePieces::Piece>& pieces) {
        try {
            cut(pieces, false);
        } catch (const CollageError& error) {
            return error.what();
        }
        return "no error";
    }

    QTemporaryDir tmp;
    std::filesystem::path file;
    std::shared_ptr<const SubjectMask> subjects = std::make_shared<RedSubject>();
};

// Crops decode the picture only as large as the boxes need and never past the pixel budget; boxes stay in
// the picture's own pixels whatever size it was decoded at.
TEST_F(CollageCutTest, CropsDecodeThePictureNoLargerThanNeededOrAllowed) {
    // Says what the middle of the crop must show. The middle of the whole picture lies at x = 100,
    // where blue meets the stripes, so that case checks no colour.
    enum class Centre { disc, stripes, any };
    struct Case {
        const char* name;
        CollagePieces::Rect box;
        double maxSide, maxPixels;
        QSize size;
        Centre centre;
    };
    // The picture has 200 × 100 = 20000 pixels. A budget of 5000 is a quarter of that, so both
    // sides are halved to 100 × 50: the 60 × 60 box gives 30 × 30 and the 100 × 100 box 50 × 50.
    // With a longer side of 50, the whole picture shrinks to 50 × 25.
    const Case cases[] = {
        {"the disc, at full size", {20, 20, 60, 60}, 1536, CollagePieces::cropPixels, {60, 60}, Centre::disc},
        {"the disc, the picture over its budget", {20, 20, 60, 60}, 1536, 5000, {30, 30}, Centre::disc},
        {"the whole picture, small", {0, 0, 200, 100}, 50, CollagePieces::cropPixels, {50, 25}, Centre::any},
        {"the stripes, the picture over its budget", {100, 0, 100, 100}, 1536, 5000, {50, 50}, Centre::stripes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto crops = CollagePieces::crop(file, {c.box}, c.maxSide, c.maxPixels);
        ASSERT_EQ(crops.size(), 1u);
        const QImage image = decoded(crops[0]);
        EXPECT_EQ(image.size(), c.size);
        // What is in the box, wherever the picture was decoded.
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        if (c.centre == Centre::disc) {
            EXPECT_GT(centre.red(), 180);
            EXPECT_LT(centre.blue(), 80);
        } else if (c.centre == Centre::stripes) {
            // Shrunk stripes may come out black, white or grey, but red and blue stay about equal.
            // The left half has 0 against 255, so a crop taken from there would fail.
            EXPECT_LT(std::abs(centre.red() - centre.blue()), 40);
        }
    }
    try {
        CollagePieces::crop(file, {{300, 0, 40, 40}}, 1536, 5000);
        ADD_FAILURE() << "a box outside was taken";
    } catch (const CollageError& error) {
        EXPECT_STREQ(error.what(), "a box is outside the picture (200×100)");
    }
}

TEST_F(CollageCutTest, SubjectsAreCutOutAndPlainPiecesCropped) {
    // A piece has a name, a box as x, y, width and height, a flag asking for its subject to be cut
    // out, and optionally the bytes of a ready cut-out. Cuts come back in the order of the pieces.
    const CollagePieces::Result result = cut({{"disc", {10, 10, 80, 80}, true, {}},
                                              {"stripes", {120.5, 20, 20, 60}, false, {}},
                                              {"nothing red", {110, 10, 40, 40}, true, {}}},
                                             false);
    EXPECT_EQ(result.width, 200);
    EXPECT_EQ(result.height, 100);
    EXPECT_FALSE(result.backdrop);
    ASSERT_EQ(result.cuts.size(), 3);

    const CollagePieces::Cut& disc = result.cuts[0];
    EXPECT_TRUE(disc.cutout);
    EXPECT_FALSE(disc.clean);
    EXPECT_EQ(disc.box, (CollagePieces::PixelRect{10, 10, 80, 80}));
    const QImage discImage = decoded(disc.png);
    // The cut-out keeps the box's full size instead of shrinking to the disc, which has a margin
    // of 10 on each side. Pixel (2, 2) is therefore (12, 12) of the picture, and (40, 40) is the
    // disc's centre.
    EXPECT_EQ(discImage.size(), QSize(80, 80));
    EXPECT_EQ(discImage.pixelColor(2, 2).alpha(), 0);  // the blue corner is gone
    EXPECT_EQ(discImage.pixelColor(40, 40).alpha(), 255);
    EXPECT_GT(discImage.pixelColor(40, 40).red(), 200);

    // Rounded outward: x 120.5 with width 20 covers the columns 120 to 140.
    const CollagePieces::Cut& stripes = result.cuts[1];
    EXPECT_FALSE(stripes.cutout);
    EXPECT_EQ(stripes.box, (CollagePieces::PixelRect{120, 20, 21, 60}));
    EXPECT_EQ(decoded(stripes.png).pixelColor(0, 0).alpha(), 255);

    // No subject in the box: kept as a plain crop.
    EXPECT_FALSE(result.cuts[2].cutout);
    EXPECT_EQ(decoded(result.cuts[2].png).pixelColor(5, 5).alpha(), 255);
}

TEST_F(CollageCutTest, LargePicturesAreCutShrunkWithBoxesInTheirOwnPixels) {
    // Worked at 100 pixels on the longer side: half the picture's size.
    const CollagePieces::Result result = CollagePieces::cut(
        file, {{"disc", {10, 10, 80, 80}, true, {}}, {"stripes", {121, 21, 20, 60}, false, {}}}, true, subjects, 100);
    // Size and boxes are told in the picture's own pixels although the work was done at 100 × 50.
    // Only the encoded pictures are smaller, so a cut's PNG and its box can differ in size.
    EXPECT_EQ(result.width, 200);
    EXPECT_EQ(result.height, 100);
    ASSERT_EQ(result.cuts.size(), 2);
    EXPECT_EQ(result.cuts[0].box, (CollagePieces::PixelRect{10, 10, 80, 80}));
    EXPECT_TRUE(result.cuts[0].cutout);
    const QImage disc = decoded(result.cuts[0].png);
    EXPECT_EQ(disc.size(), QSize(40, 40));
    EXPECT_EQ(disc.pixelColor(1, 1).alpha(), 0);
    EXPECT_GT(disc.pixelColor(20, 20).red(), 200);
    // Rounding happens at the working size: x runs from 121 / 2 = 60.5 to 141 / 2 = 70.5, widened
    // to 60 and 71, which is 120 to 142 in the picture. In the same way y, 21 to 81, becomes 10 to
    // 41 and then 20 to 82.
    EXPECT_EQ(result.cuts[1].box, (CollagePieces::PixelRect{120, 20, 22, 62}));  // outward to whole pixels
    ASSERT_TRUE(result.backdrop);
    EXPECT_EQ(decoded(*result.backdrop).size(), QSize(100, 50));
    // Eight pixels of the picture still make a box, however small they are worked.
    EXPECT_EQ(CollagePieces::cut(file, {{"eight", {192, 92, 20, 20}, false, {}}}, false, subjects, 100).cuts[0].box,
              (CollagePieces::PixelRect{192, 92, 8, 8}));
}

TEST_F(CollageCutTest, ASubjectCoveringATenthOfTheBoxOrLessCountsAsNone) {
    // The disc's edge only just reaches into this box.
    const CollagePieces::Result result = cut({{"edge", {78, 35, 40, 30}, true, {}}}, false);
    // The disc ends at x = 80 and the box starts at 78, so red fills at most 2 of its 40 columns:
    // 60 of 1200 pixels, or 5 percent. The finder does return a mask here; it is the cutter that
    // turns the subject down.
    EXPECT_FALSE(result.cuts[0].cutout);
}

TEST_F(CollageCutTest, BoxesMustShowEightPixelsOfThePicture) {
    // One bad piece fails the whole call, although the piece before it is fine, and the message
    // names the bad one.
    EXPECT_EQ(failure({{"ok", {0, 0, 10, 10}, false, {}}, {"far", {500, 0, 20, 20}, false, {}}}),
              "piece \"far\": its box is outside the picture (200×100)");
    // Only 200 − 193 = 7 columns overlap the picture, one too few, and that is reported as
    // outside.
    EXPECT_EQ(failure({{"thin", {193, 0, 20, 20}, false, {}}}),
              "piece \"thin\": its box is outside the picture (200×100)");
    // Here 200 − 192 and 100 − 92 leave exactly 8 × 8 pixels, which is enough. The box that comes
    // back is the clipped one.
    EXPECT_EQ(cut({{"eight", {192, 92, 20, 20}, false, {}}}, false).cuts[0].box,
              (CollagePieces::PixelRect{192, 92, 8, 8}));
    EXPECT_THROW(CollagePieces::cut(tmp.filePath("none.png").toStdString(), {}, true, subjects),
                 CollageError);
}

TEST_F(CollageCutTest, ACleanCutOutIsFittedIntoTheMiddleOfItsBox) {
    QImage clean(40, 40, QImage::Format_RGBA8888);
    // A new QImage starts with uninitialised pixels, so the transparent surround has to be filled
    // in.
    clean.fill(Qt::transparent);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) clean.setPixelColor(x, y, Qt::green);
    const CollagePieces::Result result =
        cut({{"square", {100, 20, 100, 50}, true, bytesOf(png(clean))},
             {"junk", {10, 10, 20, 20}, false, std::vector<std::uint8_t>{1, 2, 3}}},
            false);
    const CollagePieces::Cut& square = result.cuts[0];
    EXPECT_TRUE(square.clean);
    EXPECT_TRUE(square.cutout);
    // The width would allow 100 / 20 = 5 times and the height 50 / 20 = 2.5; the smaller is used
    // so the square fits. The 50 columns left over are shared between both sides, which puts x at
    // 100 + 25, while y stays at 20.
    EXPECT_EQ(square.box, (CollagePieces::PixelRect{125, 20, 50, 50}));  // 20 × 20 enlarged 2.5 times
    const QImage image = decoded(square.png);
    EXPECT_EQ(image.size(), QSize(50, 50));
    EXPECT_GT(image.pixelColor(25, 25).green(), 200);
    // Bytes that are no picture take the plain path.
    EXPECT_FALSE(result.cuts[1].clean);
    EXPECT_EQ(result.cuts[1].box, (CollagePieces::PixelRect{10, 10, 20, 20}));
}

TEST_F(CollageCutTest, TheBackdropBlursThePiecesPlacesAndLeavesTheRestSharp) {
    const CollagePieces::Result none = cut({}, true);
    ASSERT_TRUE(none.backdrop);
    const QImage whole = decoded(*none.backdrop);
    EXPECT_EQ(whole.size(), QSize(200, 100));

    const CollagePieces::Result result = cut({{"stripes", {140, 30, 40, 40}, false, {}}}, true);
    ASSERT_TRUE(result.backdrop);
    const QImage backdrop = decoded(*result.backdrop);
    // Sharp stripes two columns apart are black against white, a lightness difference of 255, and
    // blurring draws them towards the same grey. Measuring the backdrop without pieces at the same
    // spot shows that the piece causes the drop.
    auto contrast = [&](const QImage& image, int x, int y) {
        return std::abs(image.pixelColor(x, y).lightness() - image.pixelColor(x + 2, y).lightness());
    };
    EXPECT_GT(contrast(backdrop, 110, 50), 150);  // far from the piece: stripes as sharp as before
    EXPECT_LT(contrast(backdrop, 160, 50), 60);   // under the piece: blurred to grey
    EXPECT_GT(contrast(whole, 160, 50), 150);
}

TEST_F(CollageCutTest, ACleanPiecesPlaceIsFilledFromItsSurroundings) {
    QImage clean(60, 60, QImage::Format_RGBA8888);
    clean.fill(Qt::transparent);
    QPainter painter(&clean);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::red);
    painter.drawEllipse(QPoint(30, 30), 30, 30);
    painter.end();
    const CollagePieces::Result result = cut({{"disc", {20, 20, 60, 60}, true, bytesOf(png(clean))}}, true);
    ASSERT_TRUE(result.backdrop);
    ASSERT_TRUE(result.cuts[0].clean);
    // The picture is pure red at (50, 50), so blue found there must have come from outside the
    // disc.
    const QColor centre = decoded(*result.backdrop).pixelColor(50, 50);
    EXPECT_LT(centre.red(), 100);   // the red disc is gone
    EXPECT_GT(centre.blue(), 120);  // filled with the blue around it
}

class CutPiecesToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The switch is static and outlives the fixture, so TearDown turns it off again for later
        // tests in the same process.
        AssetDownload::allowLoopbackForTesting(true);
        ASSERT_TRUE(server.start());
        project.addMedia("photo-1", project.picture("photo", 240, 160, Qt::gray), "png");
        project.analyse("photo-1", MediaKind::photo, 0, 240, 160);
        open = &project.store();
        tools.setAnalysisWait(1, std::chrono::milliseconds(0));
    }
    void TearDown() override { AssetDownload::allowLoopbackForTesting(false); }

    DeviceTools::Result run(const QJsonObject& args) {
        return QCoro::waitFor(tools.call(QStringLiteral("cut_pieces"), args));
    }
    qsizetype clipCount() { return project.store().clipFiles().size(); }

    testing::ToolProject project;
    FakeServer server;
    ProjectStore* open = nullptr;
    // Declared last and so destroyed first: the lambda reaches into this fixture, and the pointer
    // it reads must outlive the tools that hold it.
    DeviceTools tools{[this] { return open; }};
};

TEST_F(CutPiecesToolTest, SavesEachPieceAsAClipAndAnswersWithSortedJSON) {
    // The tool takes corners [x0, y0, x1, y1], unlike the x, y, width and height of the cutter.
    // This box reaches down to 220 in a picture 160 high, so the answer must say 160.
    const DeviceTools::Result result =
        run({{"clip", "photo-1"},
             {"backdrop", false},
             {"pieces", QJsonArray{QJsonObject{
                            {"name", "hat"}, {"box", QJsonArray{10, 20, 110, 220}}, {"mode", "crop"}}}}});
    ASSERT_FALSE(result.failed) << result.error.toStdString();
    const QString text = result.content.last().toObject().value("text").toString();
    const QJsonObject answer = QJsonDocument::fromJson(text.toUtf8()).object();
    ASSERT_EQ(answer.value("pieces").toArray().size(), 1);
    const QString clip = answer.value("pieces").toArray()[0].toObject().value("clip").toString();
    EXPECT_TRUE(clip.startsWith("photo-1-hat")) << clip.toStdString();
    // Compares the text itself and not the parsed object, which fixes the order of the keys and
    // the lack of spaces. The clip's name is taken from the answer, as only its beginning is
    // known.
    EXPECT_EQ(text,
              QStringLiteral(R"({"picture":{"height":160,"width":240},"pieces":[{"box":[10,20,110,160],)"
                             R"("clip":")") +
                  clip + R"(","name":"hat"}]})");
    EXPECT_TRUE(project.store().clipFiles().contains(clip));
    EXPECT_FALSE(answer.contains("backdrop"));
}

TEST_F(CutPiecesToolTest, ACleanCutOutThatDoesNotDownloadIsCutHere) {
    server.route("/gone.png", [](const FakeServer::Request&) {
        return FakeServer::Reply::raw(404, "text/html", "<p>no</p>");
    });
    // No backdrop is mentioned, and one is made all the same, as the last check shows. The name
    // "!!" has no letter or digit, and "piece" takes its place in the clip's name.
    const DeviceTools::Result result =
        run({{"clip", "photo-1"},
             {"pieces", QJsonArray{QJsonObject{{"name", "!!"},
                                               {"box", QJsonArray{0, 0, 50, 50}},
                                               {"mode", "clean"},
                                               {"url", server.baseUrl() + "/gone.png"}}}}});
    ASSERT_FALSE(result.failed) << result.error.toStdString();
    const QJsonObject answer =
        QJsonDocument::fromJson(result.content.last().toObject().value("text").toString().toUtf8()).object();
    const QJsonObject piece = answer.value("pieces").toArray()[0].toObject();
    EXPECT_FALSE(piece.contains("clean"));
    // Fetched once; cut here, where a flat grey picture shows no subject, whose note replaces the download's.
    EXPECT_EQ(server.requestsTo("/gone.png").size(), 1);
    EXPECT_EQ(piece.value("note").toString(), "no subject found in the box: kept as a crop");
    EXPECT_TRUE(piece.value("clip").toString().startsWith("photo-1-piece"));
    EXPECT_TRUE(answer.value("backdrop").toString().startsWith("photo-1-backdrop"));
}

TEST_F(CutPiecesToolTest, AMissedDownloadIsNotedOnAPieceCutHereAndAReadyCutOutIsUsed) {
    QImage picture(240, 160, QImage::Format_RGB32);
    // The cut made here therefore finds its subject, and no note about a missing one can replace
    // the note about the download.
    picture.fill(Qt::red);  // a subject everywhere
    const std::filesystem::path file = project.media().folder() / "red.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));
    project.addMedia("red", file, "png");
    project.analyse("red", MediaKind::photo, 0, 240, 160);
    open = &project.store();
    tools.setSubjectMask(std::make_shared<RedSubject>());
    QImage clean(20, 20, QImage::Format_RGBA8888);
    clean.fill(Qt::green);
    server.route("/clean.png", [bytes = png(clean)](const FakeServer::Request&) {
        return FakeServer::Reply::raw(200, "image/png", bytes);
    });
    server.route("/gone.png", [](const FakeServer::Request&) {
        return FakeServer::Reply::raw(404, "text/html", "<p>no</p>");
    });
    const DeviceTools::Result result =
        run({{"clip", "red"},
             {"backdrop", false},
             {"pieces", QJsonArray{QJsonObject{{"name", "a"},
                                               {"box", QJsonArray{0, 0, 50, 50}},
                                               {"mode", "clean"},
                                               {"url", server.baseUrl() + "/gone.png"}},
                                   QJsonObject{{"name", "b"},
                                               {"box", QJsonArray{100, 0, 200, 50}},
                                               {"mode", "clean"},
                                               {"url", server.baseUrl() + "/clean.png"}}}}});
    ASSERT_FALSE(result.failed) << result.error.toStdString();
    const QJsonArray pieces =
        QJsonDocument::fromJson(result.content.last().toObject().value("text").toString().toUtf8())
            .object()
            .value("pieces")
            .toArray();
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0].toObject().value("note").toString(),
              "the clean cut-out didn't download: cut here instead");
    EXPECT_FALSE(pieces[0].toObject().contains("clean"));
    EXPECT_TRUE(pieces[1].toObject().value("clean").toBool());
    // The 20 × 20 square is enlarged 2.5 times to the box's height of 50 and centred in its 100
    // columns: 125 to 175.
    EXPECT_EQ(pieces[1].toObject().value("box").toArray(), (QJsonArray{125, 0, 175, 50}));
    EXPECT_FALSE(pieces[1].toObject().contains("note"));
}

TEST_F(CutPiecesToolTest, BadPiecesFailBeforeAnythingIsSaved) {
    // Taken before the five failing calls and compared once after them, so a clip saved by any of
    // them would show.
    const qsizetype before = clipCount();
    for (const QJsonValue& box :
         {QJsonValue(QJsonArray{10, 20, 10, 220}), QJsonValue(QJsonArray{1, 2, 3}), QJsonValue("0 0 1 1")}) {
        const DeviceTools::Result result =
            run({{"clip", "photo-1"}, {"pieces", QJsonArray{QJsonObject{{"name", "a"}, {"box", box}}}}});
        ASSERT_TRUE(result.failed);
        EXPECT_EQ(result.error, "each piece needs a name and a box [x0, y0, x1, y1]");
    }
    EXPECT_EQ(run({{"clip", "nope"}}).error, "no picture \"nope\" in this project (list_media)");
    EXPECT_EQ(
        run({{"clip", "photo-1"},
             {"pieces", QJsonArray{QJsonObject{{"name", "far"}, {"box", QJsonArray{900, 0, 990, 90}}}}}})
            .error,
        "piece \"far\": its box is outside the picture (240×160)");
    EXPECT_EQ(clipCount(), before);
}

}  // namespace
}  // namespace kestrune
