// The video style catalog and its gallery: style objects read by the table, the all-or-nothing document,
// fetching and caching against the stand-in, the groups, sections, looks and search, and the rows the
// gallery and the picker draw.
#include "Kestrune/catalogs/VideoStyleCatalog.h"
#include "Kestrune/catalogs/VideoStylesGalleryModel.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/WaitUntil.h"
#include "server/VideoStyleRoutes.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace kestrune;

namespace {

// Text that isn't a JSON object becomes an empty object here, which has no id and so reads as no
// style. The base goes in front of the paths of pictures and clips.
std::optional<VideoStyle> read(const char* json, const QString& base = QStringLiteral("https://kestro.example")) {
    return VideoStyle::fromJSON(QJsonDocument::fromJson(json).object(), base);
}

// Order and repeated ids are kept, since both are part of what the tests compare.
QStringList idsOf(const QList<VideoStyle>& styles) {
    QStringList out;
    for (const auto& s : styles) out.append(s.id);
    return out;
}

// A group with an empty name shows as a line that starts with the colon, such as ": a".
QStringList shown(const QList<VideoStyleCatalog::Section>& sections) {
    QStringList out;
    for (const auto& [name, styles] : sections) out.append(name + ": " + idsOf(styles).join(' '));
    return out;
}

// The routes need the server and the defaults need the folder's path, so the order of these
// members matters.
struct VideoStyleCatalogTest : ::testing::Test {
    QTemporaryDir dir;
    FakeServer http;
    VideoStyleRoutes routes{http};
    UserDefaults defaults{dir.filePath("kestrune.conf")};

    void SetUp() override {
        ASSERT_TRUE(http.start());
        // The address is read after the server has started, and the catalog takes it from these
        // defaults.
        defaults.setValue("connectorURL", http.baseUrl());
    }
    // Each call makes a fresh catalog on the same cache file, so a second one stands for the next
    // start of the app.
    std::unique_ptr<VideoStyleCatalog> catalog() {
        return std::make_unique<VideoStyleCatalog>(VideoStyleCatalog::Options{&defaults, dir.filePath("video-styles.json")});
    }
    // The callback comes after failures as well as successes, so the tests can wait in the same
    // way for answers that change nothing.
    void refresh(VideoStyleCatalog& c) {
        bool done = false;
        c.refresh([&] { done = true; });
        ASSERT_EVENTUALLY(done);
    }
    // The marker keeps a cache that was not written apart from one that is empty.
    QByteArray cached(const VideoStyleCatalog& c) {
        QFile f(c.cacheFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    }
};

}  // namespace

TEST(VideoStyle, ObjectsReadByTheTable) {
    // Rows for refused objects leave the later members at their empty defaults; the loop stops
    // before it would read them.
    struct Case {
        const char* json;
        bool style;
        const char* group;
        QStringList does;
        QStringList tags;
        std::optional<QString> captions;
        std::optional<QString> video;
    };
    // The id and name must be texts but may be empty. Any other member of the wrong type falls
    // back to its default without costing the style, and one number among the "does" texts empties
    // that whole list. A clip path without a leading slash, put straight after the base, would
    // turn "@evil.example" into the host, so it gives no clip.
    const Case cases[] = {
        {R"({"id":"a","name":"A"})", true, "New", {}, {}, std::nullopt, std::nullopt},
        {R"({"id":"","name":""})", true, "New", {}, {}, std::nullopt, std::nullopt},
        {R"({"name":"no id"})", false},
        {R"({"id":3,"name":"number id"})", false},
        {R"({"id":"a"})", false},
        {R"({"id":"a","name":"A","group":"Fun","does":["x","y"],"tags":["t"],"captions":"hype","video":"/s/a.mp4"})",
         true, "Fun", {"x", "y"}, {"t"}, QStringLiteral("hype"), QStringLiteral("https://kestro.example/s/a.mp4")},
        {R"({"id":"a","name":"A","group":5,"does":["a",3],"tags":"t","captions":1,"video":7})", true, "New", {}, {},
         std::nullopt, std::nullopt},
        {R"({"id":"a","name":"A","video":"@evil.example/x.mp4"})", true, "New", {}, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto style = read(c.json);
        ASSERT_EQ(style.has_value(), c.style) << c.json;
        if (!style) continue;
        EXPECT_EQ(style->group, c.group) << c.json;
        EXPECT_EQ(style->does, c.does) << c.json;
        EXPECT_EQ(style->tags, c.tags) << c.json;
        EXPECT_EQ(style->captions, c.captions) << c.json;
        // Both sides are optional texts, so a missing address and a wrong one are caught by the
        // same comparison.
        EXPECT_EQ(style->video ? std::optional(style->video->toString()) : std::nullopt, c.video) << c.json;
    }
    // The base exactly as stored: a trailing slash gives a double one.
    EXPECT_EQ(read(R"({"id":"a","name":"A","poster":"/p.jpg"})", "https://kestro.example/")->poster->toString(),
              "https://kestro.example//p.jpg");
}

TEST_F(VideoStyleCatalogTest, EmptyWithoutCacheOrServer) {
    // Nothing is expected to answer on this port, so the refresh fails and there is no cache to
    // fall back on. "All" is offered even then.
    defaults.setValue("connectorURL", "http://127.0.0.1:1");
    auto c = catalog();
    refresh(*c);
    EXPECT_TRUE(c->styles().isEmpty());
    EXPECT_EQ(c->sectionNames(), QStringList{"All"});
    EXPECT_TRUE(c->groupedStyles().isEmpty());
    EXPECT_TRUE(c->allTags().isEmpty());
    EXPECT_TRUE(c->filtered("", "All", {}).isEmpty());
    EXPECT_FALSE(c->style(QStringLiteral("calm")));
}

TEST_F(VideoStyleCatalogTest, RefreshAppliesCachesAndTheNextStartReadsTheCache) {
    auto c = catalog();
    int changes = 0;
    QObject::connect(c.get(), &VideoStyleCatalog::stylesChanged, [&] { ++changes; });
    refresh(*c);
    EXPECT_EQ(idsOf(c->styles()), (QStringList{"punchy", "calm", "vlog", "fresh"})) << "the number id is skipped";
    EXPECT_EQ(changes, 1);
    // The cache holds the server's bytes as they came, including the entry that the list skips,
    // and is not written anew from the parsed styles.
    EXPECT_EQ(cached(*c), VideoStyleRoutes::defaultCatalog());
    refresh(*c);
    EXPECT_EQ(changes, 1) << "an equal list notifies nobody";
    // This catalog is not refreshed, so its styles can come from the cache file alone.
    auto next = catalog();
    EXPECT_EQ(next->styles(), c->styles());
}

TEST_F(VideoStyleCatalogTest, FailuresKeepTheListAndTheCache) {
    auto c = catalog();
    refresh(*c);
    const QByteArray before = cached(*c);
    // An entry that is no object, like the 3 here, refuses the whole document although a good
    // style stands beside it. An object without an id is merely skipped, but a document that
    // leaves no style at all is refused too. In each case the list and the cache must both stay as
    // they were.
    for (const auto& [status, body] :
         {std::pair{304, QByteArray()}, std::pair{404, QByteArray()}, std::pair{500, QByteArray("[]")},
          std::pair{200, QByteArray("not json")}, std::pair{200, QByteArray(R"([{"id":"x","name":"X"}, 3])")},
          std::pair{200, QByteArray(R"({"id":"x","name":"X"})")}, std::pair{200, QByteArray("[]")},
          std::pair{200, QByteArray(R"([{"name":"no id"}])")}}) {
        routes.answer(status, body);
        refresh(*c);
        EXPECT_EQ(c->styles().size(), 4) << status << " " << body.constData();
        EXPECT_EQ(cached(*c), before) << status << " " << body.constData();
    }
    defaults.setValue("connectorURL", "not a url");
    // Counted after the answers above, so an unchanged number shows that an unusable address is
    // not asked at all.
    const int asked = routes.requests();
    refresh(*c);
    EXPECT_EQ(routes.requests(), asked);
    EXPECT_EQ(c->styles().size(), 4);
}

TEST_F(VideoStyleCatalogTest, GroupsSectionsLooksAndSearch) {
    auto c = catalog();
    // Groups come in the order they first appear. A missing group becomes "New", while an empty
    // one stays a group of its own. The repeated id is kept in the lists.
    ASSERT_TRUE(c->apply(R"([
 {"id":"a","name":"Alpha","group":"Popular","tagline":"Quick cuts","tags":["fast","bold"]},
 {"id":"b","name":"Beta","tags":["calm"],"does":["Keeps the pauses"]},
 {"id":"c","name":"Gamma","group":"Popular","tags":["fast"]},
 {"id":"a","name":"Alpha twin","group":"","tags":["bold","fast"]}
])"));
    EXPECT_EQ(shown(c->groupedStyles()), (QStringList{"Popular: a c", "New: b", ": a"}));
    EXPECT_EQ(c->sectionNames(), (QStringList{"All", "Popular", "New", ""}));
    EXPECT_EQ(shown(c->sections("New")), QStringList{"New: b"});
    EXPECT_TRUE(c->sections("Gone").isEmpty());
    // Tags are listed once each, in the order first met: "fast" and "bold" from Alpha, then "calm"
    // from Beta. The twin's reversed order changes nothing.
    EXPECT_EQ(c->allTags(), (QStringList{"fast", "bold", "calm"}));
    EXPECT_EQ(c->style(QStringLiteral("a"))->name, "Alpha") << "the first of two with one id";
    EXPECT_FALSE(c->style(QStringLiteral("my-style")));
    EXPECT_FALSE(c->style(std::nullopt));

    struct Case {
        const char* query;
        const char* section;
        QStringList looks;
        QStringList ids;
    };
    // A style must carry all the chosen looks: "fast" with "bold" leaves out Gamma, which has only
    // the first. The search ignores case and also covers the group's name, which is how "popular"
    // finds two styles.
    const Case cases[] = {
        {"", "All", {}, {"a", "c", "b", "a"}},  // group order, not catalog order
        {"  ", "All", {}, {"a", "c", "b", "a"}},
        {"", "All", {"fast", "bold"}, {"a", "a"}},
        {"", "Popular", {"fast"}, {"a", "c"}},
        {"pauses", "All", {}, {"b"}},     // searched in `does`
        {"quick", "All", {}, {"a"}},      // the tagline
        {"calm", "Popular", {}, {}},      // only the chosen group
        {"popular", "All", {}, {"a", "c"}},
        {"zzz", "All", {}, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(idsOf(c->filtered(k.query, k.section, k.looks)), k.ids) << k.query << " in " << k.section;
}

namespace {

// The model reads the one catalog shared by the whole process. It is pointed at this fixture's
// defaults before each test and must be let go in TearDown, while those defaults still exist.
struct GalleryModelTest : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("kestrune.conf")};

    void SetUp() override {
        defaults.setValue("connectorURL", "http://127.0.0.1:9");
        VideoStyleCatalog::shared().reload({&defaults, dir.filePath("video-styles.json")});
    }
    void TearDown() override { VideoStyleCatalog::shared().reload({}); }

    // The rows as "kind: text [ids]" lines.
    static QStringList rows(const VideoStylesGalleryModel& m) {
        // Rows of tiles have no text of their own, which is why the expected lines have two spaces
        // before the bracket.
        QStringList out;
        for (int i = 0; i < m.rowCount(); ++i) {
            const QModelIndex at = m.index(i);
            QStringList ids;
            for (const QVariant& s : m.data(at, VideoStylesGalleryModel::stylesRole).toList())
                ids.append(s.toMap().value("id").toString());
            QString line = m.data(at, VideoStylesGalleryModel::kindRole).toString() + ": " +
                           m.data(at, VideoStylesGalleryModel::textRole).toString();
            if (!ids.isEmpty()) line += " [" + ids.join(' ') + "]";
            out.append(line);
        }
        return out;
    }
};

}  // namespace

TEST_F(GalleryModelTest, RowsForLoadingBrowsingAndSearching) {
    VideoStylesGalleryModel m;
    m.setColumns(2);
    EXPECT_EQ(rows(m), QStringList{"loading: "});
    EXPECT_EQ(m.searchPrompt(), "Search 0 video styles");
    EXPECT_EQ(m.sectionNames(), QStringList{"All"});

    // The model was made before the styles came, so the new prompt and rows show that it follows
    // the catalog.
    ASSERT_TRUE(VideoStyleCatalog::shared().apply(VideoStyleRoutes::defaultCatalog()));
    EXPECT_EQ(m.searchPrompt(), "Search 4 video styles");
    EXPECT_EQ(rows(m), (QStringList{"title: Popular", "tiles:  [punchy calm]", "title: Everyday", "tiles:  [vlog]",
                                    "title: New", "tiles:  [fresh]"}));
    m.setSection("Everyday");
    EXPECT_EQ(rows(m), (QStringList{"title: Everyday", "tiles:  [vlog]"}));
    // Looks apply within the chosen section. While filtering, a count takes the place of the group
    // titles, in the singular for one style.
    m.setLooks({"fast"});
    EXPECT_TRUE(m.filtering());
    EXPECT_EQ(rows(m), (QStringList{"results: 1 style", "tiles:  [vlog]"}));
    m.setQuery("zzz");
    EXPECT_EQ(rows(m), (QStringList{"results: 0 styles", "noResults: No video styles match"}));
    // Clearing drops the query and the looks and also returns the section to "All".
    m.clearFilters();
    EXPECT_EQ(m.section(), "All");
    EXPECT_FALSE(m.filtering());
    m.setQuery(" \t ");
    EXPECT_FALSE(m.filtering()) << "spaces and tabs only";
    m.setQuery("\n");
    EXPECT_TRUE(m.filtering()) << "a line break is not trimmed";
    m.setQuery("");

    // A group that a refresh dropped: nothing under the chips, and no spinner either.
    m.setSection("Gone");
    EXPECT_TRUE(rows(m).isEmpty());
}

TEST_F(GalleryModelTest, ThePickerStartsTheFirstGroupWithNoneAndNamesItsSelection) {
    VideoStylesGalleryModel m;
    m.setWithNone(true);
    m.setColumns(3);
    EXPECT_EQ(rows(m), QStringList{"loading: "}) << "an empty catalog: no groups, no None";
    // A null value means that no style is chosen, which is the "None" tile.
    EXPECT_EQ(m.selectTitle(QVariant::fromValue(nullptr)), "No style");
    // This id is named even while the catalog is empty, so its title does not come from the
    // catalog's styles.
    EXPECT_EQ(m.selectTitle("my-style"), "Select My Style");
    ASSERT_TRUE(VideoStyleCatalog::shared().apply(VideoStyleRoutes::defaultCatalog()));
    // The empty id at the front is the "None" tile.
    EXPECT_EQ(m.shownIds(), (QStringList{"", "punchy", "calm", "vlog", "fresh"}));
    m.setSection("Popular");
    EXPECT_EQ(m.shownIds(), (QStringList{"punchy", "calm"})) << "None only under All";
    EXPECT_EQ(m.selectTitle("calm"), "Select Calm");
    // An id that the catalog doesn't hold reads like no choice.
    EXPECT_EQ(m.selectTitle("gone"), "No style");
    EXPECT_EQ(m.captionName("classic"), "Classic");
}
