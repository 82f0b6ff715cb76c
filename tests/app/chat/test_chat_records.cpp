/*
 * Tests plain values and one layout without the app's window: reading and writing beat plans, time
 * and length labels, the stored answers to the quick questions, and how the wrap layout breaks
 * rows. The value tests mostly run tables of inputs against expected results, with the plans built
 * from JSON text. The layout tests compile a small QML snippet in an engine of their own, which
 * needs the shell library's resources registered first, and then read the children's positions
 * directly.
 */
#include "Kestrune/agent/VideoQuestions.h"
#include "Kestrune/storage/BeatPlan.h"
#include "Kestrune/chat/ChatText.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <cmath>
#include <limits>

// The app's QML components are the shell library's resources, and this program takes nothing else from that
// library: naming them makes the program load it.
static void initShellResources() {
    // The macro declares the resource's init function where it is used, which can't be done inside
    // a namespace, so this wrapper stands outside kestrune.
    Q_INIT_RESOURCE(kestrune_qml);
}

namespace kestrune {
namespace {

QJsonObject parse(const char* text) {
    // Text that isn't a JSON object comes back as an empty object, which itself reads as a valid
    // plan, so the literals below must be well formed.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(BeatPlanRecord, ReadsLenientlyButFailsWholeOnAWrongTypeOrAMissingRequiredKey) {
    struct Case {
        const char* json;
        bool reads;
    };
    // Null counts as missing for an optional key, but one wrong type fails the whole plan: the
    // stray 4 takes the good row before it down too.
    const Case cases[] = {
        {R"({})", true},
        {R"({"status": null, "rows": null})", true},
        {R"({"status": 3})", false},
        {R"({"rows": [{"id": "a", "line": "x"}]})", false},             // no at
        {R"({"rows": [{"id": "a", "at": "1", "line": "x"}]})", false},  // at as a string
        {R"({"rows": [{"id": "a", "at": 1, "line": "x", "off": null}]})", true},
        {R"({"rows": [{"id": "a", "at": 1, "line": "x"}, 4]})", false},  // not an object
        {R"({"throughout": [{"id": "d"}]})", false},                     // no what
        {R"({"throughout": [{"id": "d", "what": "w", "extra": 1}], "more": true})", true},
        {R"({"by": 5})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(BeatPlan::fromJSON(parse(c.json)).has_value(), c.reads) << c.json;

    const BeatPlan empty = *BeatPlan::fromJSON(QJsonObject{});
    EXPECT_EQ(empty.status, "draft");
    EXPECT_FALSE(empty.by || empty.approvedBy || empty.updated);
    // The lists and the status are written even when empty or defaulted, while the unset by,
    // approvedBy and updated leave no key behind.
    EXPECT_EQ(empty.jsonObject(), parse(R"({"rows": [], "throughout": [], "status": "draft"})"));
    // Unknown keys are dropped; null flags read as on.
    const BeatPlan plan = *BeatPlan::fromJSON(parse(
        R"({"rows": [{"id": "a", "at": 1, "line": "x", "off": null, "mine": 1}], "status": "approved"})"));
    EXPECT_FALSE(plan.rows[0].isOff());
    EXPECT_FALSE(plan.jsonObject()["rows"].toArray()[0].toObject().contains("mine"));
    EXPECT_FALSE(plan.jsonObject()["rows"].toArray()[0].toObject().contains("off"));
}

TEST(BeatPlanRecord, RoundTripsCountsWhatIsOffAndReadsOnlyObjectsFromTheServer) {
    const BeatPlan plan = *BeatPlan::fromJSON(parse(R"({
        "rows": [{"id": "a", "at": 0, "line": "x", "off": true, "note": "n", "vulnerable": true},
                 {"id": "b", "at": 2.5, "line": "y", "off": true, "graphic": "g"},
                 {"id": "c", "at": 4, "line": "z", "off": false}],
        "throughout": [{"id": "d", "what": "w", "off": true}],
        "status": "draft", "by": "ai", "updated": "2026-03-04T10:15:30.250Z"})"));
    // Rows a and b plus the throughout entry d; c has an explicit false and doesn't count.
    EXPECT_EQ(plan.offCount(), 3);
    EXPECT_EQ(BeatPlan::fromJSON(plan.jsonObject()), plan);
    ASSERT_TRUE(plan.updatedDate());
    EXPECT_EQ(plan.updatedDate()->toMSecsSinceEpoch() % 1000, 250);
    // The date needs its fraction of a second: the same time without .250 gives no date, though
    // the text is still there.
    BeatPlan noFraction = plan;
    noFraction.updated = "2026-03-04T10:15:30Z";
    EXPECT_FALSE(noFraction.updatedDate());
    for (const QJsonValue& value : {QJsonValue(), QJsonValue(QJsonValue::Null), QJsonValue("plan"),
                                    QJsonValue(3), QJsonValue(QJsonArray{})})
        EXPECT_FALSE(BeatPlan::fromJSONObject(value));
    EXPECT_EQ(BeatPlan::fromJSONObject(plan.jsonObject()), plan);
}

TEST(BeatPlanRecord, TimeLabelsRoundHalvesUpAndNeverGoBelowZero) {
    // Rounding comes before the split into minutes, so 59.5 becomes 60 and shows 1:00, not 0:60.
    // Negative and non-finite times show as zero.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},
        {-3, "0:00"},
        {0.5, "0:01"},
        {59.5, "1:00"},
        {65.4, "1:05"},
        {599.6, "10:00"},
        {600, "10:00"},
        {125, "2:05"},
        {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
    };
    for (const auto& [seconds, label] : cases) EXPECT_EQ(BeatPlan::timeLabel(seconds), label) << seconds;
    // There is no hours part: 3600 seconds stay 60 minutes.
    EXPECT_EQ(ChatText::minutesSecondsText(0.4), "0:00");
    EXPECT_EQ(ChatText::minutesSecondsText(3600), "60:00");
    EXPECT_EQ(ChatText::sectionLength(2), "2.0s");
    EXPECT_EQ(ChatText::sectionLength(12.34), "12.3s");
}

TEST(QuickQuestions, LabelsSummariesAndAnswers) {
    namespace Q = VideoQuestions;
    VideoSettings s;
    EXPECT_EQ(Q::unanswered(s), (QStringList{"kind", "length", "finish"}));
    EXPECT_EQ(Q::summary(s), "");
    // 150 stands for a range and gets its own label instead of 2.5 min. Otherwise seconds are
    // shown up to 119, and minutes with one decimal from 120: 140 / 60 gives 2.3.
    const std::pair<qint64, const char*> lengths[] = {
        {15, "15 s"},     {150, "2\u20133 min"}, {45, "45 s"},     {90, "90 s"}, {119, "119 s"},
        {120, "2.0 min"}, {140, "2.3 min"},      {300, "5.0 min"}, {0, "0 s"}};
    for (const auto& [seconds, label] : lengths)
        EXPECT_EQ(Q::lengthLabel(seconds), QString(label)) << seconds;

    s.kind = "story";
    s.targetSeconds = 30;
    s.finish = "handsoff";
    EXPECT_EQ(Q::summary(s), "Personal story \u00B7 30 s \u00B7 Hands-off");
    s.kind = "documentary";  // not a choice: left out, still answered
    s.targetSeconds = 150;
    s.finish.reset();
    EXPECT_EQ(Q::summary(s), "2\u20133 min");
    EXPECT_EQ(Q::unanswered(s), QStringList{"finish"});
    // The answer is the stored number as text, not the label the summary shows.
    EXPECT_EQ(Q::answer("length", s), "150");

    const std::pair<const char*, std::optional<qint64>> applied[] = {{"30", 30},
                                                                     {"+30", 30},
                                                                     {"-5", -5},
                                                                     {"30 s", std::nullopt},
                                                                     {"", std::nullopt},
                                                                     {" 30", std::nullopt},
                                                                     {"99999999999999999999", std::nullopt}};
    for (const auto& [text, stored] : applied) {
        VideoSettings t;
        // Starting from 60 tells a cleared length from an untouched one: text that isn't a whole
        // 64-bit number clears the old value instead of keeping it.
        t.targetSeconds = 60;
        Q::apply("length", text, t);
        EXPECT_EQ(t.targetSeconds, stored) << text;
    }
    VideoSettings before;
    VideoSettings after = before;
    // An unknown question id changes nothing, which the comparison of the whole settings shows.
    Q::apply("colour", "red", after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(Q::finishHint(std::nullopt), "Pick how far Kestro should take it.");
    EXPECT_EQ(Q::finishHint(QString("rough")), "Just the cuts. You approve the plan first.");
}

/// The shared wrap layout with chips of given sizes.
struct WrapLayoutTest : ::testing::Test {
    QQmlEngine engine;
    // Declared after the engine, so it is destroyed first; an item must not outlive the engine
    // that made it.
    std::unique_ptr<QQuickItem> layout;

    WrapLayoutTest() { initShellResources(); }

    // Replaces the layout of an earlier call, so a test can build several in turn. Without a width
    // the layout is left at its implicit one.
    void make(const QList<QSize>& chips, std::optional<int> width) {
        QString children;
        for (const QSize& size : chips)
            children += QStringLiteral("Item { implicitWidth: %1; implicitHeight: %2 }\n")
                            .arg(size.width())
                            .arg(size.height());
        QQmlComponent component(&engine);
        component.setData(
            QStringLiteral("import QtQuick\nimport \"qrc:/qml/components\"\nWrapLayout { spacing: 8\n%1}")
                .arg(children)
                .toUtf8(),
            QUrl("qrc:/test/Wrap.qml"));
        layout.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_NE(layout, nullptr) << component.errorString().toStdString();
        // The width goes first because the row breaks, and so the implicit height, follow from it.
        // Calling place directly puts the chips in position without running an event loop.
        if (width) layout->setWidth(*width);
        layout->setHeight(layout->implicitHeight());
        QMetaObject::invokeMethod(layout.get(), "place");
    }
    QPointF at(int i) const { return layout->childItems()[i]->position(); }
};

TEST_F(WrapLayoutTest, BreaksRowsWhereTheNextChipWouldNotFit) {
    make({{100, 30}, {100, 30}, {100, 30}}, 316);
    EXPECT_EQ(layout->implicitHeight(), 30);  // 100 + 8 + 100 + 8 + 100 = 316 fits exactly
    EXPECT_EQ(at(2), QPointF(216, 0));
    make({{100, 30}, {100, 30}, {100, 30}}, 315);
    // One pixel short, so the third chip wraps: 30 + 8 + 30 = 68 high, with the second row
    // starting at 38.
    EXPECT_EQ(layout->implicitHeight(), 68);
    EXPECT_EQ(at(2), QPointF(0, 38));
    // Without a width everything shares one row.
    make({{100, 30}, {50, 40}}, std::nullopt);
    // 100 + 8 + 50 wide and as high as the taller chip, which puts the 30-high one (40 - 30) / 2 =
    // 5 down.
    EXPECT_EQ(layout->implicitWidth(), 158);
    EXPECT_EQ(layout->implicitHeight(), 40);
    EXPECT_EQ(at(0), QPointF(0, 5));  // centred in its row
}

TEST_F(WrapLayoutTest, AnOversizedChipTakesARowOfItsOwnAndEmptyIsZeroHigh) {
    make({{50, 20}, {400, 20}, {50, 20}}, 300);
    // The wide chip starts a row at 20 + 8 = 28 although it overflows that one too, and the next
    // chip moves on to 56.
    EXPECT_EQ(at(1), QPointF(0, 28));
    EXPECT_EQ(at(2), QPointF(0, 56));
    make({}, 300);
    EXPECT_EQ(layout->implicitHeight(), 0);
    make({{0, 20}, {10, 20}}, 300);
    // A chip without width still takes its spacing, so the next one starts at 0 + 8.
    EXPECT_EQ(at(1), QPointF(8, 0));
}

}  // namespace
}  // namespace kestrune
