// The graphics preview's page requests against the stand-in: the first at once, quick changes gathered
// into one, nothing for unchanged inputs or a narrow view, the body and size sent, and a failed page said.
#include "Kestrune/catalogs/GraphicPreviewWeb.h"
#include "Kestrune/storage/UserDefaults.h"
#include "server/GraphicsRoutes.h"
#include "server/IdentityRoutes.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace kestrune;

namespace {

// Feeds inputs to a GraphicPreviewWeb and checks the page requests that reach a local FakeServer.
// SetUp starts the server, stores its address under connectorURL and then hands the defaults to
// the preview. The tests set a template, size, fields or position, wait for a signal, a state or a
// request count, and where no further request may come they wait past settleMs before counting
// again.
struct GraphicPreviewTest : ::testing::Test {
    QTemporaryDir dir;
    FakeServer http;
    IdentityRoutes identity{http};
    GraphicsRoutes routes{http, identity};
    UserDefaults defaults{dir.filePath("kestrune.conf")};
    // Declared last, so it is destroyed first, while the defaults it holds a pointer to still
    // exist.
    GraphicPreviewWeb preview;

    void SetUp() override {
        ASSERT_TRUE(http.start());
        defaults.setValue("connectorURL", http.baseUrl());
        preview.setDefaults(&defaults);
    }
    int asked() const { return int(http.requestsTo("/graphics/preview").size()); }
};

}  // namespace

TEST_F(GraphicPreviewTest, TheFirstPageComesAtOnceAndQuickChangesSendOneRequest) {
    QSignalSpy pages(&preview, &GraphicPreviewWeb::pageReady);
    preview.setTemplateId("name-bar");
    // Fractions are cut off, not rounded: 212.7 by 265.9 is asked for as w=212 and h=265.
    preview.setSize({212.7, 265.9});
    ASSERT_EVENTUALLY(pages.size() == 1);
    EXPECT_EQ(preview.state(), "shown");
    EXPECT_TRUE(pages.first().first().toString().contains("<html")) << "the page the web view shows";
    const FakeServer::Request first = http.requestsTo("/graphics/preview").first();
    const QUrlQuery query(first.query);
    EXPECT_EQ(query.queryItemValue("w"), "212");
    EXPECT_EQ(query.queryItemValue("h"), "265");
    // No fields, frame or position were set, so this also fixes the defaults: empty fields, a 1080
    // by 1350 frame and the center position.
    EXPECT_EQ(QJsonDocument::fromJson(first.body).object(),
              (QJsonObject{{"fields", QJsonObject{}}, {"frameH", 1350}, {"frameW", 1080}, {"position", "center"},
                           {"template", "name-bar"}}));
    EXPECT_FALSE(first.header("authorization").size()) << "a catalog template carries no token";

    for (const char* name : {"A", "Ad", "Ada"}) preview.setFields({{"name", name}});
    preview.setPosition("top");
    ASSERT_EVENTUALLY(pages.size() == 2);
    // The condition is never true, so this waits the full settleMs + 200 ms, leaving a wrongly
    // sent extra request time to be counted.
    kestrune::waitUntil([] { return false; }, std::chrono::milliseconds(GraphicPreviewWeb::settleMs + 200));
    EXPECT_EQ(asked(), 2) << "the typing settled into one request";
    const QJsonObject last = QJsonDocument::fromJson(http.requestsTo("/graphics/preview").last().body).object();
    EXPECT_EQ(last.value("fields").toObject().value("name").toString(), "Ada");
    EXPECT_EQ(last["position"].toString(), "top");

    preview.setFields({{"name", "Ada"}});
    preview.setSize({212.2, 265.1});  // the same whole points
    kestrune::waitUntil([] { return false; }, std::chrono::milliseconds(GraphicPreviewWeb::settleMs + 200));
    EXPECT_EQ(asked(), 2) << "unchanged inputs ask for nothing";
    preview.setSize({300, 375});
    ASSERT_EVENTUALLY(asked() == 3) << "a new size alone asks again";
}

TEST_F(GraphicPreviewTest, AViewStillBeingLaidOutGetsItsFirstPageWithoutTheTypingPause) {
    // A card's size changes more than once while its gallery lays itself out; the first page is still asked
    // for at once, at the size it settled on.
    QElapsedTimer sized;
    sized.start();
    preview.setTemplateId("name-bar");
    preview.setSize({160, 0});  // its width known a turn before its height
    QCoreApplication::processEvents();
    // The three sizes follow each other without a return to the event loop, so the request must
    // carry the last one: 212 by 212 * 1.25 = 265.
    for (const double width : {160.0, 180.0, 212.0}) preview.setSize({width, width * 1.25});
    ASSERT_EVENTUALLY(asked() == 1);
    EXPECT_LT(sized.elapsed(), GraphicPreviewWeb::settleMs) << "the first page waited for the typing pause";
    const QUrlQuery query(http.requestsTo("/graphics/preview").first().query);
    EXPECT_EQ(query.queryItemValue("w"), "212");
    EXPECT_EQ(query.queryItemValue("h"), "265");
    kestrune::waitUntil([] { return false; }, std::chrono::milliseconds(GraphicPreviewWeb::settleMs + 200));
    EXPECT_EQ(asked(), 1) << "no page for a size on the way";
}

TEST_F(GraphicPreviewTest, ANarrowViewAsksForNothingAndAFailedPageIsSaid) {
    preview.setTemplateId("name-bar");
    // First the width is too small, then the height, with a template and fields already set: one
    // short side is enough to hold the request back.
    preview.setSize({10, 400});
    preview.setFields({{"name", "x"}});
    preview.setSize({400, 10});
    kestrune::waitUntil([] { return false; }, std::chrono::milliseconds(GraphicPreviewWeb::settleMs + 200));
    EXPECT_EQ(asked(), 0);
    EXPECT_EQ(preview.state(), "idle");

    preview.setTemplateId("no-such-template");
    preview.setSize({200, 250});
    ASSERT_EVENTUALLY(preview.state() == "failed");
    EXPECT_EQ(asked(), 1);
}

TEST_F(GraphicPreviewTest, AnOwnTemplateStillLoadsWhenNobodyIsSignedIn) {
    // The request goes out without an authorization header rather than being held back, and it is
    // the server's refusal that leads to the failed state.
    preview.setTemplateId("u:mine");
    preview.setSize({200, 250});
    ASSERT_EVENTUALLY(asked() == 1);
    EXPECT_TRUE(http.requestsTo("/graphics/preview").first().header("authorization").isEmpty());
    ASSERT_EVENTUALLY(preview.state() == "failed") << "the stand-in refuses it without a token";
}
