/*
 * Runs the media tools by name against a small project and checks the pictures, texts and errors
 * they answer with, including what becomes of numbers far out of range. A clip has to be both
 * added and analysed before the tools can use it; they ask for the open store when called, so a
 * test can also run them with none open. A failed call carries an error message, while a
 * successful one has a content list in which a text, where there is one, comes last. The final two
 * tests need no project: they check the text made from heard words and cuts, and how arguments are
 * read by type.
 */
#include "Kestrune/link/DeviceTools.h"
#include "tests/app/link/ToolProject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QJsonDocument>

namespace kestrune {
namespace {

using testing::blockImage;
using ::testing::HasSubstr;

class DeviceToolsTest : public ::testing::Test {
protected:
    DeviceTools::Result run(const QString& name, const QJsonObject& args = {}) {
        return QCoro::waitFor(tools.call(name, args));
    }
    // ASSERT_ macros return nothing and so cannot stand in a function that gives back a string.
    // With EXPECT_, a call that wrongly succeeds is reported with the tool's name and the caller's
    // comparison still runs.
    std::string error(const QString& name, const QJsonObject& args = {}) {
        const DeviceTools::Result result = run(name, args);
        EXPECT_TRUE(result.failed) << name.toStdString();
        return result.error.toStdString();
    }
    // Needs a result that has content: QJsonArray::last() must not be called on an empty array.
    // The text of a failed call is in its error instead.
    static QString lastText(const DeviceTools::Result& result) {
        return result.content.last().toObject().value("text").toString();
    }

    testing::ToolProject project;
    // Null until a test sets it, which is how the "no project open" answer is reached.
    ProjectStore* open = nullptr;
    DeviceTools tools{[this] { return open; }};
};

TEST_F(DeviceToolsTest, CommonFailuresNameTheProblem) {
    EXPECT_EQ(error("get_frames", {{"clip", "c"}}), "no project open");
    open = &project.store();
    EXPECT_EQ(error("make_coffee"), "unknown tool make_coffee");
    EXPECT_EQ(error("get_frames", {{"clip", "nope"}}), "no clip nope on this computer");
    // A clip that is in the project but not analysed yet cannot be used either.
    project.addMedia("fresh", project.halves(), "mp4");
    open = &project.store();
    EXPECT_EQ(error("read_text", {{"clip", "fresh"}}), "no clip fresh on this computer");
}

TEST_F(DeviceToolsTest, FramesAreClampedToTheClipAndShowItsPicture) {
    project.addMedia("halves", project.halves(), "mp4");
    project.analyse("halves", std::nullopt, 1.0, 160, 90);
    open = &project.store();
    // Ten times (only eight used), one before the start and one past the end; size below the minimum.
    QJsonArray times{0.5, 99, -3, 0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8};
    const DeviceTools::Result result =
        run("get_frames", {{"clip", "halves"}, {"times", times}, {"size", 100}});
    ASSERT_FALSE(result.failed) << result.error.toStdString();
    ASSERT_EQ(result.content.size(), 9);
    EXPECT_EQ(lastText(result), "frames at 0.50, 0.95, 0.00, 0.10, 0.20, 0.30, 0.40, 0.60 s");
    const QJsonObject first = result.content.first().toObject();
    EXPECT_EQ(first.value("mimeType").toString(), "image/jpeg");
    const QImage frame = blockImage(first);
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.width(), 128);  // 160 wide, limited to the smallest size of 128
    // A quarter and three quarters across lie well inside the red and blue halves. The bounds are
    // loose because the frame has been through JPEG, which does not keep colours exact.
    const QColor left = frame.pixelColor(frame.width() / 4, frame.height() / 2);
    const QColor right = frame.pixelColor(frame.width() * 3 / 4, frame.height() / 2);
    EXPECT_GT(left.red(), 180);
    EXPECT_LT(left.blue(), 80);
    EXPECT_GT(right.blue(), 180);
    EXPECT_LT(right.red(), 80);
}

TEST_F(DeviceToolsTest, FramesWithoutTimesAnswerOnlyTheText) {
    project.addMedia("halves", project.halves(), "mp4");
    project.analyse("halves", std::nullopt, 1.0, 160, 90);
    open = &project.store();
    // A times list with a string in it counts as absent.
    const DeviceTools::Result result = run("get_frames", {{"clip", "halves"}, {"times", QJsonArray{1, "x"}}});
    // The valid 1 is not kept either. That leaves no pictures, and two spaces in the text where
    // the times would stand.
    ASSERT_EQ(result.content.size(), 1);
    EXPECT_EQ(lastText(result), "frames at  s");
}

TEST_F(DeviceToolsTest, PhotosAndSoundsAnswerByTheirKind) {
    project.addMedia("pic", project.picture("pic", 400, 300, Qt::green), "png");
    // The size recorded here differs on purpose from the 400 × 300 file: the text below must give
    // the recorded size, not the one of the decoded picture.
    project.analyse("pic", MediaKind::photo, 0, 4032, 3024);
    project.addMedia("voice", project.speech("hello", "hello"), "wav");
    project.analyse("voice", MediaKind::audio, 1.0, 0, 0);
    open = &project.store();

    const DeviceTools::Result photo = run("get_frames", {{"clip", "pic"}, {"times", QJsonArray{5}}});
    ASSERT_EQ(photo.content.size(), 2);
    EXPECT_EQ(lastText(photo), "photo pic, 4032×3024 (the whole photo; times don't apply)");
    EXPECT_GT(blockImage(photo.content.first().toObject()).pixelColor(10, 10).green(), 200);

    EXPECT_EQ(error("get_frames", {{"clip", "voice"}}),
              "voice is audio; it has no frames (use its transcript)");
    EXPECT_EQ(error("read_text", {{"clip", "voice"}, {"t", 0.25}}), "couldn't decode a frame at 0.25");
    EXPECT_EQ(error("contact_sheet", {{"clip", "voice"}}), "voice is audio");
    EXPECT_EQ(error("best_frame", {{"clip", "voice"}}), "voice is audio");
    EXPECT_EQ(error("find_beats", {{"clip", "pic"}}), "pic is a photo; it has no sound");
    EXPECT_EQ(error("find_beats", {{"clip", "voice"}}),
              "voice: too short (or silent) to find a beat; give at least 4 s of music");
}

TEST_F(DeviceToolsTest, TranscribesTheWordsOfAStretch) {
    project.addMedia("talk", project.speech("talk", testing::ToolProject::spoken), "wav");
    project.analyse("talk", MediaKind::audio, 3.0, 0, 0);
    open = &project.store();
    // A start without an end is refused, and so are equal ends. Ends outside the clip are not an
    // error in themselves, as long as some of the clip lies between them.
    EXPECT_EQ(error("transcribe_range", {{"clip", "talk"}, {"a", 5}}), "b must be after a");
    EXPECT_EQ(error("transcribe_range", {{"clip", "talk"}, {"a", 2}, {"b", 2}}), "b must be after a");
    // A range reaching past both ends hears what is inside.
    const DeviceTools::Result result = run("transcribe_range", {{"clip", "talk"}, {"a", -4}, {"b", 400}});
    ASSERT_FALSE(result.failed) << result.error.toStdString();
    const QString text = lastText(result);
    EXPECT_TRUE(text.startsWith("talk 0.0-3.0: ")) << text.toStdString();
    EXPECT_THAT(text.toStdString(), HasSubstr("world"));
}

TEST_F(DeviceToolsTest, NumbersAreClampedToTheClipBeforeUseAndInWhatIsToldBack) {
    project.addMedia("talk", project.speech("talk", testing::ToolProject::spoken), "wav");
    project.analyse("talk", MediaKind::audio, 3.0, 0, 0);
    project.addMedia("halves", project.halves(), "mp4");
    project.analyse("halves", std::nullopt, 1.0, 160, 90);
    open = &project.store();
    struct Case {
        QString tool;
        QJsonObject args;
        QString startsWith;  // of the text, or of the error when the call fails
    };
    // Clamping alone would turn the range 50 to 60 into an empty one at 3.0, so it is expected to
    // get a message of its own and not "b must be after a". A step of 1e300 comes down to the
    // clip's length of 1 s, which leaves a single frame.
    for (const Case& c : {
             Case{"transcribe_range", {{"clip", "talk"}, {"a", -1e300}, {"b", 1e300}}, "talk 0.0-3.0: "},
             Case{"transcribe_range", {{"clip", "talk"}, {"a", 1.5}, {"b", 1e300}}, "talk 1.5-3.0: "},
             Case{"transcribe_range", {{"clip", "talk"}, {"a", 50}, {"b", 60}},
                  "the range lies outside talk, which lasts 3.00 s"},
             Case{"contact_sheet", {{"clip", "halves"}, {"from", -1e300}, {"to", 1e300}, {"every", 1e300}},
                  "halves: 1 frames every 1.00 s from 0.0 to 1.0"},
             Case{"contact_sheet", {{"clip", "halves"}, {"from", -1e300}, {"to", 0.5}}, "halves: "},
         }) {
        const DeviceTools::Result result = run(c.tool, c.args);
        const QString text = result.failed ? result.error : lastText(result);
        EXPECT_TRUE(text.startsWith(c.startsWith)) << c.tool.toStdString() << ": " << text.toStdString();
        // The beginning of the text may match while a raw number is still printed further on; this
        // catches one written with its exponent.
        EXPECT_FALSE(text.contains("e+300")) << text.toStdString();
    }
    // A time far past the end reads the clip's last frame.
    const DeviceTools::Result text = run("read_text", {{"clip", "halves"}, {"t", 1e300}});
    EXPECT_FALSE(text.failed) << text.error.toStdString();
}

TEST_F(DeviceToolsTest, ContactSheetAndBestFrame) {
    project.addMedia("halves", project.halves(), "mp4");
    project.analyse("halves", std::nullopt, 1.0, 160, 90);
    open = &project.store();
    const DeviceTools::Result sheet = run("contact_sheet", {{"clip", "halves"}, {"every", 0.1}});
    ASSERT_FALSE(sheet.failed) << sheet.error.toStdString();
    ASSERT_EQ(sheet.content.size(), 2);
    // every 0.1 is raised to 0.25: frames at 0.1, 0.35, 0.6, 0.85.
    EXPECT_EQ(lastText(sheet), "halves: 4 frames every 0.25 s from 0.0 to 1.0 (times stamped on each)");
    EXPECT_FALSE(blockImage(sheet.content.first().toObject()).isNull());
    // A start past the end is not pulled back into the clip to make a sheet of its last frame: the
    // call fails.
    EXPECT_EQ(error("contact_sheet", {{"clip", "halves"}, {"from", 5}}), "couldn't make the sheet");

    EXPECT_EQ(error("best_frame", {{"clip", "halves"}, {"a", 0.8}, {"b", 0.5}}), "no frames between a and b");
    // A purpose the tool does not know is no error; a frame is chosen anyway.
    const DeviceTools::Result best = run("best_frame", {{"clip", "halves"}, {"for", "nonsense"}});
    ASSERT_FALSE(best.failed) << best.error.toStdString();
    ASSERT_EQ(best.content.size(), 2);
    const QJsonObject answer = QJsonDocument::fromJson(lastText(best).toUtf8()).object();
    EXPECT_EQ(answer.value("clip").toString(), "halves");
    // The size is that of the analysed clip, in whose pixels a caller can place things.
    EXPECT_EQ(answer.value("size").toArray(), (QJsonArray{160, 90}));
    EXPECT_TRUE(answer.value("words").isArray());
    EXPECT_THAT(answer.value("note").toString().toStdString(), HasSubstr("boxes are [word"));
}

TEST_F(DeviceToolsTest, CropsComeBackAsPngsNoLargerThanTheLimit) {
    project.addMedia("wide", project.picture("wide", 3000, 1000, Qt::blue), "png");
    project.analyse("wide", MediaKind::photo, 0, 3000, 1000);
    open = &project.store();
    const DeviceTools::Result crops = run(
        "crop_picture", {{"clip", "wide"},
                         {"boxes", QJsonArray{QJsonArray{0, 0, 3000, 1000}, QJsonArray{10, 10, 410, 310}}}});
    ASSERT_FALSE(crops.failed) << crops.error.toStdString();
    ASSERT_EQ(crops.content.size(), 2);
    EXPECT_EQ(crops.content[0].toObject().value("mimeType").toString(), "image/png");
    // The limit holds for the longer side of each crop: 3000 comes down to 1536, and 1000 × 1536 /
    // 3000 = 512. The second box is 410 − 10 = 400 by 310 − 10 = 300, below the limit, so it keeps
    // its size.
    EXPECT_EQ(blockImage(crops.content[0].toObject()).size(), QSize(1536, 512));
    EXPECT_EQ(blockImage(crops.content[1].toObject()).size(), QSize(400, 300));

    // Without boxes there is nothing to crop, and the content is empty.
    EXPECT_EQ(run("crop_picture", {{"clip", "wide"}}).content.size(), 0);
    EXPECT_EQ(error("crop_picture", {{"clip", "wide"}, {"boxes", QJsonArray{QJsonArray{1, 2, 3}}}}),
              "each box is [x0, y0, x1, y1]");
    EXPECT_EQ(
        error("crop_picture", {{"clip", "wide"}, {"boxes", QJsonArray{QJsonArray{5000, 0, 5100, 100}}}}),
        "a box is outside the picture (3000×1000)");
    EXPECT_EQ(error("crop_picture", {{"clip", "gone"}}), "no picture \"gone\" in this project (list_media)");
    EXPECT_EQ(error("crop_picture", {{"clip", "wide"}, {"project", "other"}}),
              "open the project other in Kestro first");
}

TEST(ListenText, MarksCutsAndWordsAcrossThem) {
    // Each word has its text, then its start and end in seconds. The cut at 1.0 falls in the gap
    // between "went", ending at 0.9, and "to", starting at 1.05, so the mark stands between them
    // in both lines.
    const std::vector<Word> words{{"so", 0.0, 0.3, {}},  {"we", 0.35, 0.5, {}},  {"went", 0.55, 0.9, {}},
                                  {"to", 1.05, 1.2, {}}, {"the", 1.25, 1.4, {}}, {"park", 1.45, 1.9, {}}};
    EXPECT_EQ(listenText(words, {1.0}).toStdString(),
              "Heard (‖ = a cut): so we went ‖ to the park\njoin at 1.00 s: …so we went ‖ to the park…");
    std::vector<Word> across = words;
    // Now "went" lasts from 0.55 to 1.2 and spans the cut at 1.0. It keeps its place before the
    // mark in the first line, but the join's line leaves it out on both sides and names it in the
    // remark at the end.
    across[2].b = 1.2;
    EXPECT_EQ(
        listenText(across, {1.0}).toStdString(),
        "Heard (‖ = a cut): so we went ‖ to the park\njoin at 1.00 s: …so we ‖ to the park… (\"went\" runs "
        "across the cut: check it)");
    // Two joins before the first word, none heard at all.
    EXPECT_EQ(listenText({}, {0.5, 1}).toStdString(),
              "Heard (‖ = a cut):\njoin at 0.50 s: … ‖ …\njoin at 1.00 s: … ‖ …");
    // Cuts earlier than the first word are not dropped: each puts its own mark in front of it.
    EXPECT_TRUE(listenText(words, {-1, -0.5}).startsWith("Heard (‖ = a cut): ‖ ‖ so we"));
}

TEST(ToolArguments, WrongTypesCountAsAbsent) {
    // JSON has a single number type, so 512.0 counts as whole and 512.5 does not. 1e300 has no
    // fraction but fits no integer type, and converting it would be undefined, so it must be
    // turned down first. The number 3 is not made into text, nor the text "4" into a number.
    const ToolArguments args{
        QJsonObject{{"size", 512.0}, {"half", 512.5}, {"big", 1e300}, {"s", 3}, {"n", "4"}}};
    EXPECT_EQ(args.wholeNumber("size"), 512);
    EXPECT_EQ(args.wholeNumber("half"), std::nullopt);
    EXPECT_EQ(args.wholeNumber("big"), std::nullopt);
    EXPECT_EQ(args.string("s"), std::nullopt);
    EXPECT_EQ(args.number("n"), std::nullopt);
}

}  // namespace
}  // namespace kestrune
