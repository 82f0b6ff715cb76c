// The timeline editor's sheet in the real app, offscreen, reached from the project screen's "Edit by hand"
// menu: a small page of the test's own (a downloaded build in use) plays the timeline, the sheet's controls
// and keys are real clicks and key presses, and a click inside the page makes its change.
#include "Kestrune/handedit/HandEditLookPreview.h"
#include "Kestrune/handedit/web/HandEditorModel.h"
#include "Kestrune/handedit/web/HandEditorSite.h"
#include "Kestrune/shell/Theme.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/app/handedit_web/HandEditTestSupport.h"
#include "tests/app/shell/AppFixture.h"
#include "tests/support/app/ProjectFixture.h"

#include "KestruneCore/media/MediaProbe.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrune {
namespace {

/// A page that keeps to the editor's contract: it opens what it is sent, and a click anywhere in it trims the
/// first slide by half a second; it plays the look preview's movie when told it is ready, and shows the theme it
/// was given in its title until the preview is first turned on. With `fails` it cannot open anything.
QByteArray stubPage(bool fails) {
    return QByteArray(R"HTML(<!doctype html><html><body style="margin:0">
<button id="trim" style="position:fixed;inset:0;width:100%;height:100%">Trim</button>
<script>
let doc = null;
window.quirionVideoEmbed = { receive(m) {
  if (m.type === 'open') {)HTML") +
           (fails ? "quirionVideo.postMessage({type: 'error', message: 'This edit has nothing to show.'}); return;"
                  : "") +
           R"HTML( doc = m.document; quirionVideo.postMessage({type: 'opened'}); }
  if (m.type === 'flush') quirionVideo.postMessage({type: 'flushed', document: doc});
  if (m.type === 'lookPreview') look(m);
}};
// The look preview's state in the title; a ready movie is played (off the page) to show that it is served.
function look(m) {
  // The preview's first "off" (told once the page has opened) leaves the title to the theme.
  if (m.state === 'off' && !document.title.startsWith('look')) return;
  document.title = 'look ' + m.state;
  if (m.state !== 'ready' || !m.media) return;
  const video = document.createElement('video');
  video.muted = true;
  video.onloadeddata = () => { document.title = 'look played ' + video.duration.toFixed(1) + ' ' + m.media; };
  video.onerror = () => { document.title = 'look not played ' + m.media; };
  video.src = m.media;
}
document.getElementById('trim').onclick = () => {
  const s = doc.slides[0]; s.durationMs -= 500; s.layers[0].videoTrimEndMs -= 500;
  quirionVideo.postMessage({type: 'changed', document: doc});
};
// The program's theme as the editor page reads it: given before the page runs, then set on the page's root.
const showTheme = () => { document.title = 'theme ' + (document.documentElement.dataset.theme || window.kestruneTheme); };
new MutationObserver(showTheme).observe(document.documentElement, {attributes: true, attributeFilter: ['data-theme']});
showTheme();
quirionVideo.postMessage({type: 'ready', build: 'stub'});
</script></body></html>)HTML";
}

struct HandEditorSheet : AppFixture {
    void TearDown() override {
        UserDefaults::shared().remove("simulateOffline");
        hideWindow();
        AppFixture::TearDown();
    }

    /// A video of two clips with an edit, and the stub page as the build in use.
    void open(bool pageFails = false, bool withEdit = true) {
        ASSERT_TRUE(testing::ProjectFixture::make("p400", {.clips = 2, .photo = false, .versions = 0}));
        if (withEdit) {
            ProjectStore store("p400");
            QJsonArray pieces;
            for (const ImportedClip& clip : store.clips())
                pieces.append(QJsonObject{{"clip", clip.id}, {"in", 0}, {"out", 2}});
            QFile file(store.editFilePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(QJsonObject{{"pieces", pieces}}).toJson(QJsonDocument::Compact));
        }
        const std::filesystem::path build = HandEditorSite::buildsFolder() / "stub";
        std::filesystem::remove_all(build);
        test::writeFile(build / "video-embed.html", stubPage(pageFails));
        defaults->setValue("handEditorBuild", "stub");
        defaults->setValue("handEditorHostingURL", http.baseUrl() + "/editor");  // nothing newer there
        signedInBefore();
        start({"-project", "p400"});
        app->openProject("p400");
        ASSERT_EVENTUALLY(find("projectView") != nullptr);
        click("editByHandButton");
        ASSERT_EVENTUALLY(findObject("editByHandMenu")->property("visible").toBool());
    }
    /// Picks "Edit on a timeline" in the open menu (again from the button while a loaded machine lost the
    /// click to the menu's opening).
    void openSheet() {
        for (int attempt = 0; attempt < 3 && !sheet(); ++attempt) {
            if (!findObject("editByHandMenu")->property("visible").toBool()) click("editByHandButton");
            ASSERT_EVENTUALLY(findObject("editByHandMenu")->property("opened").toBool());
            click("editOnATimeline");
            waitUntil([&] { return sheet() != nullptr; }, std::chrono::milliseconds(5000));
        }
        ASSERT_EVENTUALLY(sheet() != nullptr && sheet()->property("opened").toBool());
    }
    QObject* sheet() const { return findObject("handEditorSheet"); }
    HandEditorModel* model() const {
        return sheet() ? qobject_cast<HandEditorModel*>(sheet()->property("model").value<QObject*>()) : nullptr;
    }
    bool showing(const QString& name) const {
        QObject* o = findObject(name);
        return o && o->property("visible").toBool();
    }
    QByteArray edit() const {
        QFile f(app->library().current().editFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    /// A real click in the middle of the page.
    void clickPage() {
        QQuickItem* view = find("handEditorView");
        ASSERT_NE(view, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, settled(view));
    }
};

}  // namespace

TEST_F(HandEditorSheet, TheMenuOffersTheTimelineOnlyForAVideoWithAnEdit) {
    open(false, false);
    EXPECT_FALSE(find("editOnATimeline")->isVisible());
    EXPECT_TRUE(find("cutByTheWords")->isVisible());
}

TEST_F(HandEditorSheet, OpensTheEditTakesAChangeFromThePageAndSavesItOnThisDevice) {
    open();
    // The menu from the keyboard, once it is open and has the keys: down to the entry, Return.
    ASSERT_EVENTUALLY(findObject("editByHandMenu")->property("opened").toBool());
    ASSERT_EVENTUALLY(findObject("editByHandMenu")->property("activeFocus").toBool());
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(sheet() != nullptr && sheet()->property("opened").toBool());
    ASSERT_NE(model(), nullptr);
    EXPECT_FALSE(find("handEditorSave")->isEnabled());
    ASSERT_EVENTUALLY(model()->opened());
    EXPECT_FALSE(find("handEditorCover")->isVisible());
    EXPECT_TRUE(find("handEditorSave")->isEnabled());
    EXPECT_TRUE(find("handEditorLook")->isEnabled());

    const QByteArray before = edit();
    clickPage();
    ASSERT_EVENTUALLY(model()->edited());

    // Offline: the edit is written here and rendered; "OK" closes the sheet.
    UserDefaults::shared().setValue("simulateOffline", true);
    click("handEditorSave");
    ASSERT_EVENTUALLY(showing("handEditorSavedOffline"));
    const QJsonArray pieces = QJsonDocument::fromJson(edit()).object().value("pieces").toArray();
    EXPECT_NE(edit(), before);
    EXPECT_DOUBLE_EQ(pieces[0].toObject().value("out").toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(pieces[1].toObject().value("out").toDouble(), 2.0);
    click("handEditorSavedOK");
    ASSERT_EVENTUALLY(sheet() == nullptr);
}

TEST_F(HandEditorSheet, TheLookSwitchRendersTheCutAndThePagePlaysItThenRendersTheNextChange) {
    open();
    openSheet();
    ASSERT_EVENTUALLY(model() && model()->opened());
    auto* look = qobject_cast<HandEditLookPreview*>(model()->property("look").value<QObject*>());
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->stateName(), "off");
    QQuickItem* view = find("handEditorView");
    const auto title = [view] { return view->property("title").toString(); };
    const auto movieLength = [look]() -> double {
        if (!look->rendered()) return 0;
        const std::filesystem::path movie = QDir(look->mediaFolder()).filePath(*look->rendered()).toStdString();
        try {
            return MediaProbe::probe(movie).duration;
        } catch (...) {
            return -1;
        }
    };

    click("handEditorLook");
    ASSERT_EVENTUALLY(look->stateName() != "off");
    EXPECT_TRUE(find("handEditorLook")->property("on").toBool());
    ASSERT_TRUE(waitUntil([&] { return look->stateName() == "ready"; }, std::chrono::seconds(120)))
        << look->stateName().toStdString() << ": " << look->text().toStdString();
    // The whole cut of two 2 s pieces, served to the page, which plays it.
    EXPECT_NEAR(movieLength(), 4.0, 0.1);
    const QString first = *look->rendered();
    ASSERT_TRUE(waitUntil([&] { return title().startsWith("look played") || title().startsWith("look not"); },
                          std::chrono::seconds(30)))
        << title().toStdString();
    EXPECT_TRUE(title().startsWith("look played 4.0 kestrune-look://")) << title().toStdString();
    EXPECT_TRUE(title().endsWith("/media/" + first)) << title().toStdString();

    // A change in the page while the look is on gives a new movie of the shorter cut.
    clickPage();
    ASSERT_EVENTUALLY(model()->edited());
    ASSERT_TRUE(waitUntil([&] { return look->stateName() == "ready" && look->rendered() != first; },
                          std::chrono::seconds(120)))
        << look->stateName().toStdString() << ": " << look->text().toStdString();
    EXPECT_NEAR(movieLength(), 3.5, 0.1);
    ASSERT_TRUE(waitUntil([&] { return title().startsWith("look played 3.5"); }, std::chrono::seconds(30)))
        << title().toStdString();

    // Clicked again, the switch turns the preview off and the page is told.
    click("handEditorLook");
    ASSERT_EVENTUALLY(look->stateName() == "off");
    ASSERT_EVENTUALLY(title() == "look off");
    EXPECT_FALSE(find("handEditorLook")->property("on").toBool());
}

TEST_F(HandEditorSheet, ThePageHasTheAppsThemeFromTheStartAndFollowsItsChanges) {
    open();
    app->theme().setAppearance("dark");
    openSheet();
    ASSERT_EVENTUALLY(model() && model()->opened());
    QQuickItem* view = find("handEditorView");
    const auto title = [view] { return view->property("title").toString(); };
    ASSERT_EVENTUALLY(title() == "theme dark");
    app->theme().setAppearance("light");
    ASSERT_EVENTUALLY(title() == "theme light");
    app->theme().setAppearance("dark");
    ASSERT_EVENTUALLY(title() == "theme dark");
}

TEST_F(HandEditorSheet, AFailedSaveSaysWhyAndKeepsTheSheetOpen) {
    open();
    openSheet();
    ASSERT_EVENTUALLY(model() && model()->opened());
    clickPage();
    ASSERT_EVENTUALLY(model()->edited());
    const QByteArray before = edit();
    // Online without an app token: the server never sees it, and the sheet says so.
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EVENTUALLY(showing("handEditorCouldNotSave"));
    EXPECT_EQ(model()->problem(), "Sign in to Kestro on this device first.");
    click("handEditorProblemOK");
    ASSERT_EVENTUALLY(!showing("handEditorCouldNotSave"));
    EXPECT_TRUE(sheet()->property("opened").toBool());
    EXPECT_EQ(edit(), before);
    EXPECT_TRUE(find("handEditorSave")->isEnabled());
}

TEST_F(HandEditorSheet, EscapeAsksBeforeChangesGoAndCancelDoesNot) {
    open();
    openSheet();
    ASSERT_EVENTUALLY(model() && model()->opened());
    clickPage();
    ASSERT_EVENTUALLY(model()->edited());
    const QByteArray before = edit();
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(showing("handEditorDiscard"));
    click("handEditorKeepChanges");
    ASSERT_EVENTUALLY(!showing("handEditorDiscard"));
    EXPECT_TRUE(sheet()->property("opened").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(showing("handEditorDiscard"));
    click("handEditorDiscardChanges");
    ASSERT_EVENTUALLY(sheet() == nullptr);
    EXPECT_EQ(edit(), before);

    // Cancel closes at once.
    click("editByHandButton");
    openSheet();
    ASSERT_EVENTUALLY(model() && model()->opened());
    click("handEditorCancel");
    ASSERT_EVENTUALLY(sheet() == nullptr);
}

TEST_F(HandEditorSheet, APageThatCannotOpenTheEditShowsWhyAndTryAgain) {
    open(true);
    openSheet();
    ASSERT_EVENTUALLY(showing("handEditorTryAgain"));
    EXPECT_EQ(find("handEditorStatus")->property("text").toString(), "This edit has nothing to show.");
    EXPECT_FALSE(find("handEditorSave")->isEnabled());
    click("handEditorTryAgain");
    ASSERT_EVENTUALLY(showing("handEditorTryAgain"));
    EXPECT_TRUE(find("handEditorCover")->isVisible());
}

}  // namespace kestrune
