/*
 * Checks the sums, texts and dialog states around a graphic's export, without capturing or
 * encoding a frame. The first tests call static GraphicExport functions with plain values: a page
 * and options go in, and a size, a codec, a parsed reply, a request body or a file name comes out.
 * The sheet tests drive a GraphicExportSheet by its setters and its main button, with a lambda in
 * the exporter's place that returns a path or throws. There the order of calls matters: a finished
 * export opens the save panel, saving ends it, and a changed option asks for a new export.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>

#include "Kestrune/export/GraphicExport.h"
#include "Kestrune/export/GraphicExportSheet.h"
#include "tests/support/core/FileSizeLimit.h"

using namespace kestrune;
using Format = GraphicExport::Format;

// The short side sets the scale and the other side follows. A page of 860 × 500 at 540 is scaled
// by 1.08, so its width of 928.8 becomes the even 928. A length of 0 seconds still gives one
// frame, and transparency changes the codec for MOV but not for MP4.
TEST(GraphicExportTest, GeometryFollowsThePageTheShortSideAndTheFormat) {
    struct Case {
        std::int64_t w, h, shortSide;
        double seconds;
        Format format;
        bool transparent;
        std::int64_t outW, outH, frames;
        // Scale of the capture, which can differ from that of the output: 1080 × 1920 exported at
        // 2160 is twice the page, yet is captured at 1.6 and has to be enlarged afterwards.
        double capture;
        GraphicExport::Codec codec;
    } cases[] = {
        {1080, 1920, 720, 3, Format::mp4, false, 720, 1280, 90, 720.0 / 1080, GraphicExport::Codec::h264},
        {1080, 1920, 1080, 3, Format::mp4, false, 1080, 1920, 90, 1.0, GraphicExport::Codec::h264},
        {1080, 1920, 2160, 3, Format::mp4, false, 2160, 3840, 90, 1.6, GraphicExport::Codec::hevc},
        {860, 500, 540, 1, Format::mp4, false, 928, 540, 30, 1.0, GraphicExport::Codec::h264},
        {1080, 1920, 1080, 3, Format::gif, false, 1080, 1920, 75, 1.0, GraphicExport::Codec::h264},
        {1080, 1920, 1080, 0, Format::mp4, false, 1080, 1920, 1, 1.0, GraphicExport::Codec::h264},
        {1080, 1920, 1080, 3, Format::mov, true, 1080, 1920, 90, 1.0, GraphicExport::Codec::prores4444},
        {1080, 1920, 1080, 3, Format::mp4, true, 1080, 1920, 90, 1.0, GraphicExport::Codec::h264},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.shortSide));
        const auto g = GraphicExport::geometry({"<p>", c.seconds, c.w, c.h},
                                               {c.format, c.transparent, c.shortSide, "card"});
        EXPECT_EQ(g.width, c.outW);
        EXPECT_EQ(g.height, c.outH);
        EXPECT_EQ(g.frames, c.frames);
        EXPECT_NEAR(g.captureScale, c.capture, 1e-12);
        EXPECT_EQ(g.codec, c.codec);
        // Six bits for each output pixel, whatever the codec: 1080 × 1920 gives 12,441,600.
        EXPECT_EQ(g.bitRate, c.outW * c.outH * 6);
    }
    const auto last = GraphicExport::geometry({"<p>", 3, 1080, 1920}, {});
    // Frame times count from 0, so the last of 90 frames starts at 89/30 s, one frame before the
    // page's 3 seconds are over.
    EXPECT_DOUBLE_EQ(last.frameTime(last.frames - 1), 89.0 / 30);
}

TEST(GraphicExportTest, FiguresThatCantBeRenderedFailBeforeAnythingIsCaptured) {
    // One bad figure in each page: no width, a negative height, a length that isn't a number, a
    // length that would need about 3e13 frames at 30 a second, and a height out of proportion. The
    // short side of 0 is tried separately, as it belongs to the options.
    const GraphicExport::Page pages[] = {{"", 1, 0, 100},
                                         {"", 1, 100, -5},
                                         {"", std::nan(""), 100, 100},
                                         {"", 1e12, 100, 100},
                                         {"", 1, 100, 100000}};
    for (const auto& page : pages) EXPECT_THROW(GraphicExport::geometry(page, {}), std::exception);
    EXPECT_THROW(GraphicExport::geometry({"", 1, 100, 100}, {Format::mp4, false, 0, "card"}), std::exception);
}

TEST(GraphicExportTest, TheReplyIsCheckedAndTheRequestCarriesThreeKeys) {
    EXPECT_TRUE(GraphicExport::parseReply(200, R"({"html":"<p>","seconds":2.5,"width":860,"height":500})"));
    // Each row breaks one thing. The first body is well formed, so its status alone must reject
    // it; the others arrive with 200 and fail as an array instead of an object, a fractional
    // width, an html that is a number and a length given as a string.
    const std::pair<int, const char*> bad[] = {{500, R"({"html":"<p>","seconds":2,"width":8,"height":5})"},
                                               {200, R"([1])"},
                                               {200, R"({"html":"<p>","seconds":2,"width":8.5,"height":5})"},
                                               {200, R"({"html":1,"seconds":2,"width":8,"height":5})"},
                                               {200, R"({"html":"<p>","seconds":"2","width":8,"height":5})"}};
    for (const auto& [status, body] : bad) EXPECT_FALSE(GraphicExport::parseReply(status, body)) << body;
    const QJsonObject body =
        QJsonDocument::fromJson(
            GraphicExport::requestBody("t1", {{"title", "Hi"}}, {Format::gif, true, 540, "9:16"}))
            .object();
    // QJsonObject returns its keys sorted, so this list must stay alphabetical. Format,
    // transparency and short side stay out of the request.
    EXPECT_EQ(body.keys(), (QStringList{"fields", "shape", "template"}));
    EXPECT_EQ(body["shape"], "9:16");
}

TEST(GraphicExportTest, FileNamesLoseTheirSlashes) {
    // The slash becomes a dash, since the name is used as a single path component. The transparent
    // mark follows the option and not the result: the MP4 gets it too.
    EXPECT_EQ(GraphicExport::fileName("Promo/Intro", {Format::gif, false, 1080, "card"}), "Promo-Intro.gif");
    EXPECT_EQ(GraphicExport::fileName("Promo", {Format::mp4, true, 1080, "card"}), "Promo (transparent).mp4");
}

TEST(GraphicExportSheetTest, OpensOnCardAt1080AsMP4WithTheSummary) {
    // No width or height in the template, so the sheet falls back to a card of 964 × 604. At a
    // short side of 1080 that makes 1723.7 wide, shown as 1724. The shapes set further down
    // replace the card's proportions.
    GraphicExportSheet sheet({"t", "Lower third", 3, std::nullopt, std::nullopt});
    EXPECT_EQ(sheet.pageSize(), QSize(964, 604));
    EXPECT_EQ(sheet.summary(), "1724×1080 · MP4 · 3.6 s");
    EXPECT_EQ(sheet.title(), "Export Lower third");
    sheet.setShape("9:16");
    sheet.setShortSide(720);
    EXPECT_EQ(sheet.summary(), "720×1280 · MP4 · 3.6 s");
    sheet.setShape("16:9");
    sheet.setShortSide(2160);
    EXPECT_TRUE(sheet.summary().startsWith("3840×2160"));
    sheet.setShape("1:1");
    sheet.setShortSide(540);
    EXPECT_TRUE(sheet.summary().startsWith("540×540"));
}

TEST(GraphicExportSheetTest, TransparencyChoosesMOVAndDisablesMP4) {
    GraphicExportSheet sheet({"t", "T", 1, 860, 500});
    sheet.setTransparent(true);
    EXPECT_EQ(sheet.options().format, Format::mov);
    EXPECT_FALSE(sheet.mp4Enabled());
    EXPECT_TRUE(sheet.checkerboard());
    EXPECT_TRUE(sheet.summary().endsWith(" · transparent"));
    // Ignored while transparency is on. Turning it off enables MP4 again but doesn't bring back
    // the earlier choice, so the format stays MOV.
    sheet.setFormat(Format::mp4);
    EXPECT_EQ(sheet.options().format, Format::mov);
    sheet.setTransparent(false);
    EXPECT_EQ(sheet.options().format, Format::mov);
    EXPECT_TRUE(sheet.mp4Enabled());
    sheet.setFormat(Format::gif);
    EXPECT_FALSE(sheet.checkerboard());
}

TEST(GraphicExportSheetTest, ExportStatesAndTheSavePanel) {
    GraphicExportSheet sheet({"t", "T", 1, std::nullopt, std::nullopt});
    std::vector<QString> statuses;
    sheet.mainButton(
        [&](const GraphicTemplate&, const GraphicExport::Options&, const std::function<void(double)>& p) {
            // The percentage is cut and not rounded: 0.999 shows as 99%, so 100% can't appear
            // before the export is complete. The status is read in here because it is replaced as
            // soon as the lambda returns.
            p(0.999);
            statuses.push_back(*sheet.statusText());
            EXPECT_FALSE(sheet.mainButtonEnabled());
            return QString("/tmp/T.mp4");
        });
    EXPECT_EQ(statuses, std::vector<QString>{"Rendering… 99%"});
    EXPECT_EQ(sheet.statusText(), "Done");
    EXPECT_EQ(sheet.mainButtonTitle(), "Save…");
    EXPECT_TRUE(sheet.saving());
    sheet.saveFinished(std::nullopt);
    EXPECT_FALSE(sheet.saving());
    sheet.mainButton({});  // the panel again, without exporting
    EXPECT_TRUE(sheet.saving());
    // A changed option makes the exported file out of date, so the button offers an export again,
    // while the status text stays as it was.
    sheet.setShortSide(540);
    EXPECT_EQ(sheet.mainButtonTitle(), "Export");
    EXPECT_EQ(sheet.statusText(), "Done");

    // An exporter reports failure by throwing. The exception's text becomes the sheet's problem,
    // the progress is cleared and the button is ready for another try.
    sheet.mainButton([](const GraphicTemplate&, const GraphicExport::Options&,
                        const std::function<void(double)>&) -> QString {
        throw std::runtime_error(GraphicExport::serverText);
    });
    EXPECT_FALSE(sheet.progress());
    EXPECT_EQ(sheet.problem(), GraphicExport::serverText);
    EXPECT_EQ(sheet.mainButtonTitle(), "Export");
}

TEST(GraphicExportSheetTest, AFullDiskLeavesNothingHalfWrittenInTheFolderAndSaysSo) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath("export"));
    ASSERT_TRUE(QDir(tmp.path()).mkpath("Videos"));
    const QString exported = tmp.filePath("export/Name bar.gif");
    const QByteArray bytes(256 * 1024, 'g');
    {
        // The block closes the file before the sheet copies it, so all 256 KiB have left QFile's
        // buffer.
        QFile file(exported);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    GraphicExportSheet sheet({"name-bar", "Name bar", 4, std::nullopt, std::nullopt});
    sheet.setFormat(Format::gif);
    sheet.mainButton([&](const GraphicTemplate&, const GraphicExport::Options&, const std::function<void(double)>&) {
        return exported;
    });
    ASSERT_TRUE(sheet.saving());
    const QDir videos(tmp.filePath("Videos"));
    const QString target = videos.filePath("Name bar.gif");
    // Hidden and system files are listed too, so a temporary file with a leading dot would be
    // noticed.
    const auto inFolder = [&] { return videos.entryList(QDir::Files | QDir::Hidden | QDir::System); };

    // Room for a part of the file only: the disk fills up during the copy (and, for an earlier file of that
    // name, which stays as it was).
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier);
        if (earlier) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("earlier");
        }
        {
            // 64 KiB of room for a file of 256 KiB. The limit must end with this block, because
            // later steps write files as well.
            kestrune::testing::FileSizeLimit full(64 * 1024);
            sheet.saveTo(QUrl::fromLocalFile(target));
        }
        EXPECT_EQ(sheet.problem(), "There isn't room for the file there: the disk is full. Free some space or "
                                   "choose another folder, then save it again.");
        EXPECT_FALSE(sheet.saving());
        EXPECT_EQ(sheet.mainButtonTitle(), "Save…");  // the exported file is kept for another try
        EXPECT_EQ(inFolder(), earlier ? QStringList{"Name bar.gif"} : QStringList{});
        if (earlier) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "earlier");
        }
    }

    // With room again the same file saves, whole.
    bool dismissed = false;
    QObject::connect(&sheet, &GraphicExportSheet::dismissRequested, [&] { dismissed = true; });
    // The failed save closed the panel but kept the exported file, so the button opens the panel
    // again with no exporter given. This save replaces the earlier file and asks for the sheet to
    // be closed.
    sheet.mainButton({});
    sheet.saveTo(QUrl::fromLocalFile(target));
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(inFolder(), QStringList{"Name bar.gif"});
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), bytes);
}
