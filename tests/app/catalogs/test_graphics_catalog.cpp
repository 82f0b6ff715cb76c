// The graphics catalog: templates and their fields read by the table, the all-or-nothing list, loading
// from the stand-in (whatever the status, never emptied by a failure), the link's own templates, deleting
// one, and the stand-in's own catalog, previews and prompts.
#include "Kestrune/catalogs/GraphicsCatalog.h"
#include "Kestrune/storage/UserDefaults.h"
#include "server/GraphicPages.h"
#include "server/GraphicsRoutes.h"
#include "server/IdentityRoutes.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace kestrune;

namespace {

// Checks how catalog JSON becomes GraphicTemplate values and how a GraphicsCatalog keeps them. The
// plain tests call the decoder or the page builder directly, while the fixture's tests run against
// a FakeServer. The public list arrives over HTTP through load(), the own list through
// applyMessage(), and each has its own change signal. A test queues a special reply before the
// load that should receive it, and load() waits for the completion callback, so the checks see a
// finished load. The last two tests turn to the server's side: the pages it builds and the
// statuses it answers with.
const char* const good =
    R"({"id":"a","name":"A","category":"Text","tagline":"t","seconds":4,"fields":[)"
    R"({"key":"title","label":"Title","kind":"text","default":"Hi"}]})";

// An empty optional means the whole list was refused. That differs from a decoded list without
// entries, which is what "[]" gives.
std::optional<QList<GraphicTemplate>> decode(const QByteArray& json) {
    return GraphicTemplate::decodeList(json);
}

struct GraphicsCatalogTest : ::testing::Test {
    QTemporaryDir dir;
    FakeServer http;
    IdentityRoutes identity{http};
    GraphicsRoutes routes{http, identity};
    UserDefaults defaults{dir.filePath("kestrune.conf")};
    // Built before SetUp stores the server's address, so the tests rely on load() reading
    // connectorURL from the defaults when it is called.
    GraphicsCatalog catalog{GraphicsCatalog::Options{&defaults, nullptr}};

    void SetUp() override {
        ASSERT_TRUE(http.start());
        defaults.setValue("connectorURL", http.baseUrl());
    }
    // The callback has to come after failures too: dropped replies, error pages and an unusable
    // address are all loaded through this helper.
    void load() {
        bool done = false;
        catalog.load([&] { done = true; });
        ASSERT_EVENTUALLY(done);
    }
    // Keeps the catalog's order, so comparing the result checks the order of the templates as well
    // as their presence.
    QStringList allIds() const {
        QStringList out;
        for (const auto& t : catalog.all()) out.append(t.id);
        return out;
    }
};

}  // namespace

TEST(GraphicTemplateTest, ListsAreReadAllOrNothing) {
    struct Case {
        const char* what;
        QByteArray json;
        bool decodes;
    };
    const QByteArray one(good);
    // Cuts the closing brace off the good template, appends the extra key and closes it again. The
    // rest stays valid, so the added key alone decides whether the list decodes.
    const auto with = [&](const char* extra) {
        QByteArray t = one;
        t.chop(1);
        return "[" + t + "," + extra + "}]";
    };
    // Puts one field into an otherwise valid template, so a refusal can come only from that field.
    const auto withField = [](const char* field) {
        return QByteArray(R"([{"id":"a","name":"A","category":"Text","tagline":"t","seconds":4,"fields":[)") + field +
               "]}]";
    };
    // A missing required key or a value of the wrong type refuses the whole list, even beside a
    // good entry. Null counts as absent for optional keys such as default, min and categories, but
    // not for name. Unknown keys are ignored and key names are case-sensitive: "Seconds":"x" does
    // no harm beside a valid "seconds":4.
    const Case cases[] = {
        {"one template", "[" + one + "]", true},
        {"empty list", "[]", true},
        {"a template without a tagline", R"([{"id":"a","name":"A","category":"Text","seconds":4,"fields":[]}])", false},
        {"one good and one without fields", "[" + one + R"(,{"id":"b","name":"B","category":"Text","tagline":"t","seconds":1}])",
         false},
        {"null name", R"([{"id":"a","name":null,"category":"Text","tagline":"t","seconds":4,"fields":[]}])", false},
        {"seconds as text", R"([{"id":"a","name":"A","category":"Text","tagline":"t","seconds":"4","fields":[]}])", false},
        {"a field without a label", withField(R"({"key":"k","kind":"text"})"), false},
        {"a default as a number", withField(R"({"key":"k","label":"K","kind":"number","default":3})"), false},
        {"options holding a number", withField(R"({"key":"k","label":"K","kind":"font","options":["A",2]})"), false},
        {"any kind text", withField(R"({"key":"k","label":"K","kind":"url"})"), true},
        {"null optionals", withField(R"({"key":"k","label":"K","kind":"text","default":null,"min":null,"group":null})"),
         true},
        {"mine as text", with(R"("mine":"yes")"), false},
        {"by as a number", with(R"("by":7)"), false},
        {"categories null", with(R"("categories":null)"), true},
        {"categories not a list", with(R"("categories":"Text")"), false},
        {"unknown keys", with(R"("colour":"red","Seconds":"x")"), true},
        {"an object at the top", R"({"graphics":[]})", false},
        {"not JSON", "<html>", false},
        {"a number in the list", "[" + one + ",3]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.json).has_value(), c.decodes) << c.what;
}

TEST(GraphicTemplateTest, ValuesAndMembership) {
    const auto list = decode(R"([{"id":"u:1","name":"Mine","category":"Yours","categories":["Social","Data"],)"
                             R"("tagline":"t","seconds":4.0,"width":500,"mine":true,"by":"Ana","fields":[)"
                             R"({"key":"p","label":"Photo","kind":"image","group":"Style"},)"
                             R"({"key":"n","label":"N","kind":"number","min":0,"max":2.5,"step":0.5,"default":"1"}]},)"
                             R"({"id":"b","name":"B","category":"Text","categories":null,"tagline":"t","seconds":4,"fields":[]}])");
    ASSERT_TRUE(list);
    const GraphicTemplate& own = list->at(0);
    // The categories list replaces the single category: "Yours" is not part of the membership
    // here.
    EXPECT_EQ(own.membership(), (QStringList{"Social", "Data"}));
    EXPECT_TRUE(own.isMine());
    EXPECT_TRUE(own.isOwn());
    EXPECT_TRUE(own.hasPicture());
    EXPECT_EQ(own.width, 500);
    // A size that was not sent stays unset instead of becoming 0, even though the width beside it
    // was given.
    EXPECT_EQ(own.height, std::nullopt);
    EXPECT_EQ(own.by, "Ana");
    EXPECT_EQ(own.fields[1].max, 2.5);
    // A default stays text even for a number field, while min, max and step are read as numbers.
    EXPECT_EQ(own.fields[1].defaultValue, "1");
    // With categories null, membership falls back to the single category.
    EXPECT_EQ(list->at(1).membership(), QStringList{"Text"});
    EXPECT_FALSE(list->at(1).isMine());
    // 4 and 4.0 are the same length.
    EXPECT_EQ(own.seconds, list->at(1).seconds);
}

TEST_F(GraphicsCatalogTest, LoadsTheServersCatalogAndKeepsItThroughFailures) {
    QSignalSpy changed(&catalog, &GraphicsCatalog::allChanged);
    load();
    const QStringList served = allIds();
    EXPECT_EQ(served.size(), GraphicPages::catalog().size());
    EXPECT_TRUE(served.contains("name-bar"));
    EXPECT_EQ(changed.count(), 1);
    // The same list again tells nobody.
    load();
    EXPECT_EQ(changed.count(), 1);

    struct Case {
        const char* what;
        FakeServer::Reply reply;
        QStringList after;
    };
    const QByteArray one = QByteArray("[") + good + "]";
    // The order matters, since each case starts from the list the one before it left. The first
    // four keep the served list, the fifth replaces it with "a" although its status is 503, and
    // the last empties it, because an empty list is a valid answer and not a failure.
    const Case cases[] = {
        {"one malformed entry", FakeServer::Reply::raw(200, "application/json", "[" + QByteArray(good) + R"(,{"id":"x"}])"),
         served},
        {"an object", FakeServer::Reply::raw(200, "application/json", R"({"graphics":[]})"), served},
        {"an error page", FakeServer::Reply::raw(500, "text/html", "<h1>down</h1>"), served},
        {"no answer at all", FakeServer::Reply::dropped(), served},
        {"an error status with a good list", FakeServer::Reply::raw(503, "application/json", one), QStringList{"a"}},
        {"an empty list", FakeServer::Reply::raw(200, "application/json", "[]"), QStringList{}},
    };
    for (const Case& c : cases) {
        // Has to come before load(), which then gets this reply in place of the server's own
        // catalog.
        routes.queueCatalog(c.reply);
        load();
        EXPECT_EQ(allIds(), c.after) << c.what;
    }
}

TEST_F(GraphicsCatalogTest, ABaseThatNamesNoServerAsksNothing) {
    // No request can be sent to this address, yet load() still has to call back, or the wait
    // inside the helper would fail.
    defaults.setValue("connectorURL", "not a url");
    load();
    EXPECT_TRUE(catalog.all().isEmpty());
    EXPECT_TRUE(http.requests().isEmpty());
    // A base ending in a slash is taken as stored.
    defaults.setValue("connectorURL", http.baseUrl() + "/");
    load();
    // Counts the requests of both loads, so 1 also confirms that the first load sent none.
    EXPECT_EQ(http.requests().size(), 1);
}

TEST_F(GraphicsCatalogTest, OwnTemplatesComeFromTheLinkAndGoWhenDeleted) {
    QSignalSpy changed(&catalog, &GraphicsCatalog::mineChanged);
    const QJsonArray two = QJsonDocument::fromJson(
        QByteArray("[") + good + R"(,{"id":"u:2","name":"B","category":"Yours","tagline":"t","seconds":1,"fields":[],"mine":true}])")
        .array();
    // The own list comes in as a parsed array, so this test never calls load(). The first entry
    // has no "mine" key and is kept all the same.
    catalog.applyMessage(two);
    EXPECT_EQ(catalog.mine().size(), 2);
    catalog.applyMessage(two);
    EXPECT_EQ(changed.count(), 1);
    // A malformed list changes nothing.
    catalog.applyMessage(QJsonDocument::fromJson(R"([{"id":"u:3"}])").array());
    EXPECT_EQ(catalog.mine().size(), 2);
    catalog.removeMine("u:2");
    ASSERT_EQ(catalog.mine().size(), 1);
    EXPECT_EQ(catalog.mine().first().id, "a");
    // An id that is not there still tells the views.
    catalog.removeMine("nothing");
    // The count adds up as 1 for the first list, 0 for the same list again, 0 for the malformed
    // one, 1 for removing "u:2" and 1 for the id that is not there: 3.
    EXPECT_EQ(changed.count(), 3);
    // An empty array is a valid list, so unlike the malformed one it clears the templates.
    catalog.applyMessage(QJsonArray());
    EXPECT_TRUE(catalog.mine().isEmpty());
}

TEST(GraphicPagesTest, TheStandInsTemplatesDecodeAndFillIn) {
    // The catalog tests load this same list, and since decoding is all or nothing, a single bad
    // entry in it would leave them with no templates.
    ASSERT_TRUE(GraphicTemplate::decodeList(GraphicPages::catalog()));
    GraphicPages::Placement placement;
    placement.width = 1080;
    placement.height = 1920;
    placement.position = "bottom";
    const QString page = GraphicPages::page(
        "name-bar",
        QJsonObject{{"name", "<b>Ana</b>"}, {"accent", "red;background:url(x)"}, {"scale", "nan"},
                    {"photo", QJsonObject{{"data", "data:text/html;base64,PHNjcmlwdD4="}}}},
        placement);
    // Text is escaped, a colour that doesn't read and a bad number take the defaults, a picture that is not
    // a JPEG or PNG is left out.
    EXPECT_TRUE(page.contains("&lt;b&gt;Ana&lt;/b&gt;"));
    EXPECT_FALSE(page.contains("url(x)"));
    EXPECT_TRUE(page.contains("#ffc400"));
    EXPECT_TRUE(page.contains("scale(1)"));
    EXPECT_FALSE(page.contains("data:text/html"));
    // The placement's position ends up in the page as a name: "bottom" gives kg-bottom.
    EXPECT_TRUE(page.contains("kg-bottom"));
    // A second graphic joins the same page.
    const QString both = GraphicPages::withBlock(page, GraphicPages::block("tag-third", {}, placement), 1080, 1920);
    // The space after kg limits the count to elements whose first class is exactly kg, so a class
    // such as kg-bottom is not counted as a graphic.
    EXPECT_EQ(both.count("class=\"kg "), 2);
}

TEST_F(GraphicsCatalogTest, TheStandInAnswersPreviewsAndPrompts) {
    QNetworkAccessManager network;
    // Makes the asynchronous post read like a plain call by waiting for the reply to finish, then
    // returns the status and the body.
    const auto post = [&](const QString& path, const QJsonObject& body) {
        QNetworkRequest request(QUrl(http.baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson());
        waitUntil([&] { return reply->isFinished(); });
        // Deletion is put off until control is back in the event loop, so the status and body can
        // still be read on the next line.
        reply->deleteLater();
        return std::pair{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    };
    const QJsonObject fields{{"name", "Ana Lima"}};
    const auto [status, page] = post("/graphics/preview?w=212&h=265",
                                     {{"template", "name-bar"}, {"fields", fields}, {"frameW", 1080},
                                      {"frameH", 1350}, {"position", "center"}});
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(page.contains("Ana Lima"));
    EXPECT_TRUE(page.contains("infinite"));
    EXPECT_EQ(post("/graphics/preview", {{"template", "nothing"}, {"fields", QJsonObject()}}).first, 404);
    // An id starting with "u:" sent without a token is answered with 401, whereas an unknown
    // catalog id gets 404.
    EXPECT_EQ(post("/graphics/preview", {{"template", "u:mine"}, {"fields", QJsonObject()}}).first, 401);
    const auto [promptStatus, prompt] = post("/graphics/prompt", {{"template", "name-bar"}, {"fields", fields}});
    EXPECT_EQ(promptStatus, 200);
    EXPECT_TRUE(prompt.contains("Name: Ana Lima"));
}
