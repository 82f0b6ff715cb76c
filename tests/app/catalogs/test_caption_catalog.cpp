/*
 * Checks how caption styles are read from JSON and how a catalog of them is filled, cached and
 * queried. The reading tests need no server. The others use a fixture with a local HTTP server,
 * its caption routes and a temporary folder: a catalog starts with the built-in styles or the
 * cached list, a refresh fetches the server's list, and a usable answer replaces the styles and is
 * written to the cache. The query tests skip the network and hand a list straight to apply.
 */
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/WaitUntil.h"
#include "server/CaptionRoutes.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonDocument>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

using namespace kestrune;

namespace {

// Text that is not a JSON object gives an empty object, so a typo in a case shows up as a style
// that does not read.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

std::optional<CaptionStyle> read(const char* json) {
    // The second argument is the server's address, which a sample video's path is appended to.
    return CaptionStyle::fromJSON(object(json), QStringLiteral("https://kestro.example"));
}

// Each test gets a new fixture and with it a new folder, so no cache carries over from one test to
// another. The order of the members matters: `routes` is built on `http` and `defaults` on `dir`,
// so the one needed is declared first and destroyed last.
struct CatalogTest : ::testing::Test {
    QTemporaryDir dir;
    FakeServer http;
    CaptionRoutes routes{http};
    UserDefaults defaults{dir.filePath("kestrune.conf")};

    void SetUp() override {
        // A failed start ends the set-up and skips the test body, since the address set below
        // would lead nowhere.
        ASSERT_TRUE(http.start());
        defaults.setValue("connectorURL", http.baseUrl());
    }
    // Every catalog made in one test shares the settings and the cache file, so a second one
    // starts from what the first has stored. It keeps a pointer to `defaults`, so it must not
    // outlive the fixture.
    std::unique_ptr<CaptionCatalog> catalog() {
        return std::make_unique<CaptionCatalog>(
            CaptionCatalog::Options{&defaults, dir.filePath("cache.json")});
    }
    // The answer arrives through a callback, so the helper waits until that has run. The callback
    // is due after a failed request too; the failure test depends on that.
    void refresh(CaptionCatalog& c) {
        bool done = false;
        c.refresh([&] { done = true; });
        ASSERT_EVENTUALLY(done);
    }
    // Keeps the order and any repeated ids, which the tests compare as well.
    QStringList ids(const CaptionCatalog& c) {
        QStringList out;
        for (const auto& s : c.styles()) out.append(s.id);
        return out;
    }
};

}  // namespace

// A colour is three or six hex digits with an optional single #, or a lower-case rgb or rgba call;
// space around it is ignored. In the short form each digit is doubled, so #f80 is ff, 88, 00, or
// 255, 136, 0.
TEST(CaptionStyle, ColourTexts) {
    struct Case {
        const char* text;
        // Empty means the text must be refused.
        std::optional<QColor> colour;
    };
    const Case cases[] = {
        {"#FFF", QColor(255, 255, 255)},
        {"fff", QColor(255, 255, 255)},
        {"  #ffffff\t", QColor(255, 255, 255)},
        {"#f80", QColor(255, 136, 0)},
        {"#fffff", std::nullopt},
        {"#ffffff80", std::nullopt},
        {"#ggg", std::nullopt},
        {"rgb(255, 128, 0)", QColor(255, 128, 0)},
        {"rgba(0,0,0,0.5)", QColor::fromRgbF(0, 0, 0, 0.5f)},
        {"rgb(255, x, 0, 0)", QColor(255, 0, 0)},
        {"rgb(255,0)", std::nullopt},
        {"rgb", std::nullopt},
        {"RGB(1,2,3)", std::nullopt},
        {"   ", std::nullopt},
        // Other spellings of hex numbers are no colours.
        {"0x1234", std::nullopt},
        {"+12345", std::nullopt},
        {"-12345", std::nullopt},
        {"#+1234", std::nullopt},
        {"0X12", std::nullopt},
        {"f#f#f#", std::nullopt},
        {"##fff", std::nullopt},
        {"12 345", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto colour = CaptionStyle::parseColor(QString::fromLatin1(c.text));
        // Stops at a mismatch, because the expected colour is dereferenced below.
        ASSERT_EQ(colour.has_value(), c.colour.has_value()) << c.text;
        if (colour) {
            // rgb() leaves the alpha out, so the alpha has a check of its own, with a tolerance
            // because QColor does not store 0.5 exactly.
            EXPECT_EQ(colour->rgb(), c.colour->rgb()) << c.text;
            EXPECT_NEAR(colour->alphaF(), c.colour->alphaF(), 0.01) << c.text;
        }
    }
    EXPECT_FALSE(CaptionStyle::parseColor(std::nullopt));
}

TEST(CaptionStyle, StyleObjectsReadLeniently) {
    EXPECT_FALSE(read(R"({"id":"a","name":"A"})")) << "no colors";
    // The id has to be text; a number is not converted.
    EXPECT_FALSE(read(R"({"id":1,"name":"A","colors":{}})"));

    // An id, a name and a colors object, even an empty one, are enough for a style; the checks
    // below fix the defaults for the rest.
    const auto plain = read(R"({"id":"a","name":"A","colors":{}})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->base, QColor(Qt::white));
    EXPECT_EQ(plain->now, QColor(Qt::white));
    EXPECT_EQ(plain->font, "Montserrat");
    EXPECT_EQ(plain->group, "Trending");
    EXPECT_EQ(plain->size, 26);
    EXPECT_FALSE(plain->outline);
    EXPECT_FALSE(plain->video);

    // Without an active colour of its own, `now` takes the upcoming one.
    const auto onlyUpcoming = read(R"({"id":"a","name":"A","colors":{"upcoming":"#f00"}})");
    EXPECT_EQ(onlyUpcoming->now, QColor(255, 0, 0));

    // The hidden flag outranks the given opacity: 0.35 is used and the 0.8 ignored.
    const auto hidden = read(
        R"({"id":"a","name":"A","colors":{"upcoming":"#f00","upcomingHidden":true,"upcomingOpacity":0.8}})");
    EXPECT_NEAR(hidden->base.alphaF(), 0.35, 0.01);
    EXPECT_NEAR(hidden->now.alphaF(), 1, 0.01) << "the active colour takes no opacity";
    const auto faded = read(
        R"({"id":"a","name":"A","colors":{"upcoming":"#f00","upcomingHidden":false,"upcomingOpacity":0.8}})");
    EXPECT_NEAR(faded->base.alphaF(), 0.8, 0.01);
    // An opacity above 1 is held to 1.
    const auto opaque = read(R"({"id":"a","name":"A","colors":{"upcomingOpacity":1.5}})");
    EXPECT_NEAR(opaque->base.alphaF(), 1, 0.01);

    struct WeightCase {
        const char* json;
        std::optional<CaptionStyle::Weight> weight;
    };
    // Numbers fall into ranges rather than having to match a step: 600 is still regular, 750 bold,
    // 899 heavy and 1000 black. A number written as text gives no weight.
    for (const WeightCase& c :
         {WeightCase{"600", CaptionStyle::Weight::regular}, WeightCase{"750", CaptionStyle::Weight::bold},
          WeightCase{"899", CaptionStyle::Weight::heavy}, WeightCase{"1000", CaptionStyle::Weight::black},
          WeightCase{"\"900\"", std::nullopt}}) {
        // The value is spliced in without quotes, so a case supplies a bare number or brings its
        // own quotes.
        const QByteArray json = QByteArray(R"({"id":"a","name":"A","colors":{},"weight":)") + c.json + "}";
        EXPECT_EQ(CaptionStyle::fromJSON(QJsonDocument::fromJson(json).object(), {})->weight, c.weight)
            << c.json;
    }

    // Each optional part is read on its own, so one of the wrong shape is left out and the style
    // is still read. The glow and the active box are objects here and are taken, while the outline
    // is plain text and is not.
    const auto full = read(R"({"id":"a","name":"A","colors":{},"outline":"#000","glow":{"color":"#0f0"},
        "activeBox":{"color":"#ff0","textColor":"#111"},"video":"/samples/a.mp4","tags":["x",1],"also":["Classic"],
        "original":{"categories":["Bold"]}})");
    EXPECT_FALSE(full->outline) << "an outline given as a colour text is no outline";
    EXPECT_EQ(full->glow, QColor(0, 255, 0));
    EXPECT_EQ(full->nowBg, QColor(255, 255, 0));
    EXPECT_EQ(full->nowText, QColor(17, 17, 17));
    EXPECT_EQ(full->video, QUrl("https://kestro.example/samples/a.mp4"));
    EXPECT_TRUE(full->tags.isEmpty()) << "an array with a non-string counts as missing";
    EXPECT_EQ(full->also, QStringList{"Classic"});
    EXPECT_FALSE(full->original) << "an original without a source";

    // A sample path that would take the address off the server's host, port or scheme is no sample.
    for (const char* path : {"@other.example/a.mp4", ".other.example/a.mp4", ":8443/a.mp4", "x/a.mp4",
                             "\\other.example/a.mp4"}) {
        // The path goes straight after the server's address, so one starting with @ would turn the
        // server's name into user info and put another host behind it, and one starting with a
        // colon would set a port.
        const QByteArray json = QByteArray(R"({"id":"a","name":"A","colors":{},"video":")") + path + "\"}";
        // The style itself must still read, as it is dereferenced here; only its video is left
        // out.
        EXPECT_FALSE(CaptionStyle::fromJSON(QJsonDocument::fromJson(json).object(),
                                            QStringLiteral("https://kestro.example"))->video)
            << path;
    }
    // A path from the root is accepted and keeps its query.
    EXPECT_EQ(read(R"({"id":"a","name":"A","colors":{},"video":"/a.mp4?v=2"})")->video,
              QUrl("https://kestro.example/a.mp4?v=2"));
}

TEST_F(CatalogTest, StartsBuiltInAndAppliesServerLists) {
    auto c = catalog();
    // No request has been made yet, so these are the built-in styles alone.
    ASSERT_EQ(c->styles().size(), 11);
    // An unknown id gives the "hype" style instead of nothing, so a caller always has a style to
    // draw.
    EXPECT_EQ(c->style("nothing").id, "hype");
    EXPECT_EQ(c->groupedStyles().size(), 1);
    EXPECT_EQ(c->filterNames(), (QStringList{"All", "Classic"}));

    // An empty list counts as no answer, so it cannot wipe out the styles in use. The two after it
    // fail as well, and the size below shows that a refused list changes nothing.
    EXPECT_FALSE(c->apply("[]"));
    EXPECT_FALSE(c->apply(R"({"id":"x"})"));
    EXPECT_FALSE(c->apply(R"([{"id":"x","name":"X","colors":{}}, 3])")) << "one element of another kind";
    EXPECT_EQ(c->styles().size(), 11);

    // Elements that are objects but make no style are dropped one by one: "bad" has no colors and
    // goes. The second "hype" has none either but stays, as a built-in id supplies its own look.
    // Repeated ids are kept in the list.
    ASSERT_TRUE(c->apply(R"([{"id":"hype","name":"Other","colors":{"upcoming":"#000"},"tags":["t"]},
                             {"id":"hype"},{"id":"new","name":"New","colors":{}},{"id":"bad","name":"Bad"},
                             {"id":"new","name":"Again","colors":{}}])"));
    EXPECT_EQ(ids(*c), (QStringList{"hype", "hype", "new", "new"}));
    EXPECT_EQ(c->styles()[0].name, "Hype") << "a built-in id keeps its own look";
    EXPECT_EQ(c->styles()[0].base, QColor(Qt::white));
    // The tags do come from the server, so a built-in style can be regrouped without changing how
    // it looks.
    EXPECT_EQ(c->styles()[0].tags, QStringList{"t"});
    EXPECT_EQ(c->style("new").name, "New") << "the first of two with one id";
    // A stored built-in id that the server list leaves out still resolves to its own look.
    EXPECT_EQ(c->style("classic").name, "Classic");
    EXPECT_EQ(c->style("unknown").id, "hype");
}

TEST_F(CatalogTest, RefreshFetchesAppliesAndCaches) {
    auto c = catalog();
    refresh(*c);
    EXPECT_EQ(ids(*c), (QStringList{"hype", "neon-pop", "sunset", "boxed"}));
    // One refresh costs exactly one request, and making the catalog costs none.
    EXPECT_EQ(routes.requests(), 1);
    ASSERT_TRUE(QFile::exists(c->cacheFile()));

    // Sections: groups in order of first appearance; a group's section takes in styles listing it in `also`.
    const auto groups = c->groupedStyles();
    // The three groups are Classic, Trending and Clean, though the list holds four styles.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].first, "Classic");
    EXPECT_EQ(groups[1].first, "Trending");
    const auto classic = c->sections("Classic");
    // Asking for one name gives one section: the group's own style first, then "sunset", which
    // belongs through its `also`.
    ASSERT_EQ(classic.size(), 1);
    ASSERT_EQ(classic[0].second.size(), 2);
    EXPECT_EQ(classic[0].second[1].id, "sunset");
    EXPECT_EQ(c->sections("neon")[0].second.size(), 1) << "a tag";
    EXPECT_TRUE(c->sections("nothing")[0].second.isEmpty()) << "one empty section, not none";
    // "All" leads, the groups follow and the tags come last.
    EXPECT_EQ(c->filterNames(),
              (QStringList{"All", "Classic", "Trending", "Clean", "bold", "neon", "minimal"}));

    // The next start reads the cache before any request.
    auto next = catalog();
    // No refresh was called on `next`, so its list can only come from the cache file.
    EXPECT_EQ(ids(*next), ids(*c));
}

TEST_F(CatalogTest, FailuresKeepTheListAndTheCache) {
    auto c = catalog();
    refresh(*c);
    // Read once after the good refresh, as the bytes each failure below is compared with.
    const QByteArray cached = [&] {
        QFile f(c->cacheFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Two error statuses and two answers of 200 that hold no styles; the status alone does not
    // decide.
    for (const auto& [status, body] :
         {std::pair{500, QByteArray("[]")}, std::pair{404, QByteArray()},
          std::pair{200, QByteArray("not json")}, std::pair{200, QByteArray("[]")}}) {
        routes.answer(status, body);
        refresh(*c);
        // Four is what the first refresh delivered; falling back to the built-in styles would give
        // eleven.
        EXPECT_EQ(c->styles().size(), 4) << status;
        QFile f(c->cacheFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), cached) << "an answer that gave no styles leaves the cache as it was";
    }
    // No server at all.
    defaults.setValue("connectorURL", "http://127.0.0.1:1");
    refresh(*c);
    EXPECT_EQ(c->styles().size(), 4);
    // A setting that is no address must still end in the callback, or the helper would wait in
    // vain.
    defaults.setValue("connectorURL", "not a url");
    refresh(*c);
    EXPECT_EQ(c->styles().size(), 4);
}

namespace {

// A catalog for the queries: three groups, `also` names, tags and styles modelled on outside sources.
const char* queryCatalog = R"([
 {"id":"a","name":"Alpha Bold","group":"Trending","colors":{},"tags":["bold","neon"],"also":["Classic"],
  "original":{"source":"Zeta","categories":["Odd","Viral"],"name":"Za","index":2}},
 {"id":"b","name":"Beta","group":"Classic","font":"Inter","colors":{},"tags":["minimal"],
  "original":{"source":"Clipper","categories":["Viral","Bold"],"name":"Bee"}},
 {"id":"c","name":"Gamma","group":"Trending","colors":{},"tags":["bold"],"also":["Loud"],
  "original":{"source":"Studio","categories":["Bold","New"],"name":"Gee","index":7}},
 {"id":"d","name":"Delta","group":"Clean","colors":{},"tags":["neon","Trending"],
  "original":{"source":"Ypsilon","categories":[],"name":"Dee"}},
 {"id":"a","name":"Alpha again","group":"Clean","colors":{},"tags":["bold"]},
 {"id":"e","name":"Epsilon","group":"Classic","colors":{},"tags":["minimal","bold"],
  "original":{"source":"Clipper","categories":["Retro","Unlisted"],"name":"Eee"}}
])";

QStringList idsOf(const QList<CaptionStyle>& styles) {
    QStringList out;
    for (const auto& s : styles) out.append(s.id);
    return out;
}

// Sections as "name: id id" texts, for one comparison per case.
QStringList shown(const QList<CaptionCatalog::Section>& sections) {
    QStringList out;
    // A section without styles comes out as its name, a colon and a space, as in "nothing: ",
    // which sets it apart from no section at all.
    for (const auto& [name, styles] : sections) out.append(name + ": " + idsOf(styles).join(' '));
    return out;
}

}  // namespace

// The built-in styles carry no tags and no sources, so only the one group and a search by name
// have anything to find.
TEST_F(CatalogTest, QueriesOverTheBuiltInStyles) {
    auto c = catalog();
    EXPECT_EQ(c->sectionNames(), (QStringList{"All", "Classic"}));
    EXPECT_TRUE(c->allTags().isEmpty());
    EXPECT_TRUE(c->sources().isEmpty());
    EXPECT_EQ(c->matching("", "All", {}).size(), 11);
    EXPECT_EQ(idsOf(c->matching("hype", "All", {})), QStringList{"hype"});
}

// Covers the lists a filter offers, the sections of one name, the search and the sections by
// source, all on the six entries of queryCatalog. Two of those share the id "a" in different
// groups, which shows where repeats are kept and where they are dropped.
TEST_F(CatalogTest, QueriesGroupFilterAndSearch) {
    auto c = catalog();
    ASSERT_TRUE(c->apply(queryCatalog));
    // Groups come first and names found only in an `also` after them: "Loud" is met at the third
    // style, "Clean" at the fourth, yet "Loud" is last.
    EXPECT_EQ(c->sectionNames(), (QStringList{"All", "Trending", "Classic", "Clean", "Loud"}));
    // The tag "Trending" is not added again, as a group already has that name; allTags still lists
    // it.
    EXPECT_EQ(c->filterNames(),
              (QStringList{"All", "Trending", "Classic", "Clean", "Loud", "bold", "neon", "minimal"}));
    EXPECT_EQ(c->allTags(), (QStringList{"bold", "neon", "minimal", "Trending"}));
    // "Studio" leads although the list reaches "Zeta" and "Clipper" before it.
    EXPECT_EQ(c->sources(), (QStringList{"Studio", "Clipper", "Zeta", "Ypsilon"}))
        << "known sources first, then the others as met";
    // "Bold" comes ahead of "Viral" although the style lists them the other way round, so the
    // order is not simply that of meeting.
    EXPECT_EQ(c->categories("Clipper"), (QStringList{"Bold", "Viral", "Retro", "Unlisted"}));
    EXPECT_EQ(c->categories("Ypsilon"), QStringList{});
    EXPECT_EQ(c->categories("Nobody"), QStringList{});

    struct SectionCase {
        const char* name;
        QStringList sections;
    };
    // "All" sorts by group alone: "a" is not repeated under Classic for its `also`, and "Loud"
    // gets no section. Both entries with the id "a" appear, each in its own group.
    const SectionCase sections[] = {
        {"Classic", {"Classic: b e a"}},       // the group, then other groups' styles listing it in `also`
        {"Trending", {"Trending: a c"}},       // a group and a tag: the group wins
        {"Loud", {"Loud: c"}},                 // only an `also` name
        {"neon", {"neon: a d"}},               // a tag
        {"nothing", {"nothing: "}},            // one empty section
        {"All", {"Trending: a c", "Classic: b e", "Clean: d a"}},
    };
    for (const SectionCase& s : sections) EXPECT_EQ(shown(c->sections(s.name)), s.sections) << s.name;

    struct MatchCase {
        const char* query;
        const char* section;
        QStringList looks;
        QStringList ids;
    };
    // The styles are taken in the order of their sections and repeats are dropped ahead of the
    // search: "clean" finds only "d", although the second "a" is in that group too. The words of a
    // query may match in different places, so "gamma bold" finds "c" by its name and its tag.
    const MatchCase matches[] = {
        {"", "All", {}, {"a", "c", "b", "e", "d"}},  // each id once, the first of two
        {"", "All", {"bold", "minimal"}, {"e"}},     // every look must be there
        {"", "Classic", {"bold"}, {"e", "a"}},
        {"inter", "All", {}, {"b"}},                 // the font
        {"loud", "All", {}, {"c"}},                  // an `also` name
        {"clean", "All", {}, {"d"}},                 // the group
        {"heavy", "All", {}, {}},                     // related words go from the key only
        {"bold", "Trending", {}, {"a", "c"}},
        {"gamma bold", "All", {}, {"c"}},
        {"zzz", "All", {}, {}},
        {"", "nothing", {}, {}},
    };
    for (const MatchCase& m : matches)
        EXPECT_EQ(idsOf(c->matching(m.query, m.section, m.looks)), m.ids) << m.query << " in " << m.section;

    struct SourceCase {
        const char* source;
        const char* category;
        const char* query;
        QStringList looks;
        QStringList sections;
    };
    // With "All" a style appears once, under its first category, and a category left without
    // styles is dropped. Naming one category searches the whole list of each style and keeps the
    // section even when it is empty. The query and the looks then narrow the styles further.
    const SourceCase sourceCases[] = {
        {"Clipper", "All", "", {}, {"Viral: b", "Retro: e"}},  // under the first category only
        {"Clipper", "Bold", "", {}, {"Bold: b"}},             // a category anywhere in the list
        {"Clipper", "New", "", {}, {"New: "}},                // one category: its section even when empty
        {"Clipper", "All", "eee", {}, {"Retro: e"}},          // the original's name
        {"Clipper", "All", "", {"minimal", "bold"}, {"Retro: e"}},
        {"Clipper", "All", "nothing", {}, {}},
        {"Ypsilon", "All", "", {}, {}},                       // no categories: no sections
        {"Nobody", "All", "", {}, {}},
        {"Zeta", "All", "odd", {}, {"Odd: a"}},               // a category of the original
    };
    for (const SourceCase& s : sourceCases)
        EXPECT_EQ(shown(c->sourceSections(s.source, s.category, s.query, s.looks)), s.sections)
            << s.source << "/" << s.category << "/" << s.query;
}

TEST_F(CatalogTest, TheStandInServesEveryBuiltInWithClipsPromptsAndPreviews) {
    routes.serveStandIn(dir.filePath("clips"));
    auto c = catalog();
    refresh(*c);
    for (const CaptionStyle& builtIn : CaptionCatalog::builtInStyles()) {
        EXPECT_TRUE(ids(*c).contains(builtIn.id)) << builtIn.id.toStdString();
        ASSERT_TRUE(c->style(builtIn.id).video) << builtIn.id.toStdString();
    }
    EXPECT_GT(c->styles().size(), CaptionCatalog::builtInStyles().size());
    EXPECT_EQ(c->sources().first(), "Studio");

    // The clip is made once, by the renderer, and kept.
    const QUrl clip = *c->style("boxed").video;
    QNetworkAccessManager network;
    const auto get = [&](const QUrl& url) {
        QNetworkReply* reply = network.get(QNetworkRequest(url));
        // The long limit leaves time for the first request, which has to render the clip. The
        // check does not end the test, because a lambda that returns a value cannot use a fatal
        // assertion.
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(60)));
        // Deletion waits for the event loop, so the reply can still be read in the return below.
        reply->deleteLater();
        return std::pair{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    };
    const auto [status, mp4] = get(clip);
    ASSERT_EQ(status, 200);
    // An MP4 starts with a four-byte size followed by the type "ftyp", so this tells a real clip
    // from an error text.
    EXPECT_EQ(mp4.mid(4, 4), "ftyp");
    const QFileInfo made(dir.filePath("clips/boxed.mp4"));
    ASSERT_TRUE(made.isFile());
    const QDateTime madeAt = made.lastModified();
    EXPECT_EQ(get(clip).second, mp4);
    // A new QFileInfo is needed, since `made` may hold on to the time it has already read.
    EXPECT_EQ(QFileInfo(made.filePath()).lastModified(), madeAt) << "kept, not made again";

    const auto [promptStatus, prompt] = get(QUrl(http.baseUrl() + "/captions/prompt?id=neon-pop"));
    EXPECT_EQ(promptStatus, 200);
    EXPECT_TRUE(prompt.contains("Neon pop"));
    EXPECT_EQ(get(QUrl(http.baseUrl() + "/captions/prompt?id=nothing")).first, 404);
    const auto [pageStatus, page] = get(QUrl(http.baseUrl() + "/captions/preview?style=boxed&w=230&h=408"));
    EXPECT_EQ(pageStatus, 200);
    // The page carries the style as data, and this key shows that the right style's box went into
    // it.
    EXPECT_TRUE(page.contains("\"activeBox\""));
    EXPECT_EQ(get(QUrl(http.baseUrl() + "/captions/preview?style=nothing&w=1&h=1")).first, 404);
}

TEST_F(CatalogTest, ThePreviewPageKeepsAStylesTextOutOfItsMarkup) {
    // The name closes a script element twice, at its start and at its end, so it would show up in
    // the page if written out as it stands.
    routes.answer(200, R"([{"id":"x","name":"</script><script>alert(1)</script>","colors":{}}])");
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(http.baseUrl() + "/captions/preview?style=x&w=1&h=1")));
    ASSERT_EVENTUALLY(reply->isFinished());
    const QByteArray page = reply->readAll();
    delete reply;
    // The name written unchanged would make the count three: the page's own closing tag and the
    // two from the name.
    EXPECT_EQ(page.count("</script>"), 1) << "only the page's own";
}
