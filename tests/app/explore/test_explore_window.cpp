// Explore in the window, driven with real clicks and keys: the sidebar entry and the menu command, the
// narrow home screen's page bar, the caption styles gallery's search, filters and chips, a style's detail
// with its backdrop and live preview, and a style put onto one of the user's videos or onto a new one.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/home/SidebarModel.h"
#include "Kestrune/storage/ProjectStore.h"
#include "server/CaptionRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace kestrune;

namespace {

struct ExploreWindow : AppFixture {
    CaptionRoutes captions{http};

    QObject* gallery() const {
        QQuickItem* item = find("captionStylesGallery");
        return item ? item->property("model_").value<QObject*>() : nullptr;
    }
    QStringList shown() const { return gallery()->property("shownIds").toStringList(); }
    QString text(const QString& name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    bool showing(const QString& name) const {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    /// Opens Explore's caption styles from the sidebar and waits for the server's catalog of `styles`.
    void openExplore(qsizetype styles = 4) {
        click("exploreEntry");
        click("exploreSectionChip.Caption styles");
        ASSERT_EVENTUALLY(gallery() != nullptr);
        ASSERT_EVENTUALLY(gallery()->property("searchPrompt").toString() ==
                          QStringLiteral("Search %1 caption styles").arg(styles));
    }
};

}  // namespace

TEST_F(ExploreWindow, TheSidebarAndTheMenuLeadToExploreAndItsSearchFinds) {
    signedInBefore();
    const QString beach = makeProject("Beach day");
    start();
    ASSERT_EVENTUALLY(route() == "home");
    click("exploreEntry");
    // Explore opens on its first gallery, the chips of the galleries there are in their fixed order.
    ASSERT_EVENTUALLY(find("exploreSectionChips") != nullptr);
    const QStringList order = {"Video styles", "Caption styles", "Graphics", "Skills", "Sounds", "My Style"};
    QStringList chips = find("exploreSectionChips")->property("options").toStringList();
    for (const char* built : {"Video styles", "Caption styles", "Skills", "Sounds", "My Style"})
        EXPECT_TRUE(chips.contains(QLatin1String(built))) << built;
    chips.removeIf([&](const QString& chip) { return !order.contains(chip); });
    EXPECT_TRUE(std::is_sorted(chips.begin(), chips.end(), [&](const QString& a, const QString& b) {
        return order.indexOf(a) < order.indexOf(b);
    })) << chips.join(", ").toStdString();
    ASSERT_EVENTUALLY(find("videoStylesGallery") != nullptr);
    EXPECT_TRUE(find("exploreSectionChip.Video styles")->property("on").toBool());
    // The sounds' list keeps to the leading edge of a wide page; the other galleries fill it.
    click("exploreSectionChip.Sounds");
    ASSERT_EVENTUALLY(find("soundsGallery") != nullptr);
    const QQuickItem* page = find("exploreSections");
    EXPECT_GT(page->width(), 700);
    EXPECT_EQ(find("soundsGallery")->width(), 620);
    EXPECT_EQ(find("soundsGallery")->mapToItem(page, {0, 0}).x(), 0);
    openExplore();
    EXPECT_EQ(find("captionStylesGallery")->width(), page->width());
    EXPECT_TRUE(app->sidebar().exploreSelected());
    EXPECT_FALSE(app->sidebar().projectsSelected());
    // The chosen chip is the gallery on show.
    QQuickItem* chip = find("exploreSectionChip.Caption styles");
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->property("on").toBool());
    EXPECT_FALSE(find("exploreSectionChip.Video styles")->property("on").toBool());
    EXPECT_EQ(shown(), (QStringList{"hype", "neon-pop", "sunset", "boxed"})) << "the sections of \"All\"";

    // Blanks do not filter; a word does, with the header counting the results.
    type("captionStylesSearchField", "   ");
    EXPECT_FALSE(gallery()->property("filtering").toBool());
    replace("captionStylesSearchField", "bold");
    ASSERT_EVENTUALLY(gallery()->property("query").toString() == "bold")
        << gallery()->property("query").toString().toStdString();
    ASSERT_EVENTUALLY(shown() == (QStringList{"hype", "neon-pop"})) << shown().join(",").toStdString();
    ASSERT_EVENTUALLY(text("captionStylesResultsCount") == "2 styles");
    replace("captionStylesSearchField", "zzz");
    ASSERT_EVENTUALLY(text("captionStylesResultsCount") == "0 styles");
    ASSERT_EVENTUALLY(text("exploreNoResults") == "No caption styles match");
    click("captionStylesClearSearch");
    ASSERT_EVENTUALLY(!gallery()->property("filtering").toBool());
    EXPECT_EQ(text("captionStylesSearchField"), "");

    // The menu command brings the home pages back on the page the sidebar chose last.
    app->openProject(beach);
    ASSERT_EVENTUALLY(!app->library().atHome());
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EVENTUALLY(app->library().atHome());
    ASSERT_EVENTUALLY(showing("explorePage"));
    click("myProjectsEntry");
    ASSERT_EVENTUALLY(!showing("explorePage"));
    EXPECT_TRUE(app->sidebar().projectsSelected());
}

TEST_F(ExploreWindow, TheFilterMenuStaysOpenAndTheChipsNarrow) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openExplore();
    click("captionStylesFilterButton");
    ASSERT_EVENTUALLY(showing("captionStylesFilter.neon"));
    EXPECT_EQ(text("captionStylesFilterLabel"), "Filter");
    EXPECT_FALSE(showing("captionStylesClearFilters"));
    click("captionStylesFilter.neon");
    ASSERT_EVENTUALLY(text("captionStylesFilterLabel") == "Filter · 1");
    EXPECT_TRUE(showing("captionStylesFilter.bold")) << "the menu stays open";
    click("captionStylesFilter.bold");
    ASSERT_EVENTUALLY(text("captionStylesFilterLabel") == "Filter · 2");
    EXPECT_EQ(shown(), QStringList{"neon-pop"});
    click("captionStylesFilter.bold");
    ASSERT_EVENTUALLY(text("captionStylesFilterLabel") == "Filter · 1");
    click("captionStylesClearFilters");
    ASSERT_EVENTUALLY(text("captionStylesFilterLabel") == "Filter");
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(!showing("captionStylesFilter.neon"));

    // A section chip narrows the search; the header's "Clear filters" brings back everything.
    click("captionSectionChip.Trending");
    ASSERT_EVENTUALLY(gallery()->property("section").toString() == "Trending");
    EXPECT_EQ(shown(), (QStringList{"neon-pop", "sunset"}));
    type("captionStylesSearchField", "bold");
    ASSERT_EVENTUALLY(shown() == QStringList{"neon-pop"});
    click("captionStylesResultsClear");
    ASSERT_EVENTUALLY(gallery()->property("section").toString() == "All");
    EXPECT_EQ(text("captionStylesSearchField"), "");
    EXPECT_FALSE(gallery()->property("filtering").toBool());
}

TEST_F(ExploreWindow, AStyleGoesOntoAVideoFromItsDetail) {
    signedInBefore();
    const QString beach = makeProject("Beach day");
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openExplore();
    click("captionStyleTile.neon-pop");
    ASSERT_EVENTUALLY(showing("captionStyleDetailPage"));
    EXPECT_EQ(text("captionDetailName"), "Neon pop");

    // The backdrop is kept at once; the live preview asks for its page at the preview's size.
    click("captionBackdrop.green");
    ASSERT_EVENTUALLY(defaults->string("captionPreviewBackdrop") == "green");
    ASSERT_EVENTUALLY(!http.requestsTo("/captions/preview").isEmpty());
    const auto page = http.requestsTo("/captions/preview").first();
    EXPECT_EQ(page.query, "style=neon-pop&w=230&h=408");

    click("captionAddToVideo");
    ASSERT_EVENTUALLY(showing("videoPickerPage"));
    EXPECT_EQ(text("videoPickerTitle"), "Add Neon pop captions");
    click("videoCard-" + beach);
    ASSERT_EVENTUALLY(!app->library().atHome());
    EXPECT_EQ(app->library().current().name(), beach);
    const ProjectStore stored(beach);
    EXPECT_TRUE(stored.settings().wordCaptions);
    EXPECT_EQ(stored.settings().captionStyle, "neon-pop");
    EXPECT_EQ(app->library().current().settings().captionStyle, "neon-pop");
}

TEST_F(ExploreWindow, WithoutVideosAStyleStartsANewOne) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openExplore();
    click("captionStyleTile.sunset");
    ASSERT_EVENTUALLY(showing("captionStyleDetailPage"));
    EXPECT_FALSE(find("captionAddToVideo")->isEnabled()) << "no video to add to";
    EXPECT_EQ(defaults->string("captionPreviewBackdrop"), "");
    click("captionNewVideo");
    ASSERT_EVENTUALLY(!app->library().atHome());
    const ProjectStore stored(app->library().current().name());
    EXPECT_TRUE(stored.settings().wordCaptions);
    EXPECT_EQ(stored.settings().captionStyle, "sunset");
}

TEST_F(ExploreWindow, TheNarrowHomeHasAVideosAndExploreBar) {
    signedInBefore();
    makeProject("Beach day");
    start({}, {760, 900});
    ASSERT_EVENTUALLY(route() == "home");
    ASSERT_EVENTUALLY(showing("homePageBar"));
    EXPECT_TRUE(find("homePage.videos")->property("on").toBool());
    EXPECT_FALSE(showing("exploreSections"));
    click("homePage.explore");
    ASSERT_EVENTUALLY(showing("exploreSections"));
    click("exploreSectionChip.Caption styles");
    ASSERT_EVENTUALLY(gallery() != nullptr);
    EXPECT_FALSE(showing("newVideoButton"));
    click("homePage.videos");
    ASSERT_EVENTUALLY(showing("newVideoButton"));
    EXPECT_FALSE(showing("exploreSections"));
}

TEST_F(ExploreWindow, TheTilesPlayTheirSampleClips) {
    captions.serveStandIn(dir.filePath("clips"));
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openExplore(QJsonDocument::fromJson(CaptionRoutes::standInCatalog()).array().size());
    // The tile's player, found afresh each time: the rows are remade when the catalog changes.
    const auto sample = [&]() -> QQuickItem* {
        QQuickItem* tile = find("captionStyleTile.hype");
        return tile ? findIn(tile, "captionStyleTileSample") : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return sample() && sample()->property("playing").toBool(); },
                          std::chrono::seconds(60)));
    // The picture read back from the window moves on as the clip plays.
    const QRect box = sample()->mapRectToScene(QRectF(0, 0, sample()->width(), sample()->height())).toRect();
    const QImage first = window->grabWindow().copy(box);
    EXPECT_TRUE(waitUntil([&] { return window->grabWindow().copy(box) != first; }));
}

TEST_F(ExploreWindow, ATileDrawsItsStylesWeightAndGlow) {
    // Three still styles in the interface's font: regular, black, and one with a glow beside its outline.
    captions.answer(200, R"([
 {"id":"plain","name":"Plain","group":"Classic","font":"Inter","colors":{"upcoming":"#ffffff"}},
 {"id":"heavy","name":"Heavy","group":"Classic","font":"Inter","weight":900,"colors":{"upcoming":"#ffffff"}},
 {"id":"lit","name":"Lit","group":"Classic","font":"Inter","colors":{"upcoming":"#ffffff"},
  "outline":{"color":"#000000"},"glow":{"color":"#ff00ff"}}])");
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openExplore(3);
    ASSERT_EVENTUALLY(find("captionStyleTile.lit") && find("captionStyleTile.lit")->width() > 100);
    waitUntil([] { return false; }, std::chrono::milliseconds(500));  // laid out and drawn
    // The square of a tile as the window shows it.
    const auto square = [&](const char* id) {
        QQuickItem* tile = find(QStringLiteral("captionStyleTile.%1").arg(id));
        const QRect box = tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->width())).toRect();
        return window->grabWindow().copy(box).convertToFormat(QImage::Format_RGB32);
    };
    const auto white = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; };
    const auto inked = [&](const QImage& picture) {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) n += white(picture.pixel(x, y));
        return n;
    };
    // Regular is drawn regular: clearly less ink than the black weight of the same words.
    const int plain = inked(square("plain")), heavy = inked(square("heavy"));
    EXPECT_GT(plain, 100);
    EXPECT_LT(plain * 1.2, heavy) << plain << " against " << heavy;
    // The glow: magenta well past the letters (5 px and more from any white pixel), the outline kept.
    const QImage lit = square("lit");
    int halo = 0, rim = 0;
    for (int y = 0; y < lit.height(); ++y)
        for (int x = 0; x < lit.width(); ++x) {
            const QRgb p = lit.pixel(x, y);
            if (qRed(p) < 12 && qGreen(p) < 12 && qBlue(p) < 12) ++rim;
            if (qRed(p) - qGreen(p) < 30 || qBlue(p) - qGreen(p) < 30) continue;
            bool near = false;
            for (int dy = -4; dy <= 4 && !near; ++dy)
                for (int dx = -4; dx <= 4 && !near; ++dx)
                    near = lit.valid(x + dx, y + dy) && white(lit.pixel(x + dx, y + dy));
            halo += !near;
        }
    EXPECT_GT(halo, 60) << "a glow drawn only at the letters' edge is no glow";
    EXPECT_GT(rim, 40) << "the outline stays beside the glow";
}
