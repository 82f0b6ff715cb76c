// The video styles of Explore in the window, driven with real clicks and keys: the page opens on them, the
// groups, chips and search, a style's detail with what it does and its captions, and the style put onto one
// of the user's videos or a new one.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/storage/ProjectStore.h"
#include "server/VideoStyleRoutes.h"

using namespace kestrune;

namespace {

struct VideoStylesWindow : AppFixture {
    VideoStyleRoutes styles{http};

    QObject* gallery() const {
        QQuickItem* item = find("videoStylesGallery");
        return item ? item->property("model_").value<QObject*>() : nullptr;
    }
    // Dereferences gallery() without a null check, so call it only after a wait has seen the
    // gallery, as openExplore() does.
    QStringList shown() const { return gallery()->property("shownIds").toStringList(); }
    QString text(const QString& name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    bool showing(const QString& name) const {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    /// The texts of the visible items of a subtree, in tree order.
    static void texts(QQuickItem* item, QStringList& out) {
        // A hidden item ends the walk for its whole subtree, so text under a collapsed parent is
        // not collected.
        if (!item->isVisible()) return;
        const QString t = item->inherits("QQuickText") ? item->property("text").toString() : QString();
        if (!t.isEmpty()) out.append(t);
        for (QQuickItem* child : item->childItems()) texts(child, out);
    }
    void openExplore() {
        click("exploreEntry");
        ASSERT_EVENTUALLY(gallery() != nullptr);
        // The count doubles as the sign that the catalog has arrived: without one the prompt says
        // 0, as the last test shows. Reading ids or clicking tiles before this could find nothing.
        ASSERT_EVENTUALLY(gallery()->property("searchPrompt").toString() == "Search 4 video styles");
    }
};

}  // namespace

TEST_F(VideoStylesWindow, ExploreOpensOnTheStylesWithTheirGroupsChipsAndSearch) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openExplore();
    EXPECT_TRUE(find("exploreSectionChip.Video styles")->property("on").toBool()) << "the first chip";
    EXPECT_EQ(shown(), (QStringList{"punchy", "calm", "vlog", "fresh"}));
    click("videoStyleSectionChip.Everyday");
    ASSERT_EVENTUALLY(shown() == QStringList{"vlog"});
    // The Everyday group holds only "vlog", so this search finds 0 here, while the same word finds
    // two styles once the section is All.
    type("videoStylesSearchField", "pauses");
    ASSERT_EVENTUALLY(text("videoStylesResultsCount") == "0 styles") << "only the chosen group is searched";
    ASSERT_EVENTUALLY(text("exploreNoResults") == "No video styles match");
    click("videoStylesResultsClear");
    // One click on clear resets both the section and the search text; the section is waited for
    // first, then the field is read.
    ASSERT_EVENTUALLY(gallery()->property("section").toString() == "All");
    EXPECT_EQ(text("videoStylesSearchField"), "");
    replace("videoStylesSearchField", "pauses");
    ASSERT_EVENTUALLY(shown() == (QStringList{"punchy", "calm"})) << "\"pause\" is near enough";
    ASSERT_EVENTUALLY(text("videoStylesResultsCount") == "2 styles");
}

TEST_F(VideoStylesWindow, AStyleGoesOntoAVideoWithItsCaptions) {
    signedInBefore();
    // The project is made before start() so there is a video to pick; with none,
    // "videoStyleUseOnVideo" is disabled, as the next test checks.
    const QString beach = makeProject("Beach day");
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openExplore();
    click("videoStyleTile.punchy");
    ASSERT_EVENTUALLY(showing("videoStyleDetailPage"));
    EXPECT_EQ(text("videoStyleDetailName"), "Punchy");
    QStringList shownTexts;
    texts(find("videoStyleDetailPage"), shownTexts);
    // Each string must equal the full text of one visible item, since contains() on a list does
    // not match substrings; order does not matter.
    for (const char* expected : {"Popular", "Fast cuts and loud captions.", "Cuts every pause",
                                 "Zooms on the punchlines", "Captions: Hype", "fast", "bold"})
        EXPECT_TRUE(shownTexts.contains(expected)) << expected;

    click("videoStyleUseOnVideo");
    ASSERT_EVENTUALLY(showing("videoPickerPage"));
    EXPECT_EQ(text("videoPickerTitle"), "Use Punchy");
    click("videoCard-" + beach);
    ASSERT_EVENTUALLY(!app->library().atHome());
    EXPECT_EQ(app->library().current().name(), beach);
    // A separate store opened by name, so the checks read the project's stored settings and not
    // the page's state.
    const ProjectStore stored(beach);
    EXPECT_EQ(stored.settings().videoStyle, "punchy");
    EXPECT_TRUE(stored.settings().wordCaptions);
    EXPECT_EQ(stored.settings().captionStyle, "hype");
    EXPECT_FALSE(showing("videoStyleDetailPage"));
}

TEST_F(VideoStylesWindow, AStyleWithoutCaptionsStartsANewVideoAndLeavesCaptionsOff) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openExplore();
    click("videoStyleTile.calm");
    ASSERT_EVENTUALLY(showing("videoStyleDetailPage"));
    EXPECT_FALSE(find("videoStyleUseOnVideo")->isEnabled()) << "no video to use it on";
    click("videoStyleNewVideo");
    ASSERT_EVENTUALLY(!app->library().atHome());
    // The app picks the new project's name, so it is taken from the library once the app has left
    // home.
    const ProjectStore stored(app->library().current().name());
    EXPECT_EQ(stored.settings().videoStyle, "calm");
    EXPECT_FALSE(stored.settings().wordCaptions);
}

TEST_F(VideoStylesWindow, WithoutACatalogTheGalleryWaits) {
    // Set before start() so that even the first catalog request fails.
    styles.answer(500, "down");
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    // openExplore() is not used here because it waits for 4 styles, which never come.
    click("exploreEntry");
    ASSERT_EVENTUALLY(gallery() != nullptr);
    ASSERT_EVENTUALLY(styles.requests() >= 1);
    EXPECT_EQ(gallery()->property("searchPrompt").toString(), "Search 0 video styles");
    ASSERT_EVENTUALLY(showing("videoStylesLoading"));
    EXPECT_EQ(gallery()->property("sectionNames").toStringList(), QStringList{"All"});
}
