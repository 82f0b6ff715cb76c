// Explore's graphics in the window against the stand-in: every card comes to show its own live preview in a
// web view the gallery lent it, a card whose page does not come says so over its well, and the gallery
// opened again after another one does it all again.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/catalogs/GraphicsCatalog.h"
#include "server/GraphicPages.h"
#include "server/GraphicsRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace kestrune;

namespace {

struct GraphicsWindow : AppFixture {
    GraphicsRoutes graphics{http, identity};
    QStringList ids;

    void SetUp() override {
        AppFixture::SetUp();
        GraphicsCatalog::shared().reset({defaults.get(), nullptr});
        // The stand-in's templates and one more whose page the stand-in does not know.
        QJsonArray templates = GraphicPages::catalog();
        QJsonObject gone = templates.first().toObject();
        gone.insert("id", "gone-template");
        gone.insert("name", "Gone");
        templates.append(gone);
        for (const QJsonValue& t : templates) ids << t.toObject().value("id").toString();
        for (int i = 0; i < 4; ++i)
            graphics.queueCatalog(
                FakeServer::Reply::raw(200, "application/json", QJsonDocument(templates).toJson()));
    }
    void TearDown() override {
        AppFixture::TearDown();
        GraphicsCatalog::shared().reset({});
    }

    QQuickItem* card(const QString& id) const { return find("graphicCard." + id); }
    // The card shows its page: a web view of its own, in sight, done loading.
    static bool drawn(QQuickItem* card) {
        QQuickItem* web = card ? findIn(card, "graphicPreviewWeb") : nullptr;
        return web && web->isVisible() && !web->property("loading").toBool() &&
               web->property("loadProgress").toInt() == 100 && !web->property("url").toUrl().isEmpty();
    }
    static bool saysItFailed(QQuickItem* card) {
        QQuickItem* problem = card ? findIn(card, "graphicPreviewProblem") : nullptr;
        return problem && problem->isVisible() &&
               problem->property("text").toString() == "The preview didn't load.";
    }

    void expectEveryCardShown() {
        for (const QString& id : ids) {
            if (id == "gone-template") {
                EXPECT_EVENTUALLY(saysItFailed(card(id))) << id.toStdString();
                EXPECT_FALSE(drawn(card(id)));
            } else {
                EXPECT_EVENTUALLY(drawn(card(id))) << id.toStdString();
                EXPECT_FALSE(saysItFailed(card(id))) << id.toStdString();
            }
        }
        // Each card showing a page has a view of its own.
        QSet<QQuickItem*> views;
        for (const QString& id : ids)
            if (QQuickItem* web = card(id) ? findIn(card(id), "graphicPreviewWeb") : nullptr;
                web && web->isVisible())
                views.insert(web);
        EXPECT_EQ(views.size(), ids.size() - 1);
    }
};

}  // namespace

TEST_F(GraphicsWindow, EveryCardShowsItsOwnLivePreviewAndAFailedOneSaysSo) {
    signedInBefore();
    start();
    click("exploreEntry");
    click("exploreSectionChip.Graphics");
    ASSERT_EVENTUALLY(card(ids.first()) != nullptr);
    expectEveryCardShown();

    click("exploreSectionChip.Sounds");
    ASSERT_EVENTUALLY(find("graphicsGallery") == nullptr);
    click("exploreSectionChip.Graphics");
    ASSERT_EVENTUALLY(card(ids.first()) != nullptr);
    expectEveryCardShown();
    hideWindow();
}
