// My Style reached from Explore on the real window: the drop zone's advice, the learned card's band chip
// and a row's correction sheet sending their corrections, and the process copied.
#include "Kestrune/mystyle/MyStyleStore.h"
#include "tests/app/shell/AppFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>

using namespace kestrune;

namespace {

// Stands in for the server: the shared store's sender is swapped for one that keeps each message
// in `sent`, in order, so a test can check what a click would have sent.
struct MyStyleScreen : AppFixture {
    QList<QJsonObject> sent;
    void SetUp() override {
        AppFixture::SetUp();
        MyStyleStore::shared().setServerSender([this](const QJsonObject& m) {
            sent << m;
            // True reports the message as sent.
            return true;
        });
    }
    void TearDown() override {
        // The sender captures this fixture and the store is shared, so it is replaced before the
        // fixture goes; otherwise a later message would call into a destroyed object.
        MyStyleStore::shared().setServerSender({});
        AppFixture::TearDown();
    }
    QString text(const QString& name) const { return find(name)->property("text").toString(); }
};

TEST_F(MyStyleScreen, TheChipLeadsToMyStyleWhereCorrectionsGoToTheServer) {
    signedInBefore();
    // Applied before the start, so the card has a learned style to show; the 2.0 and "tight" here
    // are what the pace checks below build on.
    MyStyleStore::shared().apply(QJsonDocument::fromJson(
        R"({"type":"myStyle","card":{"pace":"quick cuts","captions":"bold"},"captionBand":"lower",
            "pace":{"shot":2.0,"trim":"tight"}})").object());
    start();
    ASSERT_EVENTUALLY(route() == "home");
    click("exploreEntry");
    click("exploreSectionChip.My Style");
    ASSERT_EVENTUALLY(find("myStylePage") && find("myStylePage")->isVisible());
    EXPECT_TRUE(text("myStyleAdvice").startsWith("0 videos."));
    EXPECT_EQ(text("myStyleHint"), "Add at least 5 to start.");
    ASSERT_TRUE(find("myStyleCard")->isVisible());

    click("bandChip-higher");
    ASSERT_EVENTUALLY(sent.size() == 1);
    EXPECT_EQ(sent[0]["patch"].toObject()["captionBand"].toString(), "higher");

    click("styleRow-pace");
    QObject* sheet = nullptr;
    ASSERT_EVENTUALLY((sheet = findObject("myStyleCorrect")) && sheet->property("opened").toBool());
    EXPECT_EQ(text("stepper-shot"), "About 2.0 seconds a shot");
    // One press adds 0.2 to the shot length, so 2.0 becomes 2.2; nothing is expected in `sent`
    // until the save.
    click("more-shot");
    ASSERT_EVENTUALLY(text("stepper-shot") == "About 2.2 seconds a shot");
    click("correctionSave");
    ASSERT_EVENTUALLY(sent.size() == 2);
    const QJsonObject pace = sent[1]["patch"].toObject()["pace"].toObject();
    EXPECT_NEAR(pace["shot"].toDouble(), 2.2, 1e-9);
    // The trim was not touched, yet the patch carries it along with the new shot length.
    EXPECT_EQ(pace["trim"].toString(), "tight");
    ASSERT_EVENTUALLY(!sheet->property("visible").toBool());

    click("copyProcess");
    ASSERT_EVENTUALLY(text("copyProcess") == "Copied");
    EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());

    click("forgetStyle");
    ASSERT_EVENTUALLY(!find("myStyleCard")->isVisible());
    EXPECT_EQ(sent.last()["type"].toString(), "myStyleForget");
}

}  // namespace
