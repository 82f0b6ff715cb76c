// The graphic export sheet, driven with real clicks offscreen: the chips and the switch, a small graphic
// exported to a file, the save panel's copy, and the errors shown copyable.
#include "Kestrune/export/GraphicExportSheet.h"
#include "Kestrune/export/GraphicFileWriter.h"
#include "Kestrune/export/GraphicsCapture.h"
#include "KestruneCore/media/RenderError.h"
#include "tests/app/plan/PlanHarness.h"
#include "tests/app/shell/AppFixture.h"

#include <QClipboard>
#include <QFile>
#include <QProcess>

namespace kestrune {
namespace {

// A 64 × 64 page: a gold block on transparency that moves 4 pixels right each frame.
class DrawnGraphic : public GraphicsFrameSource {
public:
    explicit DrawnGraphic(int fps, bool blank) : fps_(fps), blank_(blank) {}
    std::optional<std::string> frameKey(const std::string&, std::int64_t) override { return std::nullopt; }
    std::int64_t keyedFrames() const override { return 0; }
    // An empty result stands for a picture that could not be taken. With blank set, even the first
    // frame fails, and the export then stops with the "frame 0" message the failure test expects.
    std::optional<Bitmap> frame(double t) override {
        if (blank_) return std::nullopt;
        // Adding 0.5 before the cut to int picks the nearest frame. At 30 fps a time of 0.0999
        // gives 2.997, which becomes frame 3; plain truncation would give 2 and draw the block 4
        // pixels too far left.
        const int i = int(t * fps_ + 0.5);
        Bitmap b(64, 64);
        // The block covers rows 16 to 47 and 24 columns starting at 4 * i. The x < 64 test keeps
        // writes inside the bitmap: frame 11 covers columns 44 to 63 instead of 44 to 67, and from
        // frame 16 on nothing is drawn.
        for (int y = 16; y < 48; ++y)
            for (int x = 4 * i; x < 4 * i + 24 && x < 64; ++x) {
                std::uint8_t* p = b.pixel(x, y);
                p[0] = 255, p[1] = 196, p[3] = 255;
            }
        return b;
    }
    std::string statsText() const override { return {}; }
    void tearDown() override {}

private:
    int fps_;
    bool blank_;
};

// Stands in for the real page capture but goes through the real geometry, file naming and writer.
// The strings and settings are taken by value because a coroutine keeps its own copies while
// suspended, whereas a reference to a caller's temporary would dangle. The result is the path that
// the sheet then reports as filePath().
QCoro::Task<QString> exportDrawn(QString folder, GraphicTemplate tmpl, GraphicExport::Options options,
                                 std::function<void(double)> progress, QObject* owner, bool blank) {
    const GraphicExport::Geometry geometry = GraphicExport::geometry({"<p>", tmpl.seconds, 64, 64}, options);
    // The source gets the frame rate the geometry settled on, so its frame numbers agree with the
    // times the writer asks for.
    auto source = std::make_shared<DrawnGraphic>(geometry.fps, blank);
    const QString file = folder + u'/' + GraphicExport::fileName(tmpl.name, options);
    auto written =
        GraphicExport::writeFileAsync(source, geometry, options, file.toStdString(), progress, owner);
    co_await std::move(written);
    co_return file;
}

// Asks ffprobe about the first video stream and returns bare values, one per line, so width and
// height come back as "540\n540". If ffprobe cannot run, the result is empty and the comparisons
// in the tests fail.
QString probe(const QString& file, const QString& entries) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                              "default=noprint_wrappers=1:nokey=1", file});
    ffprobe.waitForFinished();
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

// Opens the export sheet with a drawn graphic in place of a captured page. The exporter set in
// open() reads blank and fills reported on each export, so a test can change the outcome between
// two clicks.
struct ExportSheetTest : AppFixture {
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<QQmlApplicationEngine> harness;
    std::vector<double> reported;
    bool blank = false;

    // The QML holds the store as its project, so the engine and its window go before the store.
    void TearDown() override {
        harness.reset();
        store.reset();
        AppFixture::TearDown();
    }

    void open() {
        start();
        store = std::make_unique<ProjectStore>(makeProject("Beach day"));
        harness = std::make_unique<QQmlApplicationEngine>();
        window = PlanHarness::load(*harness, store.get(), {1280, 800});
        ASSERT_NE(window, nullptr);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QObject* s = findObject("exportSheet");
        // The panel's own QML (Qt's non-native file dialog) keeps its pictures past the end of the program,
        // which the leak checker reports; its answers are given through the model here.
        s->setProperty("savePanel", false);
        // Replaces the three-second template from the harness. The length of 0.2 s is shorter than
        // what the sheet offers: its summary reads 0.8 s.
        sheet().setTemplateMap({{"id", "lower-third"}, {"name", "Lower third"}, {"seconds", 0.2}});
        const QString folder = dir.filePath("exports");
        QDir().mkpath(folder);
        // The folder is captured by value because the exporter is called long after open() has
        // returned. Progress is noted for the test and still passed on, so the sheet's own display
        // keeps working.
        sheet().setExporter([this, folder](GraphicTemplate t, GraphicExport::Options o,
                                           std::function<void(double)> progress, QObject* owner) {
            auto report = [this, progress](double p) {
                reported.push_back(p);
                progress(p);
            };
            return exportDrawn(folder, std::move(t), std::move(o), report, owner, blank);
        });
        QMetaObject::invokeMethod(s, "open");
        ASSERT_EVENTUALLY(s->property("opened").toBool());
    }
    // Looks the model up through the window on each call, so open() must have succeeded first.
    GraphicExportSheet& sheet() {
        return *findObject("exportSheet")->property("model").value<GraphicExportSheet*>();
    }
    QString text(const QString& name) const { return find(name)->property("text").toString(); }
};

TEST_F(ExportSheetTest, ExportsTheChosenFormatAndSavesACopyWhereThePanelSays) {
    open();
    EXPECT_EQ(text("exportTitle"), "Export Lower third");
    EXPECT_EQ(text("exportSummary"), "1724×1080 · MP4 · 0.8 s");
    EXPECT_FALSE(find("exportProgress")->isVisible());

    // The quality sets 540 and the square shape makes both sides equal, hence 540×540 in the
    // summary and later in the file itself.
    click("exportChipFormatGIF");
    click("exportChipQuality540p");
    click("exportChipSize1:1");
    EXPECT_EQ(sheet().formatName(), "gif");
    EXPECT_EQ(text("exportSummary"), "540×540 · GIF · 0.8 s");
    click("exportMain");
    // Saving means the file is made and waits for a place to go. With the panel switched off, the
    // test gives the panel's answers through saveTo() and saveCancelled().
    ASSERT_EVENTUALLY(sheet().saving());
    EXPECT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    const QString made = sheet().filePath();
    EXPECT_TRUE(made.endsWith("/Lower third.gif")) << made.toStdString();
    EXPECT_EQ(probe(made, "format=format_name"), "gif");
    EXPECT_EQ(probe(made, "stream=width,height"), "540\n540");
    EXPECT_EQ(text("exportStatus"), "Done");
    EXPECT_EQ(sheet().mainButtonTitle(), "Save…");
    EXPECT_EQ(sheet().defaultFileName(), "Lower third");

    // The panel closed without saving keeps the file; "Save…" opens it again without exporting.
    sheet().saveCancelled();
    // Emptied so that a second export would show up as new progress values.
    reported.clear();
    click("exportMain");
    EXPECT_TRUE(sheet().saving());
    EXPECT_TRUE(reported.empty());

    // A folder that isn't there: the reason is shown and the file kept for another try.
    sheet().saveTo(QUrl::fromLocalFile(dir.filePath("nowhere/Lower third.gif")));
    ASSERT_EVENTUALLY(find("exportError")->isVisible());
    // Just the start is compared, since the rest of the message is the reason for the failure.
    EXPECT_TRUE(sheet().problemText().startsWith("Couldn't save the file there: "));
    EXPECT_EQ(sheet().filePath(), made);

    const QString saved = dir.filePath("Lower third.gif");
    sheet().saveTo(QUrl::fromLocalFile(saved));
    ASSERT_EVENTUALLY(!findObject("exportSheet")->property("visible").toBool());
    EXPECT_EQ(probe(saved, "format=format_name"), "gif");
    EXPECT_TRUE(QFile::exists(made)) << "a copy, never a move";
}

TEST_F(ExportSheetTest, TransparencyMakesAMovWithAlpha) {
    open();
    click("exportTransparent");
    EXPECT_TRUE(sheet().transparent());
    EXPECT_EQ(sheet().formatName(), "mov");
    EXPECT_FALSE(find("exportChipFormatMP4")->isEnabled());
    EXPECT_TRUE(find("exportCheckerboard")->isVisible());
    EXPECT_TRUE(text("exportSummary").endsWith(" · transparent"));
    click("exportChipQuality540p");
    click("exportMain");
    ASSERT_EVENTUALLY(sheet().saving());
    const QString made = sheet().filePath();
    EXPECT_TRUE(made.endsWith("/Lower third (transparent).mov")) << made.toStdString();
    // ffprobe reports this family of containers as one comma-separated list of names beginning
    // with "mov", so the start is compared.
    EXPECT_TRUE(probe(made, "format=format_name").startsWith("mov,"));
    EXPECT_EQ(probe(made, "stream=codec_name"), "prores");
    // Pixel formats with alpha carry an extra letter, as in yuva444p10le against yuv422p10le.
    EXPECT_TRUE(probe(made, "stream=pix_fmt").contains("a")) << "keeps its alpha";

    // Any change afterwards turns "Save…" back into "Export" while "Done" stays.
    sheet().saveCancelled();
    // The file already made no longer matches the settings, so the button must offer a new export
    // and not the old file.
    click("exportChipQuality720p");
    EXPECT_EQ(sheet().mainButtonTitle(), "Export");
    EXPECT_EQ(text("exportStatus"), "Done");
}

TEST_F(ExportSheetTest, AFailedExportShowsItsErrorCopyableAndKeepsTheSettings) {
    open();
    // Set after open() and before the click: the exporter reads the flag when an export starts.
    blank = true;
    click("exportChipFormatGIF");
    click("exportChipQuality540p");
    click("exportMain");
    ASSERT_EVENTUALLY(find("exportError")->isVisible());
    EXPECT_EQ(sheet().problemText(), "Couldn't capture frame 0 of the graphic.");
    EXPECT_FALSE(find("exportProgress")->isVisible());
    EXPECT_EQ(sheet().formatName(), "gif");
    EXPECT_TRUE(find("exportMain")->isEnabled());
    click("copyError");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Couldn't capture frame 0 of the graphic.");

    // The next export clears the error first; Escape closes the sheet.
    blank = false;
    // The format and quality are not chosen again, so this export also runs on the settings kept
    // from the failed one.
    click("exportMain");
    ASSERT_EVENTUALLY(sheet().saving());
    EXPECT_FALSE(find("exportError")->isVisible());
    sheet().saveCancelled();
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(!findObject("exportSheet")->property("visible").toBool());
}

}  // namespace
}  // namespace kestrune
