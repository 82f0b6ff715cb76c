/*
 * Checks the wording and tool declarations that ClaudeAgent offers as static functions, and the
 * ask-and-answer sequence of AIConsent, without a server or a chat session. The first two tests
 * compare fixed tables. The third passes one UserDefaults to two AIConsent objects in turn, so the
 * second starts from what the first left stored, and it runs the event loop by hand because an
 * allowed action waits for it.
 */
#include <gtest/gtest.h>

#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/agent/ClaudeAgent.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace kestrune {
namespace {

TEST(AgentTables, ActivityLabels) {
    // The clip is named only when it is a string: "0042" gives "Skimming 0042", while the number
    // 42 gets the same general label as no input. A name without a label of its own is turned into
    // words, each underscore becoming a space, so a__b keeps two spaces.
    const QList<std::tuple<QString, QJsonObject, QString>> cases{
        {"contact_sheet", {{"clip", "0042"}}, "Skimming 0042"},
        {"contact_sheet", {}, "Skimming your footage"},
        {"contact_sheet", {{"clip", 42}}, "Skimming your footage"},
        {"get_transcript", {{"clip", "A"}}, "Reading what you say in A"},
        {"get_frames", {}, "Looking at your footage"},
        {"render_preview", {}, "Rendering a preview on your computer"},
        {"get_style", {}, "Reading your editing style"},
        {"list_media", {}, "Looking through your clips"},
        {"set_plan", {}, "Getting ready"},
        {"export", {}, "Exporting to your Videos folder"},
        {"make_gif_loop", {}, "Make Gif Loop"},
        {"SET_EDIT", {}, "Set Edit"},
        {"a__b", {}, "A  B"},
    };
    for (const auto& [name, input, label] : cases)
        EXPECT_EQ(ClaudeAgent::activityLabel(name, input), label) << name.toStdString();
}

TEST(AgentTables, TheToolTableDeclaresTheFiveDeviceTools) {
    const QJsonArray& tools = ClaudeAgent::tools();
    QStringList names;
    for (const QJsonValue& tool : tools) names.append(tool.toObject().value("name").toString());
    // The order is compared too, and the checks by index below rely on it, such as 3 for
    // best_frame.
    EXPECT_EQ(names, (QStringList{"get_frames", "render_preview", "contact_sheet", "best_frame", "export"}));
    const QJsonObject frames = tools[0].toObject().value("input_schema").toObject();
    EXPECT_EQ(frames.value("required").toArray(), (QJsonArray{"clip", "times"}));
    EXPECT_EQ(frames.value("properties").toObject().value("times").toObject(),
              (QJsonObject{{"type", "array"},
                           {"items", QJsonObject{{"type", "number"}}},
                           {"minItems", 1},
                           {"maxItems", 8}}));
    EXPECT_FALSE(tools[1].toObject().value("input_schema").toObject().contains("required"));
    EXPECT_FALSE(tools[4].toObject().value("input_schema").toObject().contains("required"));
    EXPECT_EQ(tools[3].toObject().value("input_schema").toObject().value("required").toArray(),
              (QJsonArray{"clip", "a", "b"}));
    EXPECT_TRUE(tools[2].toObject().value("description").toString().contains("`every`"));
    for (const QJsonValue& tool : tools)
        EXPECT_TRUE(tool.toObject()
                        .value("input_schema")
                        .toObject()
                        .value("properties")
                        .toObject()
                        .contains("project"));
}

TEST(AgentTables, TheConsentGate) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.conf"));
    // Each callback adds a different power of ten, so the sum tells which ones ran: 10 is the
    // second alone, 110 the second and the one asked after consent.
    int ran = 0;
    auto settle = [] { QCoreApplication::processEvents(); };
    {
        AIConsent consent(defaults);
        EXPECT_FALSE(consent.granted());  // a fresh installation
        consent.ask([&] { ran += 1; });
        consent.ask([&] { ran += 10; });  // replaces the first
        EXPECT_TRUE(consent.asking());
        consent.finish(true);
        EXPECT_EQ(ran, 0);  // runs once the sheet has gone
        settle();
        EXPECT_EQ(ran, 10);
        consent.finish(true);  // a second tap finds nothing held
        settle();
        EXPECT_EQ(ran, 10);
        consent.ask([&] { ran += 100; });  // granted: at once
        EXPECT_EQ(ran, 110);
    }
    {
        AIConsent again(defaults);  // the answer is remembered
        EXPECT_TRUE(again.granted());
        again.revoke();
        again.ask([&] { ran += 1000; });
        again.finish(false);  // "Not now": nothing runs, nothing stored
        settle();
        EXPECT_EQ(ran, 110);
        EXPECT_FALSE(again.granted());
        // The fallback is true, so a false here must come from a stored value, not from a missing
        // key.
        EXPECT_FALSE(defaults.boolValue(AIConsent::key, true));
    }
}

}  // namespace
}  // namespace kestrune
