// Connecting an outside assistant on the real screens: the connector sheet from home, a code typed and
// allowed through the AI-sharing question, a card's steps, and a connect link's approval; each checked
// against what the stand-in server recorded.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/home/ConnectSheetModel.h"
#include "server/ConnectRoutes.h"
#include "server/PhoneRoutes.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace kestrune;

namespace {

// The base fixture is built before these members, so its http and identity exist when the routes
// take them. phone must stay declared above connectRoutes, which is handed a reference to it:
// members are built in the order they are declared.
struct ConnectScreens : AppFixture {
    PhoneRoutes phone{http};
    ConnectRoutes connectRoutes{http, identity, phone};

    // A missing item reads as an empty string, so a wait for some text can begin before its sheet
    // exists and simply keeps failing until it appears.
    QString textOf(const QString& name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    // Sheets that have an "opened" property must report it as true as well as "visible", because a
    // popup is already visible while it is still opening. An object without that property is
    // judged on "visible" alone. A missing object counts as not shown, so !shown(...) also holds
    // for a sheet that was never created.
    bool shown(const QString& name) const {
        QObject* o = findObject(name);
        return o && o->property("visible").toBool() &&
               (!o->property("opened").isValid() || o->property("opened").toBool());
    }
};

TEST_F(ConnectScreens, ACodeTypedInTheConnectorSheetIsAllowedAfterTheSharingQuestion) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    click("connectionDot");
    ASSERT_EVENTUALLY(shown("connectSheet"));
    EXPECT_EQ(textOf("deviceBody"), "This computer isn't set up to reach Kestro's server yet.");
    EXPECT_EQ(textOf("claudeCardStatus"), "Connect this computer first");
    EXPECT_FALSE(find("claudeCardCopyLink1")->isEnabled());  // no link yet

    const QString code = connectRoutes.issue("Claude", "claude.ai");
    click("enterCodeButton");
    ASSERT_EVENTUALLY(shown("codeSheet"));
    ASSERT_EVENTUALLY(find("codeSheetField")->hasActiveFocus());
    // The code is typed the untidy way a person might: one beginning K7QM goes in as "k7-QM". That
    // is five key presses but four characters of the code, and the answer later found under the
    // original code shows that neither the case nor the dash matters.
    keys(code.left(2).toLower() + "-" + code.mid(2, 2));
    EXPECT_FALSE(find("codeSheetPrimary")->isEnabled());  // four letters and numbers
    keys(code.mid(4));
    ASSERT_EVENTUALLY(find("codeSheetPrimary")->isEnabled());
    EXPECT_EQ(textOf("codeSheetPrimary"), "Continue");
    click("codeSheetPrimary");
    ASSERT_EVENTUALLY(textOf("codeSheetTitle") == "Allow Claude to use Kestro?");
    EXPECT_TRUE(textOf("codeSheetBody").endsWith(" Access goes to claude.ai."));

    click("codeSheetPrimary");  // Allow: first the sharing question
    ASSERT_EVENTUALLY(shown("consentSheet"));
    // The first Allow must not reach the server while the sharing question is open; the answer is
    // recorded only after consentAllow.
    EXPECT_FALSE(connectRoutes.pending()[code].answer.has_value());
    click("consentAllow");
    ASSERT_EVENTUALLY(textOf("codeSheetMessage").startsWith("Allowed. Go back to Claude"));
    EXPECT_FALSE(find("codeSheetCancel")->isVisible());
    // Comparing with an optional holding true tells an allowed request from a declined one (false)
    // and from one still waiting (empty).
    EXPECT_EQ(connectRoutes.pending()[code].answer, std::optional<bool>(true));
    EXPECT_EQ(connectRoutes.pending()[code].answeredBy, app->account().uid());
    EXPECT_TRUE(defaults->boolValue("aiConsent.v1"));

    click("codeSheetPrimary");  // Done
    ASSERT_EVENTUALLY(!shown("codeSheet"));
    EXPECT_TRUE(shown("connectSheet"));  // the rest of the sheet stays
    click("connectDone");
    ASSERT_EVENTUALLY(!shown("connectSheet"));
}

// Follows the stored step counter through 3, 4, 5, 1 and 0, so it covers jumps forward, a step
// back and a reset as well as single steps.
TEST_F(ConnectScreens, ACardsStepsMoveOnAndUseACodeCountsAsSignedIn) {
    signedInBefore();
    start({}, {760, 900});
    ASSERT_EVENTUALLY(route() == "home");
    click("connectionDot");
    ASSERT_EVENTUALLY(shown("connectSheet"));
    click("claudeCardAdded");  // a later step's button: the counter jumps there
    ASSERT_EVENTUALLY(defaults->value("connectSteps.Claude").toInt() == 3);
    ASSERT_EVENTUALLY(find("claudeCardStartOver")->isVisible());
    click("claudeCardUseCode");
    ASSERT_EVENTUALLY(shown("cardCodeSheet"));
    // Cancelling without entering a code still leaves the counter at 4: opening the code sheet
    // from the card is enough to count the step.
    click("cardCodeSheetCancel");
    ASSERT_EVENTUALLY(defaults->value("connectSteps.Claude").toInt() == 4);
    EXPECT_EQ(defaults->value("connectSteps.ChatGPT", 0).toInt(), 0);  // each card on its own

    click("claudeCardCopyMessage");
    ASSERT_EVENTUALLY(defaults->value("connectSteps.Claude").toInt() == 5);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "What's in my Kestro projects?");
    // The counter is one less than the number in the row's name: tapping Step2Text while it stands
    // at 5 takes it back to 1.
    click("claudeCardStep2Text");  // a tap on a row makes it the current one
    ASSERT_EVENTUALLY(defaults->value("connectSteps.Claude").toInt() == 1);
    click("claudeCardStartOver");
    ASSERT_EVENTUALLY(defaults->value("connectSteps.Claude").toInt() == 0);
    ASSERT_EVENTUALLY(!find("claudeCardStartOver")->isVisible());
}

// signedInBefore() is left out on purpose, so the program starts at the sign-in screen and has to
// hold the link's code through sign-in and onboarding until home is reached.
TEST_F(ConnectScreens, AConnectLinkWaitsForTheSignInThenAsks) {
    const QString code = connectRoutes.issue("ChatGPT");
    start({"kestrune://connect?code=" + code.toLower()});
    ASSERT_EVENTUALLY(route() == "signIn");
    EXPECT_FALSE(shown("linkApproveSheet"));  // nobody to approve for yet
    type("emailField", "ann@example.com");
    type("passwordField", "secret-one");
    click("primaryButton");
    ASSERT_EVENTUALLY(route() == "onboarding");
    // Ends the introduction directly instead of clicking through its pages, which are not what is
    // tested here.
    app->root().finishIntro("Ann");
    ASSERT_EVENTUALLY(route() == "home");
    ASSERT_EVENTUALLY(shown("linkApproveSheet"));
    ASSERT_EVENTUALLY(textOf("linkApproveSheetTitle") == "Allow ChatGPT to use Kestro?");
    click("linkApproveSheetDecline");
    ASSERT_EVENTUALLY(textOf("linkApproveSheetMessage") == "Declined.");
    // Declining is sent as an answer of its own: the server holds false, not an empty optional
    // that would leave the request waiting.
    EXPECT_EQ(connectRoutes.pending()[code].answer, std::optional<bool>(false));
    click("linkApproveSheetPrimary");
    ASSERT_EVENTUALLY(!shown("linkApproveSheet"));
}

TEST_F(ConnectScreens, ReturnNeverAllowsAConnectorOrItsSharing) {
    // A link raises the window with the approval in front: key presses meant for another program must not
    // approve it. Return does nothing in the code field, on the question, or on the sharing question.
    signedInBefore();
    const QString code = connectRoutes.issue("ChatGPT");
    start({"kestrune://connect?code=" + code.toLower()});
    ASSERT_EVENTUALLY(shown("linkApproveSheet"));
    ASSERT_EVENTUALLY(textOf("linkApproveSheetTitle") == "Allow ChatGPT to use Kestro?");
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are
    // pressed, and twice, in case a first press only moved the focus and a second one would act.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(window, key);
        // The checks below expect that nothing happened, so each press gets time to show an effect
        // first; without the pause they could pass too early.
        QTest::qWait(150);
    }
    EXPECT_FALSE(shown("consentSheet"));
    EXPECT_EQ(textOf("linkApproveSheetTitle"), "Allow ChatGPT to use Kestro?");
    EXPECT_FALSE(connectRoutes.pending()[code].answer.has_value());

    click("linkApproveSheetPrimary");  // Allow, by a click: then the sharing question
    ASSERT_EVENTUALLY(shown("consentSheet"));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(window, key);
        QTest::qWait(150);
    }
    // The question must still be open: the keys may neither allow it nor dismiss it.
    EXPECT_TRUE(shown("consentSheet"));
    EXPECT_FALSE(defaults->boolValue("aiConsent.v1"));
    EXPECT_FALSE(connectRoutes.pending()[code].answer.has_value());
    // Refusing closes the question and leaves the consent unset, so a later Allow would have to
    // ask again.
    click("consentNotNow");
    ASSERT_EVENTUALLY(!shown("consentSheet"));
    EXPECT_FALSE(defaults->boolValue("aiConsent.v1"));
}

TEST_F(ConnectScreens, ReturnInTheCodeFieldDoesNotLookTheCodeUp) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    click("connectionDot");
    ASSERT_EVENTUALLY(shown("connectSheet"));
    const QString code = connectRoutes.issue("Claude", "claude.ai");
    click("enterCodeButton");
    ASSERT_EVENTUALLY(shown("codeSheet"));
    ASSERT_EVENTUALLY(find("codeSheetField")->hasActiveFocus());
    keys(code);
    // The button has to be enabled before the keys are pressed. Otherwise Return might do nothing
    // merely because the code was incomplete, and the test would prove nothing.
    ASSERT_EVENTUALLY(find("codeSheetPrimary")->isEnabled());
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Enter);
    QTest::qWait(300);
    EXPECT_EQ(textOf("codeSheetPrimary"), "Continue");
    EXPECT_EQ(textOf("codeSheetTitle"), "Enter the code");
    // The same code is looked up by a click, which shows that it was valid and that only the keys
    // were being ignored.
    click("codeSheetPrimary");
    ASSERT_EVENTUALLY(textOf("codeSheetTitle") == "Allow Claude to use Kestro?");
}

}  // namespace
