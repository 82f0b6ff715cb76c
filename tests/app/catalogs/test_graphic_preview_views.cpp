// The web views a gallery lends its cards, with plain items standing for the views and a plain object for
// their profile: at most one card a frame gets one, the waiting card nearest the list first; a card that
// goes, or gives its view back, passes it on to the next card instead of a new one being made; a gallery
// that ends leaves its views to end one at a time after it, and its profile after them.
#include "Kestrune/catalogs/GraphicPreviewViews.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

// A list 200 points high over 2000 points of content, with the views lent to the cards placed down it.
constexpr const char* harness = R"(
import QtQuick
import Test

Window {
    width: 200; height: 200; visible: true
    property alias views: views
    property alias list: list
    Flickable {
        id: list
        anchors.fill: parent
        contentHeight: 2000
        GraphicPreviewViews {
            id: views
            view: list
            profile: QtObject { objectName: "profile" }
            delegate: Component { Rectangle { objectName: "lentView" } }
        }
    }
}
)";

struct GraphicPreviewViewsTest : ::testing::Test {
    static void SetUpTestSuite() {
        qmlRegisterType<GraphicPreviewViews>("Test", 1, 0, "GraphicPreviewViews");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    GraphicPreviewViews* views = nullptr;
    std::vector<QQuickItem*> cards;
    // After each frame's turn: the cards holding a view.
    std::vector<int> lentAfterFrame;

    void SetUp() override {
        QQmlComponent component(&engine);
        component.setData(harness, QUrl("qrc:/harness.qml"));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        views = window->property("views").value<GraphicPreviewViews*>();
        ASSERT_TRUE(views);
        // The cards, a preview's holder each (`web` is where the view lent goes).
        QQmlComponent card(&engine);
        card.setData("import QtQuick\nItem { property Item web: null; height: 50 }", QUrl("qrc:/card.qml"));
        auto* content =
            window->property("list").value<QQuickItem*>()->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(content);
        const double ys[] = {1500, 100, 900, 0};
        for (int i = 0; i < 4; ++i) {
            auto* item = qobject_cast<QQuickItem*>(card.create());
            ASSERT_TRUE(item) << card.errorString().toStdString();
            item->setParent(content);
            item->setParentItem(content);
            item->setY(ys[i]);
            item->setWidth(60 + i);
            cards.push_back(item);
        }
        // Connected after the views' own turn, so it sees what that frame handed out.
        QObject::connect(window.get(), &QQuickWindow::afterAnimating, window.get(),
                         [this] { lentAfterFrame.push_back(lent()); });
    }

    static QQuickItem* webOf(QQuickItem* card) { return card->property("web").value<QQuickItem*>(); }
    int lent() const {
        int n = 0;
        for (QQuickItem* card : cards)
            if (card && webOf(card)) ++n;
        return n;
    }

    // The views lent to all the cards and the profile, each noted with the time it ends, views first.
    struct Ending {
        std::string name;
        qint64 ms;
    };
    QElapsedTimer clock;
    std::vector<Ending> endings;
    std::vector<QPointer<QObject>> watched;
    void watchAllLent() {
        for (QQuickItem* card : cards) views->ask(card);
        ASSERT_EVENTUALLY(lent() == 4);
        clock.start();
        std::vector<QObject*> objects;
        for (QQuickItem* card : cards) objects.push_back(webOf(card));
        objects.push_back(views->profile());
        for (QObject* object : objects) {
            ASSERT_TRUE(object);
            watched.emplace_back(object);
            QObject::connect(object, &QObject::destroyed, [this, name = object->objectName().toStdString()] {
                endings.push_back({name, clock.elapsed()});
            });
        }
    }
    bool allEnded() const {
        return std::none_of(watched.begin(), watched.end(),
                            [](const QPointer<QObject>& o) { return !o.isNull(); });
    }
    // The four views ended before the profile.
    void expectViewsThenProfile() const {
        ASSERT_EQ(endings.size(), 5u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(endings[i].name, "lentView") << i;
        EXPECT_EQ(endings[4].name, "profile");
    }
};

}  // namespace

TEST_F(GraphicPreviewViewsTest, AtMostOneCardAFrameGetsAViewLaidOverIt) {
    for (QQuickItem* card : cards) views->ask(card);
    lentAfterFrame = {lent()};
    views->ask(cards[1]);  // asking again changes nothing
    EXPECT_EQ(views->waiting(), 4);
    ASSERT_EVENTUALLY(lent() == 4);
    for (std::size_t frame = 1; frame < lentAfterFrame.size(); ++frame)
        EXPECT_LE(lentAfterFrame[frame] - lentAfterFrame[frame - 1], 1) << "frame " << frame;
    EXPECT_EQ(views->made(), 4);
    EXPECT_EQ(views->waiting(), 0);

    // Each view is laid over its card at its size and follows it.
    for (QQuickItem* card : cards) {
        QQuickItem* web = webOf(card);
        EXPECT_EQ(web->objectName(), "lentView");
        EXPECT_EQ(web->parentItem(), card);
        EXPECT_EQ(web->size(), card->size());
        EXPECT_EQ(web->position(), QPointF(0, 0));
    }
    cards[2]->setWidth(120);
    EXPECT_EQ(webOf(cards[2])->width(), 120);
}

TEST_F(GraphicPreviewViewsTest, TheNearestWaitingCardIsServedFirst) {
    // One card a frame: the frames in which each card got its view.
    std::vector<int> gotAt(cards.size(), -1);
    QObject::connect(window.get(), &QQuickWindow::afterAnimating, window.get(), [&] {
        for (std::size_t i = 0; i < cards.size(); ++i)
            if (gotAt[i] < 0 && webOf(cards[i])) gotAt[i] = int(lentAfterFrame.size());
    });
    for (QQuickItem* card : cards) views->ask(card);
    ASSERT_EVENTUALLY(lent() == 4);
    // In sight: card 1 (y 100) and card 3 (y 0) in the order they asked; then card 2 (700 below), card 0.
    EXPECT_LT(gotAt[1], gotAt[3]);
    EXPECT_LT(gotAt[3], gotAt[2]);
    EXPECT_LT(gotAt[2], gotAt[0]);

    // Scrolled to the bottom, the card at 1500 is the nearer one of those still waiting.
    for (QQuickItem* card : {cards[0], cards[2]}) views->giveBack(card);
    window->property("list").value<QQuickItem*>()->setProperty("contentY", 1400);
    std::fill(gotAt.begin(), gotAt.end(), -1);
    views->ask(cards[2]);
    views->ask(cards[0]);
    ASSERT_EVENTUALLY(lent() == 4);
    EXPECT_LT(gotAt[0], gotAt[2]);
    EXPECT_EQ(views->made(), 4) << "the views given back were lent again";
}

TEST_F(GraphicPreviewViewsTest, AViewGivenBackOrLeftByACardThatEndedGoesToTheNextCard) {
    views->ask(cards[3]);
    ASSERT_EVENTUALLY(webOf(cards[3]) != nullptr);
    QPointer<QQuickItem> first = webOf(cards[3]);

    // Given back: the card no longer holds it, it is kept out of sight, and the next card gets that one.
    views->giveBack(cards[3]);
    EXPECT_EQ(webOf(cards[3]), nullptr);
    EXPECT_EQ(first->parentItem(), views);
    EXPECT_FALSE(first->isVisible());
    views->ask(cards[1]);
    ASSERT_EVENTUALLY(webOf(cards[1]) != nullptr);
    EXPECT_EQ(webOf(cards[1]), first.data());
    EXPECT_EQ(views->made(), 1);

    // A card that ends while it holds a view, and one that ends while it waits: the view outlives the first
    // and goes to the card asking next; the second is forgotten.
    views->ask(cards[2]);
    delete cards[2];
    cards[2] = nullptr;
    delete cards[1];
    cards[1] = nullptr;
    ASSERT_TRUE(first);
    EXPECT_EQ(views->waiting(), 0);
    views->ask(cards[0]);
    ASSERT_EVENTUALLY(webOf(cards[0]) != nullptr);
    EXPECT_EQ(webOf(cards[0]), first.data());
    EXPECT_EQ(first->parentItem(), cards[0]);
    EXPECT_EQ(views->made(), 1);
    EXPECT_EQ(views->waiting(), 0);

    // The views end with the gallery's.
    window.reset();
    EXPECT_FALSE(first);
}

TEST_F(GraphicPreviewViewsTest, AnEndedItemsViewsEndOneAtATimeAfterItAndItsProfileLast) {
    watchAllLent();
    // The profile made as the item's property value is its own.
    EXPECT_EQ(views->profile()->parent(), views);

    // As a gallery goes: taken out of the window, then ended.
    views->setParentItem(nullptr);
    delete views;
    views = nullptr;
    // Nothing ended with it: the views are out of the window, the cards hold none.
    EXPECT_TRUE(endings.empty());
    EXPECT_EQ(lent(), 0);
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(watched[i]);
        EXPECT_EQ(qobject_cast<QQuickItem*>(watched[i])->window(), nullptr) << i;
    }

    ASSERT_EVENTUALLY(allEnded());
    expectViewsThenProfile();
    // One at a time: about the interval apart (a timer may fire a little early).
    for (std::size_t i = 1; i < endings.size(); ++i)
        EXPECT_GE(endings[i].ms - endings[i - 1].ms, GraphicPreviewViews::retireIntervalMs / 2) << i;
}

TEST_F(GraphicPreviewViewsTest, TheWindowEndingEndsTheViewsLeftAndTheProfileAfterThem) {
    watchAllLent();
    views->setParentItem(nullptr);
    delete views;
    views = nullptr;
    window.reset();
    EXPECT_TRUE(allEnded());
    expectViewsThenProfile();
}

TEST_F(GraphicPreviewViewsTest, AProfileOfSomeoneElsesIsLeftToThem) {
    QObject other;
    auto* profile = new QObject(&other);
    views->setProfile(profile);
    QPointer<QObject> own = window->findChild<QObject*>("profile");
    ASSERT_TRUE(own);
    views->ask(cards[0]);
    ASSERT_EVENTUALLY(webOf(cards[0]) != nullptr);
    QPointer<QQuickItem> view = webOf(cards[0]);

    delete views;
    views = nullptr;
    EXPECT_FALSE(own) << "the item's own object no longer used ended with it";
    ASSERT_EVENTUALLY(!view);
    EXPECT_EQ(profile->parent(), &other);
}
