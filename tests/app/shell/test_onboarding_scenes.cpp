// The tour's animated pictures on the real screens: the raw-to-reel round (grid, editor counting up,
// finished phone) runs only while its page shows and starts again from the grid; the bring-your-own-AI
// picture shows when its page is reached and hides when it is left.
#include "tests/app/shell/AppFixture.h"

using namespace kestrune;

namespace {

TEST_F(AppFixture, TheTourScenesPlayOnlyOnTheirPage) {
    signedInBefore("ann@example.com", false);
    start();
    ASSERT_EVENTUALLY(route() == "onboarding");
    type("firstNameField", "Ann");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(find("tourStage") && find("tourStage")->isVisible());

    QQuickItem* raw = nullptr;
    ASSERT_EVENTUALLY((raw = find("rawToReel")) != nullptr);
    EXPECT_EQ(raw->property("phase").toInt(), 0);
    ASSERT_EVENTUALLY(raw->property("phase").toInt() == 1);  // after the grid's pause: the editor
    ASSERT_EVENTUALLY(raw->property("progress").toDouble() > 0);
    const QString label = find("editingLabel")->property("text").toString();
    EXPECT_TRUE(label.startsWith("Editing ") && label.endsWith("%")) << label.toStdString();

    QQuickItem* ai = find("bringYourAI");
    ASSERT_NE(ai, nullptr);
    EXPECT_FALSE(ai->property("shown").toBool());
    click("tourMainButton");
    click("tourMainButton");  // the third page
    ASSERT_EVENTUALLY(ai->property("shown").toBool());
    // Leaving the raw-to-reel page put its grid back at once.
    EXPECT_EQ(raw->property("phase").toInt(), 0);
    ASSERT_EVENTUALLY(ai->property("flow").toDouble() < 0);  // the dashes run
}

}  // namespace
