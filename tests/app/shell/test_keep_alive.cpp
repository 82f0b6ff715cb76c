// The keep-alive test: its summary of a log, its launch arguments and its health address by tables; and on
// the real window, opened from the developer screen's bar, a run in the control mode whose beats probe
// the processor, the image engine, the text reader and the stand-in relay, logged line by line; and the
// launch argument that opens it over the developer mode and starts it by itself.
#include "Kestrune/developer/KeepAliveSpike.h"
#include "Kestrune/shell/DeveloperLaunch.h"
#include "tests/app/shell/AppFixture.h"
#include "server/RelayRoutes.h"
#include "tests/support/app/ProjectFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

using namespace kestrune;

namespace {

QStringList summaryOf(const QStringList& lines) { return KeepAliveSpike::summaryOf(lines.join('\n').toUtf8() + '\n'); }

TEST(KeepAliveSummary, TheLogIsReadBackIntoSevenLines) {
    // An empty or missing log.
    EXPECT_EQ(KeepAliveSpike::summaryOf({}),
              (QStringList{"0 beats over 0 s; 0 while in background", "background PiP: ", "background GPU: ",
                           "background Vision: ", "background net: ", "suspended: no suspension gaps", "events: "}));

    // Beats in and out of the background, a line that is no object, a beat without its net key.
    const QStringList log = {
        R"({"event":"start","mix":true,"mode":"nopip","t":0})",
        R"({"cpuMs":2.1,"gpu":"ok","n":1,"net":"200","pip":false,"state":"active","t":1,"vision":"noframe","x":true})",
        R"({"cpuMs":2.1,"gpu":"ok","n":2,"net":"200","pip":false,"state":"background","t":4,"vision":"ok","x":true})",
        "not json",
        "[1,2]",
        R"({"cpuMs":2.1,"gpu":"err:5","n":3,"pip":false,"state":"background","t":6.5,"vision":"ok","x":true})",
        R"({"cpuMs":2.1,"gpu":"ok","n":4,"net":"err:99","pip":true,"state":"background","t":7.5,"vision":"empty","x":true})",
        R"({"event":"stop","t":8})",
    };
    EXPECT_EQ(summaryOf(log), (QStringList{
                                  "4 beats over 6 s; 3 while in background",  // 6.5 s printed whole
                                  "background PiP: 0\u00d72 1\u00d71",
                                  "background GPU: err:5\u00d71 ok\u00d72",  // sorted as text
                                  "background Vision: empty\u00d71 ok\u00d72",
                                  "background net: -\u00d71 200\u00d71 err:99\u00d71",
                                  "suspended: 3s gap at 1s",  // 3.0 s is a gap; 2.5 s is not
                                  "events: start, stop",
                              }));

    // Past six gaps only the first six are named; beats without a time count nothing.
    QStringList gaps;
    for (int i = 0; i < 9; ++i)
        gaps << QStringLiteral(R"({"n":%1,"state":"active","t":%2})").arg(i + 1).arg(i * 10);
    gaps << R"({"n":10,"state":"active","t":"late"})";
    const QStringList summary = summaryOf(gaps);
    EXPECT_EQ(summary[0], "10 beats over 0 s; 0 while in background");  // the last beat's time is not a number
    EXPECT_EQ(summary[5], "suspended: 10s gap at 0s, 10s gap at 10s, 10s gap at 20s, 10s gap at 30s, 10s gap at "
                          "40s, 10s gap at 50s");
}

TEST(KeepAliveSummary, LaunchArgumentsAndHealthAddresses) {
    struct Case {
        QStringList arguments;
        const char* mode;
        bool mix;
    } cases[] = {
        {{"kestrune", "-keepAliveSpike"}, "pip", true},
        {{"kestrune", "-keepAliveSpike", "nopip"}, "nopip", true},
        {{"kestrune", "-keepAliveSpike", "nopip", "solo"}, "nopip", false},
        {{"kestrune", "-keepAliveSpike", "pip", "loud"}, "pip", true},
        {{"kestrune", "-keepAliveSpike", "solo"}, "pip", true},  // the element after the flag is only a mode
        {{"kestrune", "-keepAliveSpike", "-renderTest", "solo"}, "pip", false},
        {{"kestrune", "-renderTest"}, "pip", true},
    };
    for (const Case& c : cases) {
        KeepAliveSpike spike({});
        spike.applyArguments(c.arguments);
        EXPECT_EQ(spike.mode(), c.mode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(spike.mixWithOthers(), c.mix) << c.arguments.join(' ').toStdString();
    }

    const std::pair<const char*, const char*> urls[] = {
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787/health"},
        {"https://relay.example/api/", "https://relay.example/api/health"},
        {"https://relay.example/api?x=1", "https://relay.example/api/health"},
        {"", ""},
        {"not a url", ""},
        {"file:///etc/passwd", ""},
    };
    for (const auto& [base, url] : urls) EXPECT_EQ(KeepAliveSpike::healthURL(base).toString(), url) << base;
    EXPECT_EQ(KeepAliveSpike::netResult(404, 203), "404");
    EXPECT_EQ(KeepAliveSpike::netResult(0, 5), "err:5");
}

QList<QJsonObject> logLines(const QString& path) {
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
    return lines;
}

struct KeepAliveScreen : AppFixture {
    RelayRoutes relay{http};
    void SetUp() override {
        AppFixture::SetUp();
        defaults->setValue("relayURL", http.baseUrl());
    }
    QString text(const QString& name) const { return find(name)->property("text").toString(); }
    bool shown(const QString& name) const {
        QObject* sheet = findObject(name);
        return sheet && sheet->property("visible").toBool() && sheet->property("opened").toBool();
    }
    KeepAliveSpike* spike() const {
        QObject* sheet = findObject("keepAliveSheet");
        return sheet ? qobject_cast<KeepAliveSpike*>(sheet->property("spike").value<QObject*>()) : nullptr;
    }
    QString logPath() const {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               "/kestrune/Documents/keepalive.jsonl";
    }
};

TEST_F(KeepAliveScreen, ARunInTheControlModeLogsItsBeatsAndStops) {
    signedInBefore();
    const QString video = makeProject("Lisbon");
    start({"-project", video, "-dev"});
    ASSERT_EVENTUALLY(shown("developerSheet"));
    click("developerKeepAlive");
    ASSERT_EVENTUALLY(shown("keepAliveSheet"));
    ASSERT_NE(spike(), nullptr);
    EXPECT_FALSE(spike()->running());  // nothing starts by itself from the bar
    EXPECT_TRUE(find("keepAliveMode-pip")->property("checked").toBool());
    click("keepAliveMode-nopip");
    click("keepAliveMix");
    EXPECT_EQ(spike()->mode(), "nopip");
    EXPECT_FALSE(spike()->mixWithOthers());

    click("keepAliveStart");
    ASSERT_EVENTUALLY(find("keepAliveStop")->isVisible());
    EXPECT_FALSE(find("keepAliveStart")->isVisible());  // the choices hide while it runs
    EXPECT_FALSE(find("keepAliveMix")->isVisible());
    EXPECT_FALSE(find("keepAliveError")->isVisible());  // the control mode needs no Picture in Picture
    // The first beat comes before any frame; the second reads the frame's words.
    ASSERT_TRUE(waitUntil([&] { return spike()->beats() >= 2 && text("keepAliveLast").startsWith("#2 "); },
                          std::chrono::seconds(60)));
    EXPECT_EQ(text("keepAliveLast").section(' ', 2), "pip=false gpu=ok vision=ok net=200");
    EXPECT_FALSE(spike()->frame().isNull());

    // Back in front, the summary reads the log.
    spike()->summarize();
    ASSERT_EVENTUALLY(findObject("keepAliveSummaryLine") != nullptr);
    EXPECT_TRUE(spike()->summary().first().startsWith(QString::number(spike()->beats()).append(" beats over ")));

    click("keepAliveStop");
    ASSERT_EVENTUALLY(find("keepAliveStart")->isVisible());
    EXPECT_FALSE(find("keepAliveLast")->isVisible());
    const QList<QJsonObject> lines = logLines(logPath());
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.first(), (QJsonObject{{"event", "start"}, {"mode", "nopip"}, {"mix", false},
                                          {"t", lines.first()["t"]}}));
    EXPECT_EQ(lines[1]["n"].toInt(), 1);
    EXPECT_EQ(lines[1]["vision"], "noframe");
    EXPECT_EQ(lines[2]["net"], "200");
    EXPECT_EQ(lines[2]["x"], true);
    EXPECT_EQ(lines.last()["event"], "stop");
    EXPECT_LE(lines[1]["t"].toDouble(), lines[2]["t"].toDouble());

    // Another run on the same model begins a new log; its beats count on.
    const qint64 before = spike()->beats();
    click("keepAliveMode-pip");
    click("keepAliveStart");
    ASSERT_EVENTUALLY(text("keepAliveError") == KeepAliveSpike::pipMissing);
    ASSERT_TRUE(waitUntil([&] { return spike()->beats() > before; }, std::chrono::seconds(30)));
    EXPECT_EQ(logLines(logPath()).first()["mode"], "pip");  // the log began again
    click("keepAliveClose");
    ASSERT_EVENTUALLY(!shown("keepAliveSheet"));
}

TEST_F(KeepAliveScreen, TheLaunchArgumentOpensTheTestRunningThenTheBenchmark) {
    kestrune::testing::ProjectFixture::Content content;
    content.title = QStringLiteral("Bench clip");
    content.clips = 1;
    content.photo = false;
    content.versions = 0;
    ASSERT_TRUE(kestrune::testing::ProjectFixture::make("p2001", content));
    defaults->setValue("currentProject", "p2001");
    start({"-keepAliveSpike", "nopip", "solo", "-motionBench"});
    ASSERT_EQ(route(), "developer");
    ASSERT_EVENTUALLY(shown("keepAliveSheet"));
    ASSERT_NE(spike(), nullptr);
    EXPECT_TRUE(spike()->running());
    EXPECT_EQ(spike()->mode(), "nopip");
    EXPECT_FALSE(spike()->mixWithOthers());
    ASSERT_TRUE(waitUntil([&] { return app->developer()->finished(); }, std::chrono::seconds(30)));
    EXPECT_EQ(app->developer()->lines(),
              (QStringList{DeveloperLaunch::keepAliveOpened(), "[dev] the video has no edit to render"}));
    ASSERT_TRUE(waitUntil([&] { return spike()->beats() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(logLines(logPath()).first()["mode"], "nopip");
}

}  // namespace
