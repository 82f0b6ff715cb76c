/*
 * Checks that a frame pump gives the same graphics pictures whether its own view takes them or
 * capture worker processes help. Each test first builds a pump with zero processes and keeps its
 * 20 pictures as the reference. It then builds pumps with a worker program and compares frame by
 * frame. The workers are real, broken, or in need of a font that the pump must fetch for them.
 * Every pump gets a cache folder of its own, so no pump can pass by reading back what another one
 * stored.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <thread>

#include "CaptureTestSupport.h"
#include "Kestrune/graphics/ZFFramePump.h"

using namespace kestrune;
using namespace kestrune::test;
namespace fs = std::filesystem;

namespace {

constexpr int W = 120, H = 200;

// A box that moves a pixel and a half each sample, over a half-transparent band: every sample is its own
// picture.
const char* page = R"HTML(<html><head><style>
  #box { position:absolute; left:0; top:20px; width:30px; height:40px; background:#fc0;
         animation: move 2s linear both; }
  @keyframes move { from { transform: none; } to { transform: translateX(30px); } }
  #band { position:absolute; left:0; top:120px; width:120px; height:30px; background:rgba(0,64,255,0.5); }
</style></head><body><div id="box"></div><div id="band"></div></body></html>)HTML";

struct Folder {
    // The random number in the name keeps test programs that run at the same time out of each
    // other's folders.
    fs::path path = fs::temp_directory_path() / ("capture-process-test-" + std::to_string(std::random_device{}()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        // The error_code overload reports failure without throwing, which matters in a destructor:
        // an exception leaving it would end the test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Two seconds at 10 frames a second make 20 frames, the count that pictures() asks for at i /
// 10.0. Change the length or the rate here and that loop must change with them.
EditDocument graphicsDoc(const char* html) {
    EditDocument doc;
    doc.format = {W, H, 10};
    doc.length = 2.0;
    doc.graphics = EditDocument::GraphicsPage{html};
    return doc;
}

std::unique_ptr<ZFFramePump> makePump(const fs::path& cache, const QString& program, int processes,
                                      const char* html = page, ZFFramePump::FontSource fonts = {}) {
    ZFFramePump::Setup setup;
    setup.fonts = std::move(fonts);
    setup.cacheRoot = cache;
    setup.views = 1;
    setup.workerProgram = program;
    setup.processes = processes;
    setup.processViews = 1;
    std::unique_ptr<ZFFramePump> out;
    // "unset" means that make() has not answered yet, because an empty string is its answer for
    // success. On a timeout the text stays "unset", so the check below fails too.
    QString error = "unset";
    ZFFramePump::make(graphicsDoc(html), {}, setup,
                      [&](std::unique_ptr<ZFFramePump> p, QString e) { out = std::move(p), error = e; });
    EXPECT_TRUE(waitUntil([&] { return error != "unset"; }, 90000));
    EXPECT_EQ(error, "");
    return out;
}

// Every output frame's graphics picture, asked for in order on a thread of its own (as a render does).
std::vector<std::vector<std::uint8_t>> pictures(ZFFramePump& pump) {
    auto overlay = pump.overlay();
    std::vector<std::vector<std::uint8_t>> out;
    std::string failure;
    bool finished = false;
    std::thread thread([&] {
        try {
            for (int i = 0; i < 20; ++i) {
                const auto picture = overlay(i / 10.0);
                // A missing picture is kept as an empty entry, so the index in the result stays
                // the frame number.
                out.push_back(picture ? picture->rgba : std::vector<std::uint8_t>());
            }
        } catch (const std::exception& e) {
            // An exception that left the thread's function would end the whole program, so its
            // text is carried out and checked after the join.
            failure = e.what();
        }
        // Reached after a failure too, so the wait ends early. The list is then shorter than 20,
        // which the callers' size checks report.
        finished = true;
    });
    waitUntil([&] { return finished; }, 120000);
    thread.join();
    EXPECT_EQ(failure, "");
    return out;
}

// Running capture worker processes that this process started.
int workerChildren() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        // Entries of /proc that are no process have no such line to read, and a process can end
        // between the listing and the read. Both are skipped.
        if (!std::getline(stat, text)) continue;
        // pid (comm) state ppid ...: the name may hold spaces, so read after its closing bracket.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        // Linux keeps 15 characters of a process name, so the worker's name is compared in its cut
        // form. State Z is a process that has ended but is not yet reaped, which no longer counts
        // as running.
        if (ppid == ::getpid() && state != "Z" && text.substr(open + 1, close - open - 1) == "kestrune-captur") ++n;
    }
    return n;
}

}  // namespace

TEST(CaptureProcesses, PicturesTakenByWorkerProcessesEqualTheViewsOwn) {
    Folder folder;
    auto alone = makePump(folder.path / "alone", {}, 0);
    ASSERT_TRUE(alone);
    const auto expected = pictures(*alone);
    ASSERT_EQ(expected.size(), 20u);
    // Neighbouring frames must differ, or a picture delivered for the wrong sample could pass the
    // comparison below.
    for (std::size_t i = 1; i < expected.size(); ++i) EXPECT_NE(expected[i], expected[i - 1]) << i;

    auto pump = makePump(folder.path / "processes", KESTRUNE_CAPTURE_WORKER, 2);
    ASSERT_TRUE(pump);
    // Without this wait the pump's own view could take all the captures before a worker is up, and
    // byProcesses would stay 0.
    ASSERT_TRUE(waitUntil([&] { return pump->readyProcesses() == 2; }, 90000));
    const auto got = pictures(*pump);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "frame " << i;
    const auto stats = pump->stats();
    // How the frames are shared out depends on timing, so the test asks for at least one from a
    // worker, while the total must be exactly 20.
    EXPECT_GT(stats.byProcesses, 0);
    EXPECT_EQ(stats.captured, 20);
    EXPECT_EQ(stats.fromCache, 0);
    // The workers end with their pump.
    EXPECT_EQ(workerChildren(), 2);
    pump.reset();
    EXPECT_TRUE(waitUntil([] { return workerChildren() == 0; }, 10000));
}

TEST(CaptureProcesses, WorkerProcessesThatFailLeaveTheirCapturesToTheViews) {
    Folder folder;
    auto alone = makePump(folder.path / "alone", {}, 0);
    ASSERT_TRUE(alone);
    const auto expected = pictures(*alone);
    // A worker that says it is ready and ends while it holds its first capture.
    const fs::path dying = folder.path / "dying-worker";
    {
        // The block closes the file at its end, so the script is fully written before a pump
        // starts it.
        QFile script(QString::fromStdString(dying.string()));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nread setup\necho 'kv:{\"ready\":true}'\nread first\nexit 3\n");
    }
    // Adds the execute permission, without which the script could not be started as a program.
    fs::permissions(dying, fs::perms::owner_all);
    struct Case {
        const char* name;
        QString program;
    };
    for (const Case& c : {Case{"not a capture worker", "/bin/true"},
                          Case{"missing", QString::fromStdString((folder.path / "missing").string())},
                          Case{"ends while it captures", QString::fromStdString(dying.string())}}) {
        SCOPED_TRACE(c.name);
        auto pump = makePump(folder.path / c.name, c.program, 1);
        ASSERT_TRUE(pump);
        // The condition never holds, so this is a plain pause of 300 ms. It gives the program time
        // to fail, or to say it is ready, before the captures begin.
        waitUntil([] { return false; }, 300);
        const auto got = pictures(*pump);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "frame " << i;
        // Equal pictures alone would not show who took them. Zero here means that the pump's view
        // took over every frame.
        EXPECT_EQ(pump->stats().byProcesses, 0);
        EXPECT_EQ(pump->readyProcesses(), 0);
    }
}


TEST(CaptureProcesses, FontsTheProgramLacksAreFetchedForTheWorkersByThePump) {
    // Text in a face the program lacks, fetched by the pump's font source: the workers draw it in that face.
    const char* html = R"HTML(<html><head><style>
      @font-face { font-family: Fetched; src: url("kv://font/Fetched.ttf"); }
      #t { position:absolute; left:4px; top:20px; font: 40px Fetched; color:#fff; animation: move 2s linear both; }
      @keyframes move { from { transform: none; } to { transform: translateX(60px); } }
    </style></head><body><div id="t">Ag</div></body></html>)HTML";
    const fs::path face = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    if (!fs::exists(face)) GTEST_SKIP() << "no DejaVu Serif here";
    int asked = 0;
    const auto fonts = [&](const QString& name, std::function<void(std::optional<fs::path>)> done) {
        ++asked;
        // Answers within the call itself. A name other than Fetched.ttf gets nullopt, which stands
        // for no such font.
        done(name == "Fetched.ttf" ? std::optional<fs::path>(face) : std::nullopt);
    };
    Folder folder;
    auto alone = makePump(folder.path / "alone", {}, 0, html, fonts);
    ASSERT_TRUE(alone);
    const auto expected = pictures(*alone);
    // The counter runs on through the later pumps, so its value is kept here and subtracted at the
    // end.
    const int askedAlone = asked;
    ASSERT_GT(askedAlone, 0);
    // Not the program's own face.
    auto unfetched = makePump(folder.path / "unfetched", {}, 0, html);
    ASSERT_TRUE(unfetched);
    // Without a font source the text must look different. Otherwise the comparisons below would
    // hold even if the workers never got the font.
    EXPECT_FALSE(pictures(*unfetched) == expected);

    auto pump = makePump(folder.path / "processes", KESTRUNE_CAPTURE_WORKER, 2, html, fonts);
    ASSERT_TRUE(pump);
    ASSERT_TRUE(waitUntil([&] { return pump->readyProcesses() == 2; }, 90000));
    const auto got = pictures(*pump);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "frame " << i;
    EXPECT_GT(pump->stats().byProcesses, 0);
    EXPECT_GE(asked - askedAlone, 3);  // the pump's view and each worker's
}
