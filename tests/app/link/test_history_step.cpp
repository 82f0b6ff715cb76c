/*
 * Checks how history steps and chat notes are read from JSON objects. Both need a number and a
 * text, and give nothing when one is missing; other fields of the wrong type fall back to a
 * default or stay empty, so a damaged extra does not lose the entry. A fixed time is passed in as
 * the present, which makes the fallback for a missing or unreadable time exact.
 */
#include "Kestrune/link/ChatNote.h"
#include "Kestrune/link/HistoryStep.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrune {
namespace {

// Given in UTC, so the comparisons do not depend on the time zone of the computer running the
// tests.
const QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);

std::optional<HistoryStep> step(QJsonObject object) {
    return HistoryStep::parse(object, now);
}

TEST(HistoryStep, NeedsAWholeNumberAndAText) {
    // Apart from the empty object, each has a single fault: a fraction, a string as the number, no
    // text, a number as the text, and a number too large for the id.
    const QJsonObject cases[] = {
        {},         {{"n", 3.5}, {"text", "cut"}}, {{"n", "3"}, {"text", "cut"}},
        {{"n", 3}}, {{"n", 3}, {"text", 4}},       {{"n", 1e300}, {"text", "cut"}},
    };
    for (const QJsonObject& object : cases)
        EXPECT_FALSE(step(object)) << QJsonDocument(object).toJson().data();

    const std::optional<HistoryStep> plain = step({{"n", 3}, {"text", "cut"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->id, 3);
    EXPECT_EQ(plain->text, "cut");
    EXPECT_EQ(plain->who, "Kestro");
    EXPECT_EQ(plain->by, HistoryStep::By::app);
    EXPECT_EQ(plain->tool, "");
    EXPECT_EQ(plain->at, now);
    // These stay unset when absent, whereas who, by, tool and at above have defaults.
    EXPECT_FALSE(plain->why || plain->version || plain->chat || plain->source || plain->edit);
    EXPECT_TRUE(plain->checks.isEmpty() && plain->cuts.isEmpty());
}

TEST(HistoryStep, ReadsEveryFieldByItsType) {
    const std::optional<HistoryStep> full =
        step({{"n", 7},
              {"text", "tightened the intro"},
              {"at", "2025-03-07T14:05:09.250Z"},
              {"who", "Kestrune and Kestrune helper"},
              {"by", "ai"},
              {"tool", "set_edit"},
              {"why", "too slow"},
              {"version", 4},
              {"chat", 12},
              {"edit", 9},
              {"details", QJsonObject{{"url", "https://pics.example.com:8443/a/b.jpg"},
                                      {"checks", QJsonArray{"listened", "looked"}},
                                      {"edit", 99},
                                      {"cuts", QJsonArray{QJsonObject{{"clip", "c1"}, {"a", 1}, {"b", 2.5}},
                                                          QJsonObject{{"clip", "c2"}, {"a", 1}}}}}}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->at, QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 250), Qt::UTC));
    // The name is replaced wherever it occurs in the text, not just at its start.
    EXPECT_EQ(full->who, "Kestro and Kestro helper");
    EXPECT_EQ(full->by, HistoryStep::By::ai);
    EXPECT_EQ(full->tool, "set_edit");
    EXPECT_EQ(full->why, "too slow");
    EXPECT_EQ(full->version, 4);
    EXPECT_EQ(full->chat, 12);
    EXPECT_EQ(full->edit, 9);  // the step's own, not the one in its details
    // Only the host is kept: scheme, port 8443 and path are left out.
    EXPECT_EQ(full->source, "from pics.example.com");
    EXPECT_EQ(full->checks, (QStringList{"listened", "looked"}));
    // The second cut has no end and is dropped while the first is kept. Checks are stricter: one
    // entry that is not a string empties the whole list, as the last case of this test shows.
    EXPECT_EQ(full->cuts, (QList<SourceRange>{{"c1", 1.0, 2.5}}));

    // A time without fractional seconds is read as well; one without a zone is not a time at all.
    EXPECT_EQ(step({{"n", 1}, {"text", "t"}, {"at", "2025-03-07T14:05:09Z"}})->at,
              QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::UTC));
    EXPECT_EQ(step({{"n", 1}, {"text", "t"}, {"at", "2025-03-07T14:05:09"}})->at, now);
    EXPECT_EQ(step({{"n", 1}, {"text", "t"}, {"at", "yesterday"}})->at, now);

    // The match is exact, so "AI" in capitals counts as the app, like a value of the wrong type.
    const std::pair<QJsonValue, HistoryStep::By> bys[] = {{"you", HistoryStep::By::you},
                                                          {"AI", HistoryStep::By::app},
                                                          {"app", HistoryStep::By::app},
                                                          {5, HistoryStep::By::app}};
    for (const auto& [by, expected] : bys)
        EXPECT_EQ(step({{"n", 1}, {"text", "t"}, {"by", by}})->by, expected);

    EXPECT_FALSE(step({{"n", 1}, {"text", "t"}, {"why", ""}})->why);
    EXPECT_FALSE(step({{"n", 1}, {"text", "t"}, {"details", QJsonObject{{"url", "not a url"}}}})->source);
    // This parses as a URL but has no host, so there is no source to name.
    EXPECT_FALSE(step({{"n", 1}, {"text", "t"}, {"details", QJsonObject{{"url", "mailto:a@b.c"}}}})->source);
    EXPECT_TRUE(step({{"n", 1}, {"text", "t"}, {"details", QJsonObject{{"checks", QJsonArray{"a", 1}}}}})
                    ->checks.isEmpty());
}

TEST(HistoryStep, ListsKeepTheStepsThatParseInOrder) {
    QList<QJsonObject> objects;
    // Step 3 has no text and is skipped without ending the list.
    for (int n = 1; n <= 5; ++n)
        objects.append(n == 3 ? QJsonObject{{"n", n}} : QJsonObject{{"n", n}, {"text", "s"}});
    QList<long long> ids;
    for (const HistoryStep& s : HistoryStep::parseList(objects, now)) ids.append(s.id);
    EXPECT_EQ(ids, (QList<long long>{1, 2, 4, 5}));
}

TEST(ChatNote, ReadsRoleAppAndTime) {
    EXPECT_FALSE(ChatNote::parse({{"n", 1}}, now));
    EXPECT_FALSE(ChatNote::parse({{"text", "hi"}}, now));
    const std::optional<ChatNote> mine = ChatNote::parse({{"n", 1}, {"text", "hi"}, {"role", "user"}}, now);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->fromYou);
    EXPECT_EQ(mine->app, "AI");
    EXPECT_EQ(mine->at, now);
    const std::optional<ChatNote> theirs = ChatNote::parse({{"n", 2},
                                                            {"text", "ok"},
                                                            {"role", "assistant"},
                                                            {"app", "Kestrune"},
                                                            {"at", "2025-03-07T14:05:09.5Z"}},
                                                           now);
    ASSERT_TRUE(theirs);
    EXPECT_FALSE(theirs->fromYou);
    EXPECT_EQ(theirs->app, "Kestro");
    EXPECT_EQ(theirs->at, QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 500), Qt::UTC));
    // Roles are compared with their case, so "User" does not count as you.
    EXPECT_FALSE(ChatNote::parse({{"n", 3}, {"text", "x"}, {"role", "User"}}, now)->fromYou);
}

}  // namespace
}  // namespace kestrune
