// The caption styles gallery's rules: which rows show for the chips, the search and the sources view; the
// detail's backdrop and prompt address; the live preview's one page per size; the search controls' texts.
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/catalogs/CaptionGalleryModel.h"
#include "Kestrune/catalogs/CaptionPreviewWeb.h"
#include "Kestrune/catalogs/ExploreText.h"
#include "Kestrune/storage/UserDefaults.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace kestrune;

namespace {

// The three styles differ on purpose. a and c are in the group Trending and share the tag "bold";
// b is in Classic. a and b have an original from Clipper, c has none, so c can't be listed by
// source. Only a has an index. The tag "bold" (a, c) and the original's category "Bold" (a, b) are
// separate things.
const char* catalog = R"([
 {"id":"a","name":"Alpha","group":"Trending","colors":{},"tags":["bold"],
  "original":{"source":"Clipper","categories":["Viral","Bold"],"name":"Big","index":3}},
 {"id":"b","name":"Beta","group":"Classic","colors":{},"tags":["minimal"],
  "original":{"source":"Clipper","categories":["Bold"],"name":"Plain"}},
 {"id":"c","name":"Gamma","group":"Trending","colors":{},"tags":["bold","neon"]}
])";

struct GalleryTest : ::testing::Test {
    QTemporaryDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this path
    // is built from the folder.
    UserDefaults defaults{dir.filePath("kestrune.conf")};

    void SetUp() override {
        defaults.setValue("connectorURL", "http://127.0.0.1:9/base");
        CaptionCatalog::shared().reload({&defaults, dir.filePath("cache.json")});
        // A fatal failure here skips the test body, so no test runs against a catalog that wasn't
        // taken in.
        ASSERT_TRUE(CaptionCatalog::shared().apply(catalog));
    }
    // The shared catalog outlives each test and was handed the address of defaults, so it gets
    // empty options while that member still exists.
    void TearDown() override { CaptionCatalog::shared().reload({}); }

    // The rows as "kind: text [ids]" lines.
    static QStringList rows(const CaptionGalleryModel& m) {
        QStringList out;
        for (int i = 0; i < m.rowCount(); ++i) {
            const QModelIndex at = m.index(i);
            QString line = m.data(at, CaptionGalleryModel::kindRole).toString();
            const QString text = m.data(at, CaptionGalleryModel::textRole).toString();
            const QString detail = m.data(at, CaptionGalleryModel::detailRole).toString();
            // Empty parts are left out, so a row of tiles reads "tiles [a c]" and a header
            // "sourceTitle: Bold (Clipper · 1)".
            if (!text.isEmpty()) line += ": " + text;
            if (!detail.isEmpty()) line += " (" + detail + ")";
            QStringList ids;
            for (const QVariant& s : m.data(at, CaptionGalleryModel::stylesRole).toList())
                ids.append(s.toMap().value("id").toString());
            if (!ids.isEmpty()) line += " [" + ids.join(' ') + "]";
            out.append(line);
        }
        return out;
    }
};

}  // namespace

TEST_F(GalleryTest, RowsFollowChipsSearchAndLooks) {
    CaptionGalleryModel m;
    // The column count sets how many styles one tiles row holds: with 2, a and c share a row; with
    // 1, each gets its own.
    m.setColumns(2);
    EXPECT_EQ(m.searchPrompt(), "Search 3 caption styles");
    EXPECT_EQ(rows(m), (QStringList{"title: Trending", "tiles [a c]", "title: Classic", "tiles [b]"}));
    m.setColumns(1);
    EXPECT_EQ(rows(m), (QStringList{"title: Trending", "tiles [a]", "tiles [c]", "title: Classic", "tiles [b]"}));

    struct Case {
        const char* query;
        QStringList looks;
        const char* section;
        QStringList rows;
    };
    // Each case sets all three filters, so nothing carries over from the one before. The look
    // "bold" keeps a and c, both Trending, so together with the section Classic nothing is left. A
    // section can also be a tag, as "neon" is; alone it gives a title row, not a results count.
    const Case cases[] = {
        {" \t ", {}, "All", {"title: Trending", "tiles [a]", "tiles [c]", "title: Classic", "tiles [b]"}},
        // A line break is not trimmed: the gallery filters, and the matcher finds no word to narrow by.
        {"\n", {}, "All", {"results: 3 styles", "tiles [a]", "tiles [c]", "tiles [b]"}},
        {"gam", {}, "All", {"results: 1 style", "tiles [c]"}},
        {"", {"bold"}, "All", {"results: 2 styles", "tiles [a]", "tiles [c]"}},
        {"", {"bold"}, "Classic", {"results: 0 styles", "noResults: No caption styles match"}},
        {"zzz", {}, "Trending", {"results: 0 styles", "noResults: No caption styles match"}},
        {"", {}, "neon", {"title: neon", "tiles [c]"}},
    };
    for (const Case& c : cases) {
        m.setQuery(c.query);
        m.setLooks(c.looks);
        m.setSection(c.section);
        EXPECT_EQ(rows(m), c.rows) << c.query << " in " << c.section;
    }
    m.clearFilters();
    EXPECT_EQ(m.section(), "All");
    EXPECT_TRUE(m.query().isEmpty());
    EXPECT_TRUE(m.looks().isEmpty());
    EXPECT_FALSE(m.filtering());
}

TEST_F(GalleryTest, TheSourcesViewListsByCategoryAndShowsTheOriginal) {
    CaptionGalleryModel m;
    m.setColumns(3);
    // Chosen before the sources view is switched on, to show at the end that the view ignores the
    // section without losing it.
    m.setSection("Classic");
    defaults.setValue("showCaptionSources", true);  // as the account sheet's switch does, seen at once
    EXPECT_TRUE(m.showSources());
    EXPECT_EQ(m.source(), "Studio") << "the first known source, before any tap";
    // No style in the catalog comes from Studio, so nothing shows until a listed source is tapped.
    EXPECT_EQ(rows(m), QStringList{"noResults: No caption styles match"});
    EXPECT_EQ(m.sources(), QStringList{"Clipper"});
    m.tapSource("Clipper");
    EXPECT_EQ(m.categoryChips(), (QStringList{"All", "Bold", "Viral"}));
    // Under All a style is listed once: a has the categories Viral and Bold but stands only under
    // Viral, the first it names. Choosing Bold below lists both a and b, and the count goes from 1
    // to 2.
    EXPECT_EQ(rows(m), (QStringList{"sourceTitle: Bold (Clipper · 1)", "tiles [b]", "sourceTitle: Viral (Clipper · 1)",
                                    "tiles [a]"}));
    m.tapCategory("Bold");
    EXPECT_EQ(rows(m), (QStringList{"sourceTitle: Bold (Clipper · 2)", "tiles [a b]"}));
    m.setQuery("zzz");
    EXPECT_EQ(rows(m), (QStringList{"noResults: No caption styles match", "sourceTitle: Bold (Clipper · 0)"}))
        << "an empty category keeps its header";
    m.setQuery("");
    m.tapSource("Clipper");
    EXPECT_EQ(m.sourceCategory(), "All") << "a source tap puts the category back on All";
    // The line joins index and name; b has no index and shows the name alone, c has no original
    // and shows nothing.
    EXPECT_EQ(m.style("a").value("line").toString(), "#3 · Big");
    EXPECT_EQ(m.style("b").value("line").toString(), "Plain");
    EXPECT_EQ(m.style("c").value("line").toString(), "");
    defaults.setValue("showCaptionSources", false);
    EXPECT_EQ(m.style("a").value("line").toString(), "");
    EXPECT_EQ(m.section(), "Classic") << "the section chip applies again";
}

TEST_F(GalleryTest, TheBackdropIsKeptAndThePromptAddressIsTheServers) {
    CaptionGalleryModel m;
    EXPECT_EQ(m.backdrop(), "black");
    defaults.setValue("captionPreviewBackdrop", "purple");
    EXPECT_EQ(m.backdrop(), "black") << "a stored text of no backdrop";
    m.setBackdrop("green");
    EXPECT_EQ(defaults.string("captionPreviewBackdrop"), "green");
    // A second model starts on green, so the choice is read from the stored settings and not held
    // by the first model.
    CaptionGalleryModel later;
    EXPECT_EQ(later.backdrop(), "green");
    // An unknown name is ignored and leaves green in place; it doesn't fall back to black.
    m.setBackdrop("pink");
    EXPECT_EQ(m.backdrop(), "green");

    EXPECT_EQ(m.promptUrl("hype").toString(), "http://127.0.0.1:9/base/captions/prompt?id=hype");
    // Unless the "&" is encoded, the id would end at "a b" and the rest would be read as another
    // query item.
    EXPECT_EQ(QUrlQuery(m.promptUrl("a b&c").query()).queryItemValue("id", QUrl::FullyDecoded), "a b&c");
    // The model was made before this change, so the address is built from the current setting at
    // each call.
    defaults.setValue("connectorURL", "http://127.0.0.1:9/");
    EXPECT_EQ(m.promptUrl("hype").toString(), "http://127.0.0.1:9//captions/prompt?id=hype")
        << "the base as stored";
}

TEST_F(GalleryTest, ThePreviewAsksForOnePagePerSize) {
    CaptionPreviewWeb preview;
    preview.setStyleId("neon & pop");
    struct Step {
        QSizeF size;
        int loads;
        const char* wh;
    };
    // The steps share one preview and the load count adds up. No load comes at zero size or at
    // width 10, nor when the same size is set again. 300.7 and 300.9 both give w=300 yet count as
    // two sizes, and a height of 0 doesn't hold a load back.
    const Step steps[] = {
        {{0, 0}, 0, ""},           {{10, 400}, 0, ""},       {{300.7, 230}, 1, "w=300&h=230"},
        {{300.7, 230}, 1, "w=300&h=230"}, {{300.9, 230}, 2, "w=300&h=230"}, {{320, 0}, 3, "w=320&h=0"},
    };
    for (const Step& s : steps) {
        preview.setSize(s.size);
        EXPECT_EQ(preview.loads(), s.loads) << s.size.width();
        if (s.loads > 0) {
            const QUrlQuery query(preview.url().query());
            EXPECT_EQ(query.queryItemValue("style", QUrl::FullyDecoded), "neon & pop");
            EXPECT_TRUE(preview.url().query().endsWith(QString::fromLatin1(s.wh))) << preview.url().toString().toStdString();
            EXPECT_EQ(preview.url().path(), "/base/captions/preview");
        }
    }
    // The size stays at 320 by 0, so only the style could raise the count here.
    preview.setStyleId("other");
    EXPECT_EQ(preview.loads(), 3) << "a new style alone asks for nothing";
}

TEST(ExploreText, CountsLabelsTogglesAndColours) {
    EXPECT_EQ(ExploreText::countText(0, "graphic"), "0 graphics");
    EXPECT_EQ(ExploreText::countText(1, "graphic"), "1 graphic");
    EXPECT_EQ(ExploreText::countText(12, "style"), "12 styles");
    EXPECT_EQ(ExploreText::filterLabel(0), "Filter");
    EXPECT_EQ(ExploreText::filterLabel(2), "Filter · 2");
    EXPECT_EQ(ExploreText::toggled({"a", "b"}, "a"), QStringList{"b"});
    // An added entry goes to the end, and the others keep their order.
    EXPECT_EQ(ExploreText::toggled({"b"}, "a"), (QStringList{"b", "a"}));
    EXPECT_EQ(ExploreText::toggled(ExploreText::toggled({}, "a"), "a"), QStringList{});
    EXPECT_EQ(ExploreText::noResults("graphics"), "No graphics match");
    EXPECT_EQ(ExploreText::chipColour("Blue"), QColor::fromRgbF(0.3f, 0.55f, 1.0f));
    // Colour names are matched by case, and an unknown name gives an invalid colour.
    EXPECT_FALSE(ExploreText::chipColour("blue").isValid());
    EXPECT_FALSE(ExploreText::chipColour("Purple").isValid());
    // Even at width 0 there is one column, which keeps the count usable as a divisor; the second
    // starts at exactly 312.
    EXPECT_EQ(ExploreText::columnsFor(0), 1);
    EXPECT_EQ(ExploreText::columnsFor(311), 1);
    EXPECT_EQ(ExploreText::columnsFor(312), 2);
    EXPECT_EQ(ExploreText::columnsFor(1000), 6);
}
