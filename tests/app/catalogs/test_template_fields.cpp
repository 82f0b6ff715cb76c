// The template editor's field texts and state: colours and numbers read and written, the time a graphic
// shows at, pictures made small, the defaults and the filled-in template, the videos offered and their
// shapes, adding to a video (a new one, retries while it hasn't reached the server) and the prompt request.
#include "Kestrune/catalogs/GraphicDetailModel.h"
#include "Kestrune/catalogs/TemplateFieldText.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace kestrune;
using namespace kestrune::TemplateFieldText;

namespace {

// A failed decode gives a null image, whose size is 0 × 0, so a size check on the result fails
// plainly instead of reading a bad picture.
QImage readJpeg(const QByteArray& jpeg) {
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer, "JPEG").read();
}

}  // namespace

// Reading ignores case and outer spaces, and a short "#abc" doubles each digit to "#aabbcc".
// Colour names, five digits, letters beyond f and an rgba() with three numbers give no colour at
// all. hexString leaves the alpha out, so the alpha is checked by itself.
TEST(TemplateFieldTextTest, ColoursAreReadInEveryFormAndWrittenAsSixDigits) {
    struct Case {
        const char* text;
        std::optional<QString> hex;
        int alpha;
    };
    const Case cases[] = {
        {"#abc", "#aabbcc", 255},        {" #FF8800 ", "#ff8800", 255},       {"#11223380", "#112233", 128},
        {"rgb(255, 0, 10)", "#ff000a", 255}, {"rgba(0,0,255,0.5)", "#0000ff", 128}, {"red", std::nullopt, 0},
        {"#12345", std::nullopt, 0},     {"#ggg", std::nullopt, 0},           {"rgba(1,2,3)", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const std::optional<QColor> colour = parseColor(c.text);
        ASSERT_EQ(colour.has_value(), c.hex.has_value()) << c.text;
        // A refused text has no colour to compare, and going on would dereference an empty
        // optional.
        if (!colour) continue;
        EXPECT_EQ(hexString(*colour), *c.hex) << c.text;
        // Half of 255 is 127.5, so 0.5 may come out as 127 or 128; the tolerance of one allows for
        // either.
        EXPECT_NEAR(colour->alpha(), c.alpha, 1) << c.text;
    }
    // The first two channels lie outside 0 to 1 and become ff and 00. The third is 0.999 × 255 =
    // 254.745, which is cut to 254, or fe; rounding would give ff.
    EXPECT_EQ(hexString(QColor::fromRgbF(1.2f, -0.1f, 0.999f)), "#ff00fe") << "clamped, then cut toward zero";
}

// With a step the value goes to the nearest multiple: 1.234 / 0.05 is 24.68, so 25 steps, 1.25. A
// halfway value goes up, as 0.25 becomes 0.3 with a step of 0.1. A step of zero cannot divide and
// just leaves two decimals. Trailing zeros are dropped, and a value that snaps to nothing reads
// "0", not "-0".
TEST(TemplateFieldTextTest, NumbersAreSnappedToTheStepWithTheirDecimals) {
    struct Case {
        double value;
        std::optional<double> step;
        const char* text;
    };
    const Case cases[] = {
        {1.234, 0.05, "1.25"}, {3.1, 0.5, "3"},   {2.5, std::nullopt, "2.5"}, {10, 1.0, "10"},
        {1.2345, 0.0, "1.23"}, {0.25, 0.1, "0.3"}, {-0.001, 0.1, "0"},        {7.0, std::nullopt, "7"},
    };
    for (const Case& c : cases) EXPECT_EQ(numberText(c.value, c.step), c.text) << c.value;

    EXPECT_DOUBLE_EQ(sliderMax(0, 0), 0.001) << "a range of nothing still slides";
    // The arguments are the typed text, the field's default, the minimum and the maximum. They are
    // tried in that order, and a number that does read is still held within the range.
    EXPECT_DOUBLE_EQ(sliderPosition("0.4", "2", 0, 1), 0.4);
    EXPECT_DOUBLE_EQ(sliderPosition("lots", "0.7", 0, 1), 0.7) << "unreadable text: the default";
    EXPECT_DOUBLE_EQ(sliderPosition("", "nope", 2, 5), 2) << "neither reads: the minimum";
    EXPECT_DOUBLE_EQ(sliderPosition("9", std::nullopt, 2, 5), 5) << "clamped";
}

// A comma counts as the decimal point. The whole text must be a number: a leading space or
// trailing letters give 0, and so do "nan" and "inf", which JSON has no way to write. A negative
// time passes unchanged. With "start" or "end" the seconds are ignored, even when they would read.
TEST(TemplateFieldTextTest, TheTimeIsTheTypedSecondsOrTheChoicesWord) {
    const struct {
        const char* when;
        const char* seconds;
        QJsonValue at;
    } cases[] = {
        {"time", "2,5", 2.5}, {"time", "abc", 0.0}, {"time", "", 0.0},     {"time", " 3", 0.0},
        {"time", "3abc", 0.0}, {"time", "nan", 0.0}, {"time", "inf", 0.0}, {"time", "-1.5", -1.5},
        {"start", "7", "start"}, {"end", "", "end"},
    };
    // Comparing JSON values checks the type as well, so the number 2.5 would not match the text
    // "2.5".
    for (const auto& c : cases) EXPECT_EQ(atValue(c.when, c.seconds), c.at) << c.when << " " << c.seconds;
}

TEST(TemplateFieldTextTest, PicturesAreMadeAtMostNineHundredPixelsLongAndBadFilesAreRefused) {
    QTemporaryDir dir;
    const auto write = [&](const QString& name, QSize size, const char* format) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    };
    // The longer side sets the scale: 900 / 4000 is 0.225, and 3000 × 0.225 gives 675.
    const Picture big = pictureFromFile(write("big.jpg", {4000, 3000}, "JPEG"));
    ASSERT_TRUE(big.problem.isEmpty()) << big.problem.toStdString();
    EXPECT_EQ(readJpeg(big.jpeg).size(), QSize(900, 675));
    const Picture small = pictureFromFile(write("small.png", {600, 400}, "PNG"));
    EXPECT_EQ(readJpeg(small.jpeg).size(), QSize(600, 400)) << "never made larger";

    // The name ends in .jpg but the content is words, so the refusal has to come from reading the
    // file, not from its extension.
    QFile text(dir.filePath("notes.jpg"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are words, not a picture");
    text.close();
    const Picture refused = pictureFromFile(text.fileName());
    EXPECT_TRUE(refused.jpeg.isEmpty());
    EXPECT_EQ(refused.problem, "That file isn't a picture. Choose a JPEG, PNG or HEIC photo.");

    // This picture has 64,000 pixels, far fewer than the 12 million of the one accepted above, so
    // the number of pixels alone cannot be what refuses it.
    const Picture wide = pictureFromFile(write("wide.png", {16000, 4}, "PNG"));
    EXPECT_TRUE(wide.jpeg.isEmpty());
    EXPECT_TRUE(wide.problem.startsWith("That picture is too large (16000 × 4)")) << wide.problem.toStdString();
}

namespace {

// One request as the model sent it. An empty position means that none was sent, which differs from
// an empty text.
struct Call {
    QString project;
    QString templateID;
    QJsonObject fields;
    QJsonValue at;
    std::optional<QString> position;
};

// The fields are picked to differ: one text with a default and one without, a picture, and a
// number with a range and step. Tests change the copy they get, such as its id, without touching
// each other.
GraphicTemplate lowerThird() {
    GraphicTemplate t;
    t.id = "lower-third";
    t.name = "Lower third";
    t.category = "Text";
    t.tagline = "Name and role";
    t.seconds = 4;
    GraphicTemplate::Field name{"name", "Name", "text", QStringLiteral("Ada Lovelace")};
    GraphicTemplate::Field role{"role", "Role", "text"};
    GraphicTemplate::Field photo{"photo", "Photo", "image"};
    GraphicTemplate::Field scale{"scale", "Scale", "number", QStringLiteral("1"), 0.5, 2.0, 0.1};
    scale.group = QStringLiteral("Style");
    GraphicTemplate::Field hidden{"hidden", "Hidden", "text"};
    // Lower case on purpose: group names are matched exactly, so this field is listed neither with
    // the plain fields nor with the style fields, yet its text is still kept.
    hidden.group = QStringLiteral("style");
    t.fields = {name, role, photo, scale, hidden};
    return t;
}

// The library holds plain pointers to the defaults and the folders. Members are destroyed in
// reverse order, so it must stay declared after both, and the temporary folder before all three.
struct GraphicDetailTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectFolders> folders;
    std::unique_ptr<ProjectLibrary> library;
    QList<Call> calls;
    // Answers for the coming requests, taken from the front. Once the list is empty each further
    // request succeeds.
    QList<ServerReply> replies;

    // The data folder and the projects root are redirected before the library is made, so that its
    // files land in the temporary folder.
    void SetUp() override {
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        QDir().mkpath(dir.filePath("projects"));
        setProjectsRootForTesting(dir.filePath("projects"));
        defaults = std::make_unique<UserDefaults>(dir.filePath("k.conf"));
        defaults->setValue("connectorURL", "http://127.0.0.1:9");
        folders = std::make_unique<ProjectFolders>(dir.filePath("projects"));
        ProjectLibrary::Environment env;
        env.arguments = QStringList{"kestrune"};
        env.defaults = defaults.get();
        env.folders = folders.get();
        library = std::make_unique<ProjectLibrary>(std::move(env));
    }
    // The root is set for the whole process, while the folder it names goes away with this
    // fixture; left in place it would reach into the next test.
    void TearDown() override { setProjectsRootForTesting({}); }

    std::unique_ptr<GraphicDetailModel> make(GraphicTemplate t = lowerThird()) {
        GraphicDetailModel::Services services;
        services.library = library.get();
        services.defaults = defaults.get();
        // The wait between two attempts is cut to a millisecond, so a full round of retries ends
        // well within the time a test waits.
        services.retryMs = 1;
        services.addGraphic = [this](QString project, QString templateID, QJsonObject fields, QJsonValue at,
                                     std::optional<QString> position) -> QCoro::Task<ServerReply> {
            // The request is recorded before its answer is chosen, so refused attempts are counted
            // too.
            calls.append({project, templateID, fields, at, position});
            co_return replies.isEmpty() ? ServerReply{true} : replies.takeFirst();
        };
        return std::make_unique<GraphicDetailModel>(std::move(t), std::move(services));
    }
    // A video the editor offers: one with a title of its own and the ratio given.
    QString video(const QString& title, const QString& ratio, qint64 w = 1080, qint64 h = 1920) {
        // The new video becomes the library's current one and stays so after this returns. A test
        // that needs another video open must open or make it afterwards. The width and height
        // matter for the "custom" ratio alone, and the name returned is what setTarget takes.
        library->newProject();
        ProjectStore& store = library->current();
        store.setTitle(title);
        VideoSettings s = store.settings();
        s.ratio = ratio;
        s.customWidth = w;
        s.customHeight = h;
        store.setSettings(s);
        store.save();
        library->refresh();
        return store.name();
    }
};

}  // namespace

// The model's state before anything is sent: which fields are listed where, which texts they start
// with and what fields() builds from them.
TEST_F(GraphicDetailTest, SetUpFillsDefaultsOnceAndTheFilledInTemplateCarriesTextsAndPictures) {
    auto detail = make();
    EXPECT_EQ(detail->plainFields().size(), 3);
    EXPECT_EQ(detail->styleFields().size(), 1) << "only the group spelled Style is shown, under its toggle";
    detail->setUp();
    // A field without a default starts as empty text. The picture has no entry here because
    // pictures are kept apart from texts.
    EXPECT_EQ(detail->texts(), (QVariantMap{{"name", "Ada Lovelace"}, {"role", ""}, {"scale", "1"}, {"hidden", ""}}));
    detail->setText("name", "Grace Hopper");
    detail->setUp();
    EXPECT_EQ(detail->texts().value("name"), "Grace Hopper") << "a second showing keeps what was typed";
    EXPECT_FALSE(detail->fields().contains("photo"));

    // The length is given by hand: two bytes written as escapes and four letters. The second
    // escape ends at d8 because "j" is no hex digit.
    detail->setPicture("photo", QByteArray("\xff\xd8jpeg", 6));
    const QJsonObject fields = detail->fields();
    ASSERT_TRUE(fields.value("photo").isObject());
    // Without a video to import it into, the picture travels inside the template itself as a data
    // address.
    EXPECT_TRUE(fields.value("photo").toObject().value("data").toString().startsWith("data:image/jpeg;base64,"));
    EXPECT_EQ(fields.value("name").toString(), "Grace Hopper");
}

TEST_F(GraphicDetailTest, TheVideosOfferedAndTheShapeOfTheTarget) {
    const QString wide = video("Trip", "16:9");
    video("Untitled video", "custom", 1200, 800);
    library->newProject();  // an untouched new video is current: not offered, previews in its own shape
    library->refresh();
    auto detail = make();
    detail->setUp();
    QStringList names;
    for (const QVariant& v : detail->videos()) names.append(v.toMap().value("title").toString());
    EXPECT_EQ(names, QStringList{"Trip"}) << "videos with the default title and nothing in them are left out";
    EXPECT_EQ(detail->target(), "") << "the untouched open video leaves it at a new video";
    EXPECT_EQ(detail->targetTitle(), "A new video");
    EXPECT_EQ(QSize(detail->frameWidth(), detail->frameHeight()), QSize(1080, 1920));

    detail->setTarget(wide);
    EXPECT_EQ(detail->targetTitle(), "Trip");
    EXPECT_EQ(QSize(detail->frameWidth(), detail->frameHeight()), QSize(1920, 1080));

    // The stored width and height count for "custom" alone, and a zero width falls back to 1080 ×
    // 1920. For the named ratios the passed 1 × 1 is ignored: 4:5 on a width of 1080 gives 1080 ×
    // 5 / 4 = 1350.
    EXPECT_EQ(GraphicDetailModel::frameFor("custom", 1200, 800), QSize(1200, 800));
    EXPECT_EQ(GraphicDetailModel::frameFor("custom", 0, 800), QSize(1080, 1920));
    EXPECT_EQ(GraphicDetailModel::frameFor("4:5", 1, 1), QSize(1080, 1350));
    EXPECT_EQ(GraphicDetailModel::frameFor("1:1", 1, 1), QSize(1080, 1080));
    EXPECT_EQ(GraphicDetailModel::frameFor("9:16 ", 1, 1), QSize(1080, 1920));

    // The model is made before the video is opened, so a target settled in the constructor alone
    // would miss it.
    auto opened = make();
    library->open(wide);
    opened->setUp();
    EXPECT_EQ(opened->target(), wide) << "an open video that is offered is the target at once";
}

TEST_F(GraphicDetailTest, AddingToANewVideoMakesItOnceAndSendsThePlacement) {
    auto detail = make();
    detail->setUp();
    detail->setPosition("top");
    detail->setWhen("time");
    detail->setAtSeconds("2,5");
    // A refusal that is not retried: one request goes out and its text becomes the problem shown.
    replies = {ServerReply{false, false, QStringLiteral("Kestro doesn't know that graphic.")}};
    QSignalSpy done(detail.get(), &GraphicDetailModel::done);
    detail->addToVideo();
    ASSERT_EVENTUALLY(!detail->adding());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(detail->problem(), "Kestro doesn't know that graphic.");
    // The new video stays the target even though the request failed. The second attempt below
    // relies on this to avoid making another one.
    const QString made = detail->target();
    EXPECT_FALSE(made.isEmpty());
    EXPECT_EQ(library->current().name(), made);
    // A video made this way takes the template's name as its title and is marked as having no
    // media.
    EXPECT_EQ(library->current().title(), "Lower third");
    EXPECT_TRUE(library->current().settings().noMedia);
    EXPECT_EQ(calls[0].project, made);
    EXPECT_EQ(calls[0].templateID, "lower-third");
    EXPECT_EQ(calls[0].at, QJsonValue(2.5));
    EXPECT_EQ(calls[0].position, std::optional<QString>("top"));
    EXPECT_EQ(calls[0].fields.value("name").toString(), "Ada Lovelace");
    EXPECT_EQ(done.size(), 0);

    // No scripted answers are left, so this attempt succeeds. Going to the home screen first is
    // what gives the later atHome check a meaning.
    detail->setPosition("center");
    detail->setWhen("end");
    library->setAtHome(true);
    detail->addToVideo();
    ASSERT_EVENTUALLY(!detail->adding());
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].project, made) << "the same video, not a second new one";
    EXPECT_EQ(calls[1].at, QJsonValue("end"));
    EXPECT_FALSE(calls[1].position.has_value()) << "the middle sends no position";
    EXPECT_EQ(done.size(), 1);
    EXPECT_FALSE(library->atHome()) << "the video shows";
    EXPECT_EQ(detail->problem(), "");
}

TEST_F(GraphicDetailTest, AVideoThatHasntReachedTheServerIsAskedForSixTimesInAll) {
    const QString trip = video("Trip", "9:16");
    // Another video is made current, so finding "Trip" current at the end proves that adding
    // opened it.
    library->newProject();
    auto detail = make();
    detail->setUp();
    detail->setTarget(trip);
    // This differs from the refusal in the test above by its text alone, yet it leads to retries,
    // so a change to this wording changes what the model does.
    const ServerReply notYet{false, false, QStringLiteral("That video hasn't reached Kestro yet.")};
    // The seventh answer is a success that must stay unused: a model that tried once more would
    // reach it and end without a problem.
    replies = {notYet, notYet, notYet, notYet, notYet, notYet, ServerReply{true}};
    detail->addToVideo();
    detail->addToVideo();  // a second tap while it runs does nothing
    ASSERT_EVENTUALLY(!detail->adding());
    EXPECT_EQ(calls.size(), 6);
    EXPECT_EQ(detail->problem(), "That video hasn't reached Kestro yet.");
    EXPECT_EQ(library->current().name(), trip) << "the target was opened before the server was asked";

    // Giving new answers also drops the success left over from before. The first refusal is
    // retried, the second is of another kind and ends the round at once; as it brings no text, a
    // general message is shown.
    calls.clear();
    replies = {notYet, ServerReply{false}};
    detail->addToVideo();
    ASSERT_EVENTUALLY(!detail->adding());
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(detail->problem(), "Couldn't add it.");
}

TEST_F(GraphicDetailTest, PicturesAreImportedAsClipsAndSentByTheirIds) {
    const QString trip = video("Trip", "9:16");
    auto detail = make();
    detail->setUp();
    QImage image(1200, 600, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString file = dir.filePath("face.png");
    ASSERT_TRUE(image.save(file));
    detail->choosePicture("photo", QUrl::fromLocalFile(file));
    EXPECT_TRUE(detail->pictureProblems().isEmpty());
    // The picture is ready as soon as choosePicture returns, with no waiting: 1200 × 600 scaled by
    // 0.75 is 900 × 450.
    EXPECT_EQ(readJpeg(detail->images().value("photo")).size(), QSize(900, 450));
    detail->setTarget(trip);
    detail->addToVideo();
    ASSERT_EVENTUALLY(!detail->adding());
    ASSERT_EQ(calls.size(), 1);
    // Once there is a target video, the request names the imported clip in place of the picture's
    // bytes.
    const QString clip = calls[0].fields.value("photo").toObject().value("clip").toString();
    EXPECT_TRUE(clip.startsWith("graphic-")) << clip.toStdString();
    EXPECT_FALSE(calls[0].fields.value("photo").toObject().contains("data"));

    QFile bad(dir.filePath("bad.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    detail->choosePicture("photo", QUrl::fromLocalFile(bad.fileName()));
    EXPECT_FALSE(detail->pictureProblems().value("photo").toString().isEmpty());
    EXPECT_TRUE(detail->images().contains("photo")) << "a refused file keeps the picture chosen before";
}

TEST_F(GraphicDetailTest, ThePromptRequestCarriesTheTextsAndATokenOnlyForOwnTemplates) {
    auto detail = make();
    detail->setUp();
    // A picture is set so that its absence from the request body below means something.
    detail->setPicture("photo", QByteArray("\xff\xd8jpeg", 6));
    std::optional<std::pair<QNetworkRequest, QByteArray>> built;
    // A separate flag is needed because an empty result is a valid answer: waiting for a request
    // to appear would time out in the second half.
    bool finished = false;
    detail->promptRequest().then([&](auto r) {
        built = std::move(r);
        finished = true;
    });
    ASSERT_EVENTUALLY(finished);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->first.url().toString(), "http://127.0.0.1:9/graphics/prompt");
    EXPECT_FALSE(built->first.hasRawHeader("Authorization"));
    const QJsonObject body = QJsonDocument::fromJson(built->second).object();
    EXPECT_EQ(body.value("template").toString(), "lower-third");
    EXPECT_FALSE(body.value("fields").toObject().contains("photo")) << "pictures are not sent";
    EXPECT_EQ(body.value("fields").toObject().value("name").toString(), "Ada Lovelace");

    GraphicTemplate mine = lowerThird();
    // The "u:" at the start of the id is the one difference from the template above, so it is what
    // marks a template as the user's own.
    mine.id = "u:mine";
    auto ownDetail = make(mine);
    // Without this reset the wait below would end at once on the first half's result.
    finished = false;
    ownDetail->promptRequest().then([&](auto r) {
        built = std::move(r);
        finished = true;
    });
    ASSERT_EVENTUALLY(finished);
    // The first request was still held here, so an empty value also shows that the second answer
    // came and replaced it.
    EXPECT_FALSE(built) << "an own template without a signed-in user makes no request";
}
