// The plan tab and its sheets, driven with real clicks and keys on the offscreen platform.
#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/plan/MakeWithSheetModel.h"
#include "Kestrune/plan/PlanTabModel.h"
#include "Kestrune/plan/SettingsSheetModel.h"
#include "Kestrune/storage/AppServices.h"
#include "tests/app/plan/PlanHarness.h"
#include "tests/app/shell/AppFixture.h"
#include "server/CaptionRoutes.h"
#include "server/ConnectRoutes.h"
#include "server/PhoneRoutes.h"
#include "server/VideoStyleRoutes.h"

#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

// Counts the requests for a render and starts none, so a test can tell a plain re-render from a
// remake.
struct RecordingQueue : RenderQueueService {
    int renders = 0;
    void renderLatest(ProjectStore&) override { ++renders; }
    void reset() override {}
    void loadVersions(ProjectStore&) override {}
};

// Runs the real tab over a real project on disk, with the caption and style catalogs answered by
// the local routes. Tests act through clicks and keys, then compare the model, the store and
// project.json.
struct PlanTabTest : AppFixture {
    CaptionRoutes captions{http};
    VideoStyleRoutes videoStyles{http};
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<QQmlApplicationEngine> harness;
    RecordingQueue queue;
    RenderQueueService* previousQueue = nullptr;

    void SetUp() override {
        AppFixture::SetUp();
        // The catalog is shared by the whole process, so each test points it at its own defaults
        // and cache file. Otherwise styles fetched by one test could show up in the next. The base
        // SetUp must come first, since it prepares what is used here.
        CaptionCatalog::shared().reload({defaults.get(), dir.filePath("cache/caption-styles.json")});
        // Remembered before open() swaps in the counting queue, so that TearDown can put it back
        // even when a test never calls open().
        previousQueue = AppServices::shared().renderQueue;
    }
    void TearDown() override {
        // The shared services hold a plain pointer to a member of this fixture, which must not
        // stay there once the fixture is gone. The engine then goes before the store its QML
        // refers to.
        AppServices::shared().renderQueue = previousQueue;
        harness.reset();
        store.reset();
        AppFixture::TearDown();
    }

    // The prepare step runs on the store before any QML is loaded, so the tab meets those settings
    // as if they had been stored earlier. ASSERT macros need a function returning void, which is
    // why the window and store are left in members instead of being returned.
    void open(std::function<void(ProjectStore&)> prepare = {}) {
        start();
        store = std::make_unique<ProjectStore>(makeProject("Beach day"));
        if (prepare) prepare(*store);
        harness = std::make_unique<QQmlApplicationEngine>();
        window = PlanHarness::load(*harness, store.get(), {1280, 800});
        ASSERT_NE(window, nullptr);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Render requests made from here on reach the counter.
        AppServices::shared().renderQueue = &queue;
    }

    PlanTabModel& plan() { return *find("planTab")->property("model").value<PlanTabModel*>(); }

    /// The project.json on disk.
    nlohmann::json onDisk() const {
        // Read anew on each call, so a check against it shows that a change was saved and not just
        // held in the store. An empty or broken file makes parse throw, which fails the test.
        QFile file(store->projectFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return nlohmann::json::parse(file.readAll().toStdString());
    }

    // Imports a file through the store and waits for it to finish. A .png gets a real picture,
    // other names get a few dummy bytes, because the kind is told by the extension. A duration
    // above zero is entered as a ready-made analysis, as the dummy bytes have no length to
    // measure; with the default of 0 the clip stays untimed.
    ImportedClip addClip(const QString& name, double duration = 0) {
        const QString path = name.endsWith(".png") ? PlanHarness::makePhoto(dir.filePath(name))
                                                   : PlanHarness::makeFile(dir.filePath(name));
        const auto clip = QCoro::waitFor(store->importFile(path));
        EXPECT_TRUE(clip.has_value());
        if (duration > 0) {
            ClipAnalysis record;
            record.id = clip->id.toStdString();
            record.duration = duration;
            store->addAnalysis(record);
        }
        return *clip;
    }
    QString text(const QString& name) { return find(name)->property("text").toString(); }

    // Goes up through the parents and scrolls each page found on the way, inner ones first, so a
    // control in a nested page is reached too. Returns whether the control's centre now lies
    // inside the window. The caller repeats it, since positions may still change while the layout
    // settles.
    bool reveal(QQuickItem* item) {
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
            // Compared by class name because Qt keeps the Flickable's C++ class in its private
            // headers.
            if (!p->inherits("QQuickFlickable")) continue;
            auto* content = p->property("contentItem").value<QQuickItem*>();
            const double y = item->mapToItem(content, QPointF(0, 0)).y();
            // How far the page can scroll. The lower bound of 0 matters for a page shorter than
            // its view: clamp needs its upper limit to be no less than the lower one.
            const double room = std::max(0.0, p->property("contentHeight").toDouble() - p->height());
            // Puts the control's top a third of the way down the view. With a view of 600, content
            // of 1200 and a control at 900, the target of 700 is cut to 600, the end of the page.
            p->setProperty("contentY", std::clamp(y - p->height() / 3, 0.0, room));
        }
        // Measured after the scrolling, so it reflects the new positions.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        return QRectF(0, 0, window->width(), window->height()).contains(centre);
    }

    /// Scrolls every page around the control so that it shows, then clicks it.
    void click(const QString& name) {
        // Declaring click here hides the base versions, so the last step names AppFixture
        // explicitly. The search is repeated inside the wait because tiles can be created late,
        // and item ends up as the control that was found visible.
        QQuickItem* item = nullptr;
        ASSERT_EVENTUALLY((item = find(name)) != nullptr && item->isVisible());
        // Layouts settle on the next frame, so the page is scrolled until the control is in the window.
        ASSERT_EVENTUALLY(reveal(item));
        // Grids and flows place their children a frame or more later (and pictures resize their tiles as they
        // load): the click waits until the control has held still.
        AppFixture::click(item);
    }
};

TEST_F(PlanTabTest, ANewProjectShowsEmptyStepsAndCannotBeMade) {
    open();
    EXPECT_EQ(plan().footageTitle(), "No media yet");
    EXPECT_EQ(plan().footageSubtitle(), "Add videos, photos or a recording");
    EXPECT_EQ(plan().styleSubtitle(), "None: just your cuts");
    EXPECT_EQ(plan().captionsSubtitle(), "None");
    EXPECT_EQ(plan().customMediaSubtitle(), "From this project's Media, or add new");
    EXPECT_FALSE(find("makeButton")->isEnabled());
    EXPECT_EQ(text("makeButton"), "Make my video");

    // Settings are read, changed and written back as a whole, so the other values survive.
    // Choosing to work without media is enough to enable the button, with no clip added.
    VideoSettings s = store->settings();
    s.noMedia = true;
    store->setSettings(s);
    ASSERT_EVENTUALLY(find("makeButton")->isEnabled());
}

TEST_F(PlanTabTest, FootageIsCountedByKindAndTimedWhenAnalysed) {
    open();
    // Of these four clips this one alone has an analysis, so the subtitle shows 0:30 and the
    // untimed recording adds nothing.
    addClip("beach.mp4", 30.4);
    addClip("a.png");
    addClip("b.png");
    addClip("voice.m4a");
    EXPECT_EQ(plan().footageTitle(), "1 video, 2 photos, 1 recording");
    EXPECT_EQ(plan().footageSubtitle(), "0:30");
    addClip("more.mov", 29.8);
    // 30.4 and 29.8 add up to 60.2, shown as 1:00. Cutting each length to whole seconds first
    // would give 30 + 29, or 0:59.
    EXPECT_EQ(plan().footageSubtitle(), "1:00");
    EXPECT_TRUE(find("makeButton")->isEnabled());
    // 725 seconds are 12 × 60 + 5. An infinite length must not reach the division into minutes,
    // and reads 0:00.
    EXPECT_EQ(PlanTabModel::minutesSecondsText(725), "12:05");
    EXPECT_EQ(PlanTabModel::minutesSecondsText(std::numeric_limits<double>::infinity()), "0:00");
}

TEST_F(PlanTabTest, ThePromptIsTypedWithLineBreaksAndStoredTrimmedOnReturn) {
    open();
    type("promptField", "  make it");
    QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
    // Goes to the field that already has the focus, after the line break.
    keys("short");
    EXPECT_EQ(plan().prompt(), "  make it\nshort") << "Shift+Return types a line break";
    EXPECT_TRUE(plan().promptEditing());
    EXPECT_EQ(store->settings().prompt, "") << "nothing is stored while typing";

    // Return ends the editing and stores the text. Spaces at the ends go, while the line break in
    // the middle stays.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(!plan().promptEditing());
    EXPECT_EQ(store->settings().prompt, "make it\nshort") << "Return types nothing";
    EXPECT_EQ(plan().prompt(), "make it\nshort") << "the field shows what was stored";
    const auto disk = onDisk();
    EXPECT_EQ(disk["settings"]["prompt"], "make it\nshort");
    // Storing a new prompt also stamps the plan.
    EXPECT_TRUE(disk["settings"].contains("planUpdated"));

    // A stored prompt from elsewhere replaces the field when the user is not typing, and not while they are.
    VideoSettings s = store->settings();
    s.prompt = "from the AI";
    // Nobody is typing at this point, so the model takes the stored text over at once and the
    // field follows.
    store->setSettings(s);
    EXPECT_EQ(plan().prompt(), "from the AI");
    ASSERT_EVENTUALLY(find("promptField")->property("text").toString() == "from the AI");
    click("promptField");
    // The second half depends on this: the store may change the field until editing has begun, so
    // the outside change must not come earlier.
    ASSERT_EVENTUALLY(plan().promptEditing());
    keys("!");
    s.prompt = "again from the AI";
    // The store now holds the new text, yet the unfinished typing wins in both the model and the
    // field.
    store->setSettings(s);
    EXPECT_EQ(plan().prompt(), "from the AI!");
    EXPECT_EQ(find("promptField")->property("text").toString(), "from the AI!");
}

TEST_F(PlanTabTest, MakeCommitsThePromptThenOpensTheMakeWithSheet) {
    // Without media the button would be disabled and the click would do nothing.
    open([](ProjectStore& s) {
        VideoSettings v = s.settings();
        v.noMedia = true;
        s.setSettings(v);
    });
    type("promptField", "  make it short");
    // Taken after typing and before the click, so the difference below can come from the commit
    // alone.
    const auto before = store->settings().planUpdated;
    click("makeButton");
    // Checked without waiting: the prompt is stored during the click itself, so the request
    // offered by the sheet rests on a plan that is up to date.
    EXPECT_EQ(store->settings().prompt, "make it short");
    EXPECT_NE(store->settings().planUpdated, before);
    QObject* sheet = findObject("makeWithSheet");
    ASSERT_EVENTUALLY(sheet->property("opened").toBool());
    EXPECT_EQ(text("makeWithCopy"), "Copy the request");
    click("makeWithCopy");
    EXPECT_EQ(text("makeWithCopy"), "✓ Copied");
    // The request carries both the title, for the reader, and the store's name, which identifies
    // the project.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Using Kestro, make \"Beach day\" (project " + store->name() +
                  "). Follow its Plan (get_project), check your cuts, and render it.");
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(!sheet->property("visible").toBool());
}

TEST_F(PlanTabTest, TogglesWriteAndSaveEveryTime) {
    open();
    EXPECT_TRUE(store->settings().autoTrim);
    click("autoTrimSwitch");
    ASSERT_EVENTUALLY(!store->settings().autoTrim);
    // The switch has no separate save step, so the file must already hold the new value.
    EXPECT_EQ(onDisk()["settings"]["autoTrim"], false);
    const auto first = store->settings().planUpdated;
    ASSERT_TRUE(first);
    click("findImagesSwitch");
    ASSERT_EVENTUALLY(store->settings().findImages);
    EXPECT_EQ(onDisk()["settings"]["findImages"], true);
}

TEST_F(PlanTabTest, MediaIsInsertedThroughThePicker) {
    open();
    // Movies and recordings only: a shown photo's texture stays in Qt's thread-local picture store, which the
    // leak checker of the sanitizer build cannot see into.
    const ImportedClip a = addClip("a.m4a");
    const ImportedClip b = addClip("IMG_0042.MOV");
    click("insertMedia");
    QObject* picker = findObject("insertMediaPicker");
    ASSERT_EVENTUALLY(picker->property("opened").toBool());
    QQuickItem* tileB = nullptr;
    // Tiles appear some time after the picker has opened. The last one added is awaited before any
    // is clicked.
    ASSERT_EVENTUALLY((tileB = find("insertMedia.item." + b.id)) != nullptr);

    // Each click on a tile writes to the settings straight away, in the order of picking: a, then
    // a and b, then b alone once a is clicked again.
    click("insertMedia.item." + a.id);
    ASSERT_EVENTUALLY(store->settings().insertedMedia == QStringList{a.id});
    click("insertMedia.item." + b.id);
    ASSERT_EVENTUALLY(store->settings().insertedMedia == (QStringList{a.id, b.id}));
    click("insertMedia.item." + a.id);
    ASSERT_EVENTUALLY(store->settings().insertedMedia == QStringList{b.id});
    // The file is right while the picker is still open, so the confirm button below has just the
    // closing left to do.
    EXPECT_EQ(onDisk()["settings"]["insertedMedia"], nlohmann::json::array({b.id.toStdString()}));
    click("insertMediaConfirm");
    ASSERT_EVENTUALLY(!picker->property("visible").toBool());
    EXPECT_EQ(plan().customMediaSubtitle(), "1 in this plan");
    ASSERT_EVENTUALLY(find("insertedClip." + b.id) != nullptr);

    // The clip's "x" takes it out of the plan and leaves it in the project.
    click("removeInserted." + b.id);
    ASSERT_EVENTUALLY(store->settings().insertedMedia.isEmpty());
    // Both clips are still in the project; what changed is the plan's list of ids.
    EXPECT_EQ(store->clips().size(), 2);

    // Adding new media closes the picker, and the project screen is asked for the source a moment later.
    QSignalSpy sources(&plan(), &PlanTabModel::openSource);
    click("insertMedia");
    ASSERT_EVENTUALLY(picker->property("opened").toBool());
    click("insertMedia.addNew");
    click("insertMedia.source.files");
    ASSERT_EVENTUALLY(!picker->property("visible").toBool());
    ASSERT_EVENTUALLY(sources.size() == 1);
    EXPECT_EQ(sources[0][0].toString(), "files");
}

TEST_F(PlanTabTest, ACaptionStyleIsPickedFromTheServersCatalog) {
    open();
    click("captionsRow");
    QObject* picker = findObject("captionPicker");
    ASSERT_EVENTUALLY(picker->property("opened").toBool());
    // A new project has captions off, and the button says what confirming would do right now.
    EXPECT_EQ(text("captionConfirm"), "No captions");
    // The catalog arrives from the server while the sheet is open.
    ASSERT_EVENTUALLY(find("captionTile.neon-pop") != nullptr);
    click("captionTile.neon-pop");
    EXPECT_EQ(text("captionConfirm"), "Select Neon pop");
    // Another chip keeps the pick.
    click("captionChip.Clean");
    // The wait covers the change of group, after which the picked tile need not be in view for the
    // pick to hold.
    ASSERT_EVENTUALLY(find("captionTile.boxed") != nullptr && find("captionTile.boxed")->isVisible());
    EXPECT_EQ(text("captionConfirm"), "Select Neon pop");
    click("captionConfirm");
    ASSERT_EVENTUALLY(!picker->property("visible").toBool());
    // One confirmation sets two values: the captions are switched on and the style id is stored.
    EXPECT_TRUE(store->settings().wordCaptions);
    EXPECT_EQ(store->settings().captionStyle, "neon-pop");
    EXPECT_EQ(onDisk()["settings"]["captionStyle"], "neon-pop");
    EXPECT_EQ(plan().captionsSubtitle(), "Neon pop");

    // Opened again, "None" turns captions off; the style id stays.
    click("captionsRow");
    ASSERT_EVENTUALLY(picker->property("opened").toBool());
    EXPECT_EQ(text("captionConfirm"), "Select Neon pop");
    // Goes back to the full list, where the None tile can be reached.
    click("captionChip.All");
    click("captionTile.none");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(!store->settings().wordCaptions);
    // The switch and the style are kept apart, so turning captions off does not lose the last
    // style.
    EXPECT_EQ(store->settings().captionStyle, "neon-pop");
    EXPECT_EQ(plan().captionsSubtitle(), "None");

    // Cancel reports nothing.
    click("captionsRow");
    ASSERT_EVENTUALLY(picker->property("opened").toBool());
    click("captionTile.hype");
    click("captionPickerCancel");
    ASSERT_EVENTUALLY(!picker->property("visible").toBool());
    // The pick lived in the sheet alone. Had it been stored, captions would be on again.
    EXPECT_FALSE(store->settings().wordCaptions);
}

TEST_F(PlanTabTest, AVideoStyleIsPickedAndBringsItsCaptions) {
    open();
    EXPECT_EQ(plan().styleSubtitle(), "None: just your cuts");
    click("videoStyleRow");
    QObject* picker = findObject("videoStylePicker");
    // The picker may not exist yet when the row is clicked, so the null test guards the property
    // read.
    ASSERT_EVENTUALLY(picker && picker->property("opened").toBool());
    // The catalog arrives while the sheet is open; None leads the first group and is the choice.
    ASSERT_EVENTUALLY(find("videoStyleTile.punchy") != nullptr);
    EXPECT_TRUE(find("videoStyleTile.none")->property("selected").toBool());
    EXPECT_EQ(text("videoStylePickerSelect"), "No style");
    // Both answers are accepted, no tile at all or a hidden one, since either way the user sees no
    // entry for a learned style.
    QQuickItem* mine = find("videoStyleTile.my-style");
    EXPECT_TRUE(!mine || !mine->isVisible()) << "no learned profile";
    click("videoStyleTile.calm");
    EXPECT_EQ(text("videoStylePickerSelect"), "Select Calm");
    EXPECT_FALSE(find("videoStyleTile.none")->property("selected").toBool());
    // Another chip shows that group alone, without None, and keeps the pick.
    click("videoStylePickerSectionChip.Everyday");
    // Waiting for a tile of the other group to vanish shows that the switch is complete; a check
    // for None made sooner could still see the old group.
    ASSERT_EVENTUALLY(find("videoStyleTile.calm") == nullptr);
    EXPECT_EQ(find("videoStyleTile.none"), nullptr);
    // Replaces the pick of Calm, so a single style is selected across the groups.
    click("videoStyleTile.vlog");
    EXPECT_EQ(text("videoStylePickerSelect"), "Select Vlog diary");
    click("videoStylePickerSelect");
    ASSERT_EVENTUALLY(!picker->property("visible").toBool());
    EXPECT_EQ(store->settings().videoStyle, "vlog");
    EXPECT_TRUE(store->settings().wordCaptions) << "the style brings its captions";
    // Nothing in the caption picker was touched. Choosing the style wrote both caption settings
    // along with it.
    EXPECT_EQ(store->settings().captionStyle, "classic");
    EXPECT_EQ(onDisk()["settings"]["videoStyle"], "vlog");
    EXPECT_EQ(plan().styleSubtitle(), "Vlog diary · Your day, told warmly.");

    // Opened again on the stored style; a pick then Cancel changes nothing.
    click("videoStyleRow");
    // The picker is looked up again inside the wait, so the pointer is that of this opening and
    // not one left from before.
    ASSERT_EVENTUALLY((picker = findObject("videoStylePicker")) && picker->property("opened").toBool());
    ASSERT_EVENTUALLY(find("videoStyleTile.vlog") != nullptr);
    EXPECT_TRUE(find("videoStyleTile.vlog")->property("selected").toBool());
    EXPECT_EQ(text("videoStylePickerSelect"), "Select Vlog diary");
    click("videoStyleTile.punchy");
    click("videoStylePickerCancel");
    ASSERT_EVENTUALLY(!picker->property("visible").toBool());
    EXPECT_EQ(store->settings().videoStyle, "vlog");

    // None: no style, and the captions stay as they were.
    click("videoStyleRow");
    ASSERT_EVENTUALLY((picker = findObject("videoStylePicker")) && picker->property("opened").toBool());
    click("videoStyleTile.none");
    EXPECT_EQ(text("videoStylePickerSelect"), "No style");
    QTest::keyClick(window, Qt::Key_Return);  // Return selects, as the main button does
    // The style is an optional value, and None empties it instead of storing an id for "none".
    ASSERT_EVENTUALLY(!store->settings().videoStyle.has_value());
    EXPECT_TRUE(store->settings().wordCaptions);
    EXPECT_EQ(plan().styleSubtitle(), "None: just your cuts");
}

TEST_F(PlanTabTest, TheBuiltInStylesStandInWhenTheServerFails) {
    // Must come before open(), so that the first request of the catalog already fails.
    captions.answer(500, "down");
    open();
    click("captionsRow");
    QObject* picker = findObject("captionPicker");
    ASSERT_EVENTUALLY(picker->property("opened").toBool());
    ASSERT_EVENTUALLY(captions.requests() >= 1);
    // The condition never holds, so this simply keeps the event loop running for 200 ms. It gives
    // the failed answer time to arrive; without it the check below could pass before the failure
    // was handled.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(CaptionCatalog::shared().styles().size(), 11);
    // This style comes from the server's catalog and is not among the built-in ones.
    EXPECT_EQ(find("captionTile.neon-pop"), nullptr);
    click("captionTile.word-focus");
    EXPECT_EQ(text("captionConfirm"), "Select Word focus");
    click("captionConfirm");
    ASSERT_EVENTUALLY(store->settings().captionStyle == "word-focus");
    EXPECT_TRUE(store->settings().wordCaptions);

    // A stored style the catalog does not hold shows the fallback's name.
    VideoSettings s = store->settings();
    // The unknown id is left in the settings and just its display falls back, so the row still has
    // a name to show.
    s.captionStyle = "withdrawn";
    store->setSettings(s);
    EXPECT_EQ(plan().captionsSubtitle(), "Hype");
}

/// The plan tab over a server link to the stand-in, which reports the assistants that used the connector.
struct MakeWithLinkTest : PlanTabTest {
    // Signs in as a fixed user and answers at once, so the link never has to wait for a real
    // sign-in.
    struct Token : IdentityTokenProvider {
        QString signedInUserID() const override { return "u1"; }
        QCoro::Task<Result> identityToken() override { co_return Result{Result::Status::ok, "id-u1"}; }
    };
    PhoneRoutes phone{http};
    // Built from the phone routes above it. Members are made in the order they are declared, so
    // this one has to follow them.
    ConnectRoutes connector{http, identity, phone};
    Token token;
    std::unique_ptr<PhoneBridge> link;

    // The link works on the store and its routes, so it goes before the base takes down the window
    // and the store.
    void TearDown() override {
        link.reset();
        PlanTabTest::TearDown();
    }
};

TEST_F(MakeWithLinkTest, TheMakeWithSheetOffersTheAssistantsTheLinkReportsConnected) {
    open();
    PhoneBridge::Options options;
    options.defaults = defaults.get();
    options.identity = &token;
    link = std::make_unique<PhoneBridge>(options);
    // The link is passed as a plain QObject pointer, the form in which the sheet's model then
    // hands it back through linkObject().
    find("planTab")->setProperty("link", QVariant::fromValue<QObject*>(link.get()));
    QObject* sheet = findObject("makeWithSheet");
    auto* model = sheet->property("model").value<MakeWithSheetModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->linkObject(), link.get());
    // The link has not been started, so nothing is known yet. This is the starting point the later
    // changes are measured against.
    EXPECT_TRUE(model->connected().isEmpty());
    QMetaObject::invokeMethod(sheet, "open");
    ASSERT_EVENTUALLY(sheet->property("opened").toBool());
    QQuickItem* claude = find("makeWithClaude");
    ASSERT_NE(claude, nullptr);
    EXPECT_FALSE(claude->property("connectedChoice").toBool());

    // The link comes online, then the server reports who used the connector; the sheet follows it.
    link->start(*store);
    ASSERT_TRUE(waitUntil([&] { return link->state().phase == PhoneBridge::Phase::online; },
                          std::chrono::seconds(30)));
    // Reported after the link is online, so the sheet has to pick up a change and not merely a
    // first state.
    connector.markUsed("Claude");
    ASSERT_EVENTUALLY(model->isConnected("Claude"));
    EXPECT_EQ(model->connected(), QStringList{"Claude"});
    EXPECT_EQ(model->subtitle("Claude"), "Opens Claude with your plan");
    EXPECT_EQ(model->subtitle("ChatGPT"), "Connect ChatGPT to Kestro first");
    EXPECT_EVENTUALLY(claude->property("connectedChoice").toBool());
    EXPECT_FALSE(find("makeWithChatGPT")->property("connectedChoice").toBool());
    connector.markUsed("ChatGPT");
    // ChatGPT was used later but comes first, so the list does not follow the order of use.
    ASSERT_EVENTUALLY(model->connected() == (QStringList{"ChatGPT", "Claude"}));
    EXPECT_EVENTUALLY(find("makeWithChatGPT")->property("connectedChoice").toBool());
    // The reverse direction: an assistant that is no longer reported must lose its mark while the
    // sheet stays open.
    connector.forget("Claude");
    ASSERT_EVENTUALLY(model->connected() == QStringList{"ChatGPT"});
    EXPECT_EVENTUALLY(!claude->property("connectedChoice").toBool());
}

struct SettingsSheetTest : PlanTabTest {
    // Reads the model from the sheet inside the window, so open() has to come first.
    SettingsSheetModel& sheet() {
        return *findObject("settingsSheet")->property("model").value<SettingsSheetModel*>();
    }
    void openSheet() {
        QObject* s = findObject("settingsSheet");
        QMetaObject::invokeMethod(s, "open");
        ASSERT_EVENTUALLY(s->property("opened").toBool());
    }
    // Waits until the sheet is gone, so the checks that follow see the project as Save left it.
    void save() {
        click("settingsConfirm");
        ASSERT_EVENTUALLY(!findObject("settingsSheet")->property("visible").toBool());
    }
};

TEST_F(SettingsSheetTest, SizeQualityAndCaptionsReachTheProjectOnSave) {
    open();
    store->writeEdit(
        nlohmann::json{{"format", {{"width", 1080}, {"height", 1920}}}, {"pieces", nlohmann::json::array()}});
    // Writing an edit asks for a render by itself. It is awaited and the count set back to zero,
    // so that later counts belong to Save alone.
    ASSERT_EVENTUALLY(queue.renders == 1) << "the edit's own render";
    queue.renders = 0;
    openSheet();
    EXPECT_EQ(text("settingsConfirm"), "Save");

    // Only the quality: saved and the latest edit rendered again, no remake.
    click("quality.4k");
    EXPECT_EQ(sheet().quality(), "4k");
    EXPECT_EQ(text("settingsConfirm"), "Save");
    save();
    EXPECT_EQ(onDisk()["settings"]["quality"], "4k");
    // A change of quality needs the same edit drawn again, which is one request to the queue.
    EXPECT_EQ(queue.renders, 1);

    // The size, then captions: the label asks for a remake; Cancel writes nothing.
    openSheet();
    click("preset.16:9");
    EXPECT_EQ(sheet().sizeFooter(), "Landscape, for YouTube.");
    ASSERT_EVENTUALLY(text("settingsConfirm") == "Save & remake");
    EXPECT_TRUE(find("settingsRemakeNote")->isVisible());
    click("settingsCancel");
    ASSERT_EVENTUALLY(!findObject("settingsSheet")->property("visible").toBool());
    // The click on 16:9 changed the sheet's copy, and the file still holds the size from before.
    EXPECT_EQ(onDisk()["settings"]["ratio"], "9:16");

    openSheet();
    EXPECT_EQ(sheet().ratio(), "9:16") << "each presentation loads afresh";
    click("preset.custom");
    ASSERT_EVENTUALLY(find("settingsCustomWidth") && find("settingsCustomWidth")->isVisible());
    EXPECT_FALSE(find("quality.4k")->isVisible()) << "no quality for a custom size";
    replace("settingsCustomWidth", "1081");
    // The sheet keeps the odd number as it was typed. The rounding to 1080 takes place on Save, as
    // the stored value further down shows.
    EXPECT_EQ(sheet().customWidth(), 1081);
    click("settingsWordCaptions");
    ASSERT_EVENTUALLY(find("settingsCaption.retro-gaming") &&
                      find("settingsCaption.retro-gaming")->isVisible());
    click("settingsCaption.retro-gaming");
    // A prompt that arrives while the sheet is open survives its Save.
    VideoSettings meanwhile = store->settings();
    meanwhile.prompt = "arrived meanwhile";
    store->setSettings(meanwhile);
    save();
    const auto settings = onDisk()["settings"];
    EXPECT_EQ(settings["ratio"], "custom");
    EXPECT_EQ(settings["customWidth"], 1080);
    EXPECT_EQ(settings["wordCaptions"], true);
    EXPECT_EQ(settings["captionStyle"], "retro-gaming");
    // The quality control was hidden for the custom size, but the earlier choice is kept and not
    // reset.
    EXPECT_EQ(settings["quality"], "4k");
    EXPECT_EQ(settings["prompt"], "arrived meanwhile");
    // Still the one render from the quality change.
    EXPECT_EQ(queue.renders, 1) << "a remake goes to the chat, not the render queue";
}

TEST(SettingsSheetRules, CustomSidesOutlinesAndRemakes) {
    // Sides are kept within 240 to 4096 and rounded down to an even number: 1081 becomes 1080 and
    // 4095 becomes 4094. Zero-like and negative input such as 8 or -3 ends at 240, and 5000 at
    // 4096.
    for (const auto& [in, out] : std::vector<std::pair<qint64, qint64>>{{100, 240},
                                                                        {241, 240},
                                                                        {1081, 1080},
                                                                        {4095, 4094},
                                                                        {4096, 4096},
                                                                        {5000, 4096},
                                                                        {-3, 240},
                                                                        {8, 240}})
        EXPECT_EQ(SettingsSheetModel::normalizedCustomSide(in), out) << in;
    struct Outline {
        const char* ratio;
        qint64 w, h;
        QSizeF size;
    };
    // The longer side is 30 and the other follows the ratio: 16:9 gives 30 × 9 / 16 = 16.875 and
    // 4:5 gives 24. No side drops below 8: 4096 by 240 would come to about 1.76 and is raised, and
    // so is a width of 0. An unknown ratio is drawn like 9:16.
    for (const Outline& o : {Outline{"16:9", 0, 0, {30, 16.875}}, Outline{"9:16", 0, 0, {16.875, 30}},
                             Outline{"1:1", 0, 0, {30, 30}}, Outline{"4:5", 0, 0, {24, 30}},
                             Outline{"custom", 4096, 240, {30, 8}}, Outline{"custom", 0, 1920, {8, 30}},
                             Outline{"odd", 0, 0, {16.875, 30}}}) {
        const QSizeF size = SettingsSheetModel::presetOutline(o.ratio, o.w, o.h);
        EXPECT_NEAR(size.width(), o.size.width(), 0.001) << o.ratio;
        EXPECT_NEAR(size.height(), o.size.height(), 0.001) << o.ratio;
    }
    // A ratio without a text of its own gets the one for vertical video, in line with the
    // outline's fallback.
    EXPECT_EQ(SettingsSheetModel::presetBlurb("3:2"), "Vertical, for Reels, TikTok and Shorts.");
}

TEST_F(SettingsSheetTest, ATypedSizeThatStoresTheSameIsNoRemake) {
    // Starts from a stored custom width of 240, the value that the typed 241 will round to.
    open([](ProjectStore& s) {
        VideoSettings v = s.settings();
        v.ratio = "custom";
        v.customWidth = 240;
        s.setSettings(v);
        s.save();
    });
    store->writeEdit(nlohmann::json{{"pieces", nlohmann::json::array()}});
    openSheet();
    // 241 would be stored as 240, which is what the project has already. The comparison is made on
    // the value to be stored and not on the typed one, so no remake is offered.
    replace("settingsCustomWidth", "241");
    EXPECT_FALSE(sheet().showsRemake());
    // New notes do change what is made, which shows that the label can still switch in this same
    // sheet.
    replace("settingsNotes", "no music");
    EXPECT_TRUE(sheet().showsRemake());
    EXPECT_EQ(text("settingsConfirm"), "Save & remake");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Checks the models directly over a store in a temporary folder, with no window or QML, so results
// can be compared right after each call.
struct PlanRules : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<ProjectStore> store;
    void SetUp() override {
        QDir().mkpath(dir.filePath("projects"));
        // The root is set before the store is built, so that p1 belongs to the temporary folder.
        // TearDown goes the other way round: first the store, then the root.
        setProjectsRootForTesting(dir.filePath("projects"));
        store = std::make_unique<ProjectStore>("p1");
    }
    void TearDown() override {
        store.reset();
        setProjectsRootForTesting({});
    }
    // Imports a dummy file and returns the id the store gave it. The file name decides the kind of
    // clip.
    QString clip(const QString& name) {
        return QCoro::waitFor(store->importFile(PlanHarness::makeFile(dir.filePath(name))))->id;
    }
};

TEST_F(PlanRules, InsertedMediaTogglesAndPrunesStaleIds) {
    PlanTabModel plan;
    plan.setStore(store.get());
    const QString a = clip("a.mp4"), b = clip("b.mp4"), c = clip("c.mp4");
    // The second toggle of a takes it out again, which leaves b.
    plan.toggleInserted(a);
    plan.toggleInserted(b);
    plan.toggleInserted(a);
    EXPECT_EQ(store->settings().insertedMedia, QStringList{b});
    // The list is now b, c, a. Removing clip c from the project leaves its id in the list, and
    // insertedClips() passes over it, so two are shown.
    plan.toggleInserted(c);
    plan.toggleInserted(a);
    store->removeClip(c);
    EXPECT_EQ(plan.insertedClips().size(), 2) << "a removed clip is not shown";
    EXPECT_EQ(plan.customMediaSubtitle(), "2 in this plan");
    plan.removeFromPlan(b);
    EXPECT_EQ(store->settings().insertedMedia, (QStringList{c, a})) << "the x leaves stale ids in place";
    // A toggle rebuilds the list from the clips that still exist: c goes, a stays, and b is added
    // at the end.
    plan.toggleInserted(b);
    EXPECT_EQ(store->settings().insertedMedia, (QStringList{a, b})) << "a pick drops them";
}

TEST_F(PlanRules, StylesCaptionsAndMakeTexts) {
    PlanTabModel plan;
    plan.setStore(store.get());
    plan.chooseVideoStyle(QString("my-style"));
    EXPECT_EQ(plan.styleSubtitle(), "My Style · your own look");
    // An empty value means no style.
    plan.chooseVideoStyle({});
    EXPECT_EQ(plan.styleSubtitle(), "None: just your cuts");
    EXPECT_FALSE(store->settings().planUpdated) << "style and caption choices do not stamp the plan";
    plan.chooseCaptions(QString("classic"));
    EXPECT_EQ(plan.captionCurrent().toString(), "classic");
    plan.chooseCaptions({});
    // The current choice is null while captions are off, although the style id is still stored.
    EXPECT_TRUE(plan.captionCurrent().isNull());
    EXPECT_EQ(store->settings().captionStyle, "classic");
    EXPECT_FALSE(store->settings().planUpdated);

    // The prompt commit compares the trimmed text.
    plan.setPrompt("  make it short\n");
    plan.commitPrompt();
    EXPECT_EQ(store->settings().prompt, "make it short");
    const auto stamped = store->settings().planUpdated;
    // Trimmed, this equals the stored prompt, so the commit leaves the plan's stamp alone.
    // Comparing the raw text would mark the plan as changed for two spaces.
    plan.setPrompt("make it short  ");
    plan.commitPrompt();
    EXPECT_EQ(store->settings().planUpdated, stamped);
    EXPECT_EQ(plan.makeButtonLabel(), "Make my video");
}

TEST_F(PlanRules, MakeWithRequestsNameTheProject) {
    MakeWithSheetModel sheet;
    sheet.setStore(store.get());
    // A project without a title is called "my new video", and the store's name still identifies
    // it.
    EXPECT_EQ(sheet.request(),
              "Using Kestro, make my new video (project p1). Follow its Plan (get_project), check "
              "your cuts, and render it.");
    // The title holds characters that have a meaning in a link's query, and quotes. The quotes go
    // into the request as they are; the link has to encode the rest.
    store->setTitle("Tom & \"Jerry\" = 1+1");
    sheet.setProperty("remake", true);
    EXPECT_TRUE(sheet.request().startsWith("Using Kestro, remake \"Tom & \"Jerry\" = 1+1\" (project p1)."));
    EXPECT_EQ(sheet.title("Claude"), "Remake with Claude");
    const QUrl link = sheet.link("Claude");
    EXPECT_EQ(link.host(), "claude.ai");
    EXPECT_EQ(link.path(), "/new");
    // The title's & = + stay inside the one q value.
    const QUrlQuery query(link);
    EXPECT_EQ(query.queryItemValue("q", QUrl::FullyDecoded), sheet.request());
    // An & left unencoded in the title would split the query and give a second item.
    EXPECT_EQ(query.queryItems().size(), 1);
    EXPECT_EQ(sheet.subtitle("ChatGPT"), "Connect ChatGPT to Kestro first");
    // The connected list is set by hand here, with no link, and the subtitle follows it.
    sheet.setProperty("connected", QStringList{"ChatGPT"});
    EXPECT_EQ(sheet.subtitle("ChatGPT"), "Opens ChatGPT with your plan");
    EXPECT_EQ(sheet.link("ChatGPT").path(), "/");
}

}  // namespace
}  // namespace kestrune
