// Developer launches: the benchmark arguments fill the window with the developer mode (no sign-in, no home
// screen) and run their benchmark on the open video, or its catch-up render, whose lines and end the window
// shows.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/shell/DeveloperLaunch.h"
#include "Kestrune/storage/ProjectStore.h"
#include "tests/support/app/ProjectFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

using namespace kestrune;

namespace {

struct DeveloperLaunchScreen : AppFixture {
    /// A video of one analysed 2 s clip, with an edit of its first second when asked; it is the open one.
    QString video(bool withEdit) {
        const QString name = QStringLiteral("p2001");
        kestrune::testing::ProjectFixture::Content content;
        content.title = QStringLiteral("Bench clip");
        content.clips = 1;
        content.photo = false;
        content.versions = 0;
        EXPECT_TRUE(kestrune::testing::ProjectFixture::make(name, content));
        ProjectStore store(name);
        EXPECT_EQ(store.clips().size(), 1u);
        if (withEdit && !store.clips().empty()) {
            nlohmann::json edit = {{"format", {{"fps", 25}, {"width", 180}, {"height", 320}}},
                                   {"pieces", nlohmann::json::array({{{"clip", store.clips().front().id.toStdString()},
                                                                      {"in", 0},
                                                                      {"out", 1}}})}};
            store.writeEdit(edit);
        }
        defaults->setValue("currentProject", name);
        return name;
    }
    QStringList lines() const { return app->developer() ? app->developer()->lines() : QStringList{}; }
    QString text(const QString& name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    /// The texts of the line items under `item`, in order.
    static QStringList shownLines(QQuickItem* item) {
        QStringList texts;
        if (!item) return texts;
        QList<QQuickItem*> children = item->childItems();
        std::sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        for (QQuickItem* child : children) {
            if (child->objectName() == "developerModeLine" && child->isVisible())
                texts << child->property("text").toString();
            texts << shownLines(child);
        }
        return texts;
    }
    QString reportFile() const {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               "/kestrune/Documents/render-report.json";
    }
    QJsonObject report() const {
        QFile file(reportFile());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    /// The window shows the developer mode and nothing of the signed-in app.
    void expectDeveloperMode(const QString& title) {
        ASSERT_EQ(route(), "developer");
        ASSERT_EVENTUALLY(find("developerMode") && find("developerMode")->isVisible());
        EXPECT_EQ(text("developerModeTitle"), title);
        EXPECT_EQ(text("developerModeProject"), "Bench clip");
        EXPECT_EQ(findObject("signInView"), nullptr);
        EXPECT_EQ(findObject("homeView"), nullptr);
    }
};

TEST_F(DeveloperLaunchScreen, TheRenderTestShowsItsLinesAndItsResult) {
    video(true);
    start({"-renderTest", "-renderTo", "0.5"});  // nobody is signed in: the developer mode needs no one
    expectDeveloperMode("Render test");
    EXPECT_EQ(text("developerModeStatus"), "Running…");
    ASSERT_TRUE(waitUntil([&] { return app->developer()->finished(); }, std::chrono::seconds(60)));
    ASSERT_EVENTUALLY(text("developerModeStatus") == "Finished · report in " + reportFile());
    const QStringList shown = lines();
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_EQ(shown[0], "[bench] start, render to 0.5 s");
    EXPECT_TRUE(shown[1].startsWith("[bench] 1080p done: {")) << shown[1].toStdString();
    EXPECT_TRUE(text("developerModeProgress").isEmpty());  // progress lines give way to the result
    // The window shows them, and the report is written as the benchmark writes it.
    ASSERT_EVENTUALLY(shownLines(find("developerModeLines")) == shown);
    EXPECT_TRUE(report().contains("wallSeconds"));
    EXPECT_FALSE(report().contains("error"));
    EXPECT_EQ(route(), "developer");  // it stays when the benchmark is done
}

TEST_F(DeveloperLaunchScreen, ARenderTestWithoutAnEditShowsItsError) {
    signedInBefore();  // a signed-in user gets the developer mode all the same
    video(false);
    start({"-renderTest"});
    expectDeveloperMode("Render test");
    ASSERT_TRUE(waitUntil([&] { return app->developer()->finished(); }, std::chrono::seconds(60)));
    const QStringList shown = lines();
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_EQ(shown[0], "[bench] start, render to end");
    EXPECT_TRUE(shown[1].startsWith("[bench] error ")) << shown[1].toStdString();
    EXPECT_TRUE(report().contains("error"));
}

TEST_F(DeveloperLaunchScreen, TheGraphicsBenchmarkWinsOverTheRenderTest) {
    video(true);
    start({"-renderTest", "-graphicsBench"});
    expectDeveloperMode("Graphics benchmark");
    // Three renders with a pause after each; the render test never runs.
    ASSERT_TRUE(waitUntil([&] { return app->developer()->finished(); }, std::chrono::seconds(90)));
    const QStringList shown = lines();
    ASSERT_EQ(shown.size(), 4) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith("[gbench] run 1 (first render): ")) << shown[0].toStdString();
    EXPECT_TRUE(shown[2].startsWith("[gbench] run 3 (one title changed): ")) << shown[2].toStdString();
    EXPECT_EQ(shown[3], "[gbench] finished");
    EXPECT_EQ(text("developerModeStatus"), "Finished");
    EXPECT_FALSE(QFile::exists(reportFile()));
}

TEST_F(DeveloperLaunchScreen, MotionBenchOnlyShowsTheDeveloperModeWithTheCatchUpRender) {
    // With an edit: the latest edit's render of the queue, and its lines.
    video(true);
    start({"-motionBench"});
    expectDeveloperMode("Catch-up render");
    ASSERT_TRUE(waitUntil([&] { return app->developer()->finished(); }, std::chrono::seconds(60)));
    const QStringList shown = lines();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.first().startsWith("[latest] requested")) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown.last().startsWith("[latest] done in ")) << shown.join('\n').toStdString();
    EXPECT_EQ(text("developerModeStatus"), "Finished");
    engine.reset();
    app.reset();

    // Without one: nothing runs.
    QFile::remove(ProjectStore(QStringLiteral("p2001")).editFilePath());
    start({"-motionBench"});
    expectDeveloperMode("Catch-up render");
    ASSERT_TRUE(waitUntil([&] { return app->developer()->finished(); }, std::chrono::seconds(10)));
    EXPECT_EQ(lines(), QStringList{"[dev] the video has no edit to render"});
}

TEST_F(DeveloperLaunchScreen, KeepAliveSpikeOpensItsTestThenRunsTheBenchmarkAfterItsWait) {
    video(true);
    defaults->setValue("relayURL", http.baseUrl());
    const auto started = std::chrono::steady_clock::now();
    start({"-keepAliveSpike", "nopip", "-renderTest", "-renderTo", "0.5"});
    expectDeveloperMode("Render test");
    // Said first; on a slow machine the benchmark may have started too by the time the window is there.
    ASSERT_FALSE(lines().isEmpty());
    EXPECT_EQ(lines().first(), DeveloperLaunch::keepAliveOpened());
    ASSERT_NE(app->developer()->keepAlive(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return lines().size() > 1; }, std::chrono::seconds(30)));
    // The wait runs on a coarse timer, which may fire up to 5 % early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, DeveloperLaunch::keepAliveWait * 0.9);
    EXPECT_EQ(lines()[1], "[bench] start, render to 0.5 s");
    ASSERT_TRUE(waitUntil([&] { return app->developer()->finished(); }, std::chrono::seconds(60)));
}

TEST(DeveloperLaunchArguments, EveryDeveloperFlagRoutesAndTheFirstNamedBenchmarkRuns) {
    using B = DeveloperLaunch::Benchmark;
    const std::pair<QStringList, std::optional<B>> cases[] = {
        {{}, std::nullopt},
        {{"-dev"}, std::nullopt},
        {{"-motionbench"}, std::nullopt},  // whole arguments, case-sensitive
        {{"-motionBench"}, B::latestEdit},
        {{"-keepAliveSpike"}, B::latestEdit},
        {{"-keepAliveSpike", "-renderTest"}, B::renderTest},
        {{"-renderTest", "-zfSpike"}, B::zfSpike},
        {{"-motionBench", "-zfSpike", "-graphicsBench"}, B::graphicsBench},
    };
    for (const auto& [arguments, runs] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const LaunchArgs args(QStringList{"kestrune"} + arguments);
        EXPECT_EQ(DeveloperLaunch::requested(args), runs);
        EXPECT_EQ(DeveloperLaunch::isDeveloperLaunch(args), runs.has_value());
    }
}

}  // namespace
