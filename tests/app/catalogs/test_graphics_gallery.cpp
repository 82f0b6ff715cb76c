// The graphics gallery's rules over the shared catalog: the category chips, the extra filters and the
// search, the user's own templates beside the public ones, the prompt and the rows the page draws.
#include "Kestrune/catalogs/GraphicsCatalog.h"
#include "Kestrune/catalogs/GraphicsGalleryModel.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

using namespace kestrune;

namespace {

// Fills the shared GraphicsCatalog by hand and checks what a GraphicsGalleryModel makes of it: the
// chips, the templates that pass the filters and the kinds of rows. The catalog is one object
// shared by the tests, so the fixture empties it before and after each of them. A model follows
// the lists even when they change after it was built. The templates get their name, tagline and
// field keys from the arguments given here, so a search for "name" matches every one of them.
GraphicTemplate make(const QString& id, const QString& category, double seconds = 5,
                     std::optional<QStringList> categories = std::nullopt, QList<QString> kinds = {"text"}) {
    GraphicTemplate t;
    t.id = id;
    t.name = "Name " + id;
    t.tagline = "tagline of " + id;
    t.category = category;
    t.categories = std::move(categories);
    t.seconds = seconds;
    for (const QString& kind : kinds) {
        GraphicTemplate::Field f;
        f.key = kind + "Key";
        f.label = kind;
        f.kind = kind;
        if (kind == "image") f.group = QStringLiteral("Style");
        t.fields.append(f);
    }
    return t;
}

// Only the mine flag marks it as the user's own; the "u:" in the ids used below is just part of
// the text passed in.
GraphicTemplate own(const QString& id, const QString& category) {
    GraphicTemplate t = make(id, category);
    t.mine = true;
    return t;
}

QStringList ids(const QList<GraphicTemplate>& list) {
    QStringList out;
    for (const GraphicTemplate& t : list) out.append(t.id);
    return out;
}

// Gives one entry per row, not per template: a "cards" entry stands for a line of cards up to the
// column count wide.
QStringList kinds(const GraphicsGalleryModel& model) {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out.append(model.data(model.index(i), GraphicsGalleryModel::kindRole).toString());
    return out;
}

struct GraphicsGalleryTest : ::testing::Test {
    void SetUp() override { GraphicsCatalog::shared().reset({}); }
    void TearDown() override { GraphicsCatalog::shared().reset({}); }
    // Replaces both lists, so leaving out the second argument clears the user's own templates.
    void catalog(QList<GraphicTemplate> all, QList<GraphicTemplate> mine = {}) {
        GraphicsCatalog::shared().setAll(all);
        GraphicsCatalog::shared().setMine(mine);
    }
};

}  // namespace

TEST_F(GraphicsGalleryTest, ChipsListKnownCategoriesInTheirOrderThenTheOthersByCodePoint) {
    struct Case {
        const char* what;
        QList<GraphicTemplate> all;
        QStringList chips;
    };
    // Known categories keep a fixed order, here Text before Stories and Data before Logos. The
    // others follow by code point, which puts "Custom" before "zebra" because capitals have lower
    // values.
    const Case cases[] = {
        {"one category", {make("a", "Text"), make("b", "Text")}, {"All", "Text"}},
        {"known ones in their order, then capitals before lower case",
         {make("a", "Stories"), make("b", "zebra"), make("c", "Text"), make("d", "Custom")},
         {"All", "Text", "Stories", "Custom", "zebra"}},
        {"categories stand in for the category", {make("a", "Text", 5, QStringList{"Logos", "Data"})},
         {"All", "Data", "Logos"}},
        {"an empty list of categories adds no chip", {make("a", "Text", 5, QStringList{}), make("b", "Social")},
         {"All", "Social"}},
        {"a category named All is offered once", {make("a", "All"), make("b", "Text")}, {"All", "Text"}},
    };
    // One model serves all the cases, so its chips have to follow each change of the catalog.
    GraphicsGalleryModel model;
    for (const Case& c : cases) {
        catalog(c.all);
        EXPECT_EQ(model.categories(), c.chips) << c.what;
    }
}

TEST_F(GraphicsGalleryTest, ExtraFiltersAndSearchDecideWhatShows) {
    // The lengths sit around both limits: 4 s still counts as quick, 6 s already as longer, and
    // 4.5 s as neither. "tagged" has the category Data but lists only Logos, which separates
    // searching from membership.
    catalog({make("quick", "Text", 4), make("between", "Text", 4.5), make("long", "Graphics", 6),
             make("photo", "Social", 8, std::nullopt, {"text", "image"}),
             make("tagged", "Data", 3, QStringList{"Logos"})});
    struct Case {
        const char* what;
        QStringList extras;
        QString query;
        QString category;
        QStringList shown;
    };
    // Extras are combined, so a template must pass every chosen one; no length is both 4 s or less
    // and 6 s or more. Search ignores case: "data" finds "Data".
    const Case cases[] = {
        {"nothing chosen", {}, "", "All", {"quick", "between", "long", "photo", "tagged"}},
        {"quick keeps 4 s and less", {"Quick (4 s or less)"}, "", "All", {"quick", "tagged"}},
        {"longer keeps 6 s and more", {"Longer (6 s+)"}, "", "All", {"long", "photo"}},
        {"both leave nothing", {"Quick (4 s or less)", "Longer (6 s+)"}, "", "All", {}},
        {"a picture field in the style group counts", {"With a photo"}, "", "All", {"photo"}},
        {"search finds the category beside the categories", {}, "data", "All", {"tagged"}},
        {"search finds a listed category", {}, "logos", "All", {"tagged"}},
        {"a category chip", {}, "", "Graphics", {"long"}},
        {"categories decide membership, not the category", {}, "", "Data", {}},
        {"a chip gone from the catalog shows nothing", {}, "", "Stories", {}},
    };
    GraphicsGalleryModel model;
    for (const Case& c : cases) {
        // All three filters are set in every case, so nothing chosen in the case before carries
        // over.
        model.setExtras(c.extras);
        model.setQuery(c.query);
        model.setCategory(c.category);
        EXPECT_EQ(ids(model.visible()), c.shown) << c.what;
    }
}

TEST_F(GraphicsGalleryTest, OwnTemplatesComeFirstUnderTheirHeadingsAndYoursShowsUnderEveryChip) {
    catalog({make("a", "Text"), make("b", "Social")}, {own("u:1", "Text"), own("u:2", "Yours"), own("u:3", "Social")});
    GraphicsGalleryModel model;
    model.setColumns(2);
    EXPECT_EQ(model.searchPrompt(), "Search 5 graphics");
    // With two columns the three own templates need two rows of cards and the two public ones need
    // one, each group under its own title.
    EXPECT_EQ(kinds(model), (QStringList{"title", "cards", "cards", "title", "cards"}));
    EXPECT_EQ(model.shownIds(), (QStringList{"u:1", "u:2", "u:3", "a", "b"}));
    model.setCategory("Social");
    // "u:2" stays because its category is Yours, while "u:1", in Text, drops out.
    EXPECT_EQ(model.shownIds(), (QStringList{"u:2", "u:3", "b"}));
    EXPECT_EQ(model.searchPrompt(), "Search 5 graphics") << "the count is before any filter";

    model.setQuery("name");
    EXPECT_TRUE(model.filtering());
    // The Social chip is still chosen, so the search finds "u:2", "u:3" and "b". They share one
    // grid under a single results row: three cards in two rows.
    EXPECT_EQ(kinds(model), (QStringList{"results", "cards", "cards"}));
    EXPECT_EQ(model.data(model.index(0), GraphicsGalleryModel::textRole).toString(), "3 graphics");
    model.setQuery("nothing like it");
    EXPECT_EQ(kinds(model), (QStringList{"results", "noResults"}));
    // Resets the category chosen earlier as well as the search text.
    model.clearFilters();
    EXPECT_EQ(model.category(), "All");
    EXPECT_FALSE(model.filtering());

    model.setQuery("  \t ");
    EXPECT_FALSE(model.filtering()) << "blanks alone are no search";
    EXPECT_EQ(kinds(model).first(), "title");
}

TEST_F(GraphicsGalleryTest, OnlyTheSpinnerShowsUntilThePublicListArrivesAndDeletingReachesTheHost) {
    catalog({}, {own("u:1", "Text")});
    GraphicsGalleryModel model;
    // The user's own template is already there, but no card is shown while the public list is
    // empty.
    EXPECT_EQ(kinds(model), QStringList{"loading"});
    catalog({make("a", "Text"), make("u:1", "Text")}, {own("u:1", "Text")});
    // "u:1" is in both lists, and without a search each list has its own grid, so it appears
    // twice.
    EXPECT_EQ(model.shownIds(), (QStringList{"u:1", "a", "u:1"})) << "one card of an id per grid";
    model.setQuery("name");
    // A search merges the two lists into one grid, where the second "u:1" is dropped and the first
    // keeps its place.
    EXPECT_EQ(model.shownIds(), (QStringList{"u:1", "a"})) << "one grid holds each id once";

    QSignalSpy deleted(&model, &GraphicsGalleryModel::deleteRequested);
    model.deleteGraphic("u:1");
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted.first().first().toString(), "u:1");
}
