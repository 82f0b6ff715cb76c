// Real renders of a generated project: a render killed mid-way and a full disk lose nothing.
#include <signal.h>

#include <QProcess>
#include <QThread>

#include "ExportFixture.h"
#include "tests/support/core/FileSizeLimit.h"
#include "tests/support/core/MediaFixtures.h"

using namespace kestrune;
using kestrune::testing::ExportTest;

namespace {

class RealRenderTest : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        auto calls = this->calls;
        queue->setChunkedRun([calls](const Exporter::ChunkedJob& job) {
            {
                std::lock_guard<std::mutex> g(calls->lock);
                calls->jobs.push_back(job);
            }
            return Exporter::renderChunks(job);
        });
    }
    static void TearDownTestSuite() { media.reset(); }

    /// A project with one 2 s clip, rendered at its own 320 x 180.
    std::unique_ptr<ProjectStore> makeClipProject() {
        if (!media) media = std::make_unique<kestrune::testing::MediaFixtures>();
        const QString dir = root + "/p1/media";
        QDir().mkpath(dir);
        EXPECT_TRUE(QFile::copy(QString::fromStdString(media->twoSecondClip().string()), dir + "/clip.mp4"));
        auto store = makeProject();
        clip = store->clips().at(0).id;
        writeEdit(*store, 2);
        return store;
    }
    /// An edit of `pieces` 1-second pieces of the clip (no texts: the text raster's font library keeps
    /// caches for the life of the process), `fps` frames a second.
    void writeEdit(ProjectStore& store, int pieces, int fps = 30) {
        QByteArray edit =
            R"({"format":{"fps":)" + QByteArray::number(fps) + R"(,"height":180,"width":320},"pieces":[)";
        for (int i = 0; i < pieces; ++i) {
            if (i) edit += ',';
            // Every piece starts elsewhere, so that no two chunks are alike.
            edit += R"({"clip":")" + clip.toUtf8() + R"(","in":)" + QByteArray::number(i * 0.02) +
                    R"(,"out":)" + QByteArray::number(i * 0.02 + 1) + "}";
        }
        edit += "]}";
        writeEditFile(store, edit);
    }

    static inline std::unique_ptr<kestrune::testing::MediaFixtures> media;
    QString clip;
};

}  // namespace

TEST_F(RealRenderTest, ARenderKilledMidWayLosesNothingAndTheNextStartRendersOnce) {
    auto store = makeClipProject();
    open(*store);
    renderNow(*store);
    ASSERT_FALSE(queue->error()) << queue->error()->toStdString();
    ASSERT_EQ(queue->versions().size(), 1u);
    const QString firstMovie = queue->versions()[0].file;
    const QByteArray firstBytes = readFile(renders(*store) + "/" + firstMovie);
    ASSERT_GT(firstBytes.size(), 1000);

    writeEdit(*store, 16);
    const QByteArray edit = readFile(store->editFilePath());
    const QByteArray list = readFile(renders(*store) + "/versions.json");
    const QByteArray key = readFile(renders(*store) + "/latest-edit.json");

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(KESTRUNE_RENDER_CHILD, {root, "p1"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!said.contains("[latest] rendering") && std::chrono::steady_clock::now() < deadline) {
        child.waitForReadyRead(100);
        said += child.readAllStandardError();
    }
    ASSERT_TRUE(said.contains("[latest] rendering")) << said.toStdString();
    // Let it get into the chunks, then end it without warning.
    while (QDir(renders(*store) + "/chunks").entryList({"*.part*"}, QDir::Files).isEmpty() &&
           std::chrono::steady_clock::now() < deadline)
        if (child.waitForFinished(2)) break;
    ASSERT_EQ(child.state(), QProcess::Running) << "the render ended before it could be killed";
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();

    EXPECT_EQ(readFile(renders(*store) + "/versions.json"), list);
    EXPECT_EQ(readFile(renders(*store) + "/latest-edit.json"), key);
    EXPECT_EQ(readFile(renders(*store) + "/" + firstMovie), firstBytes);
    EXPECT_EQ(readFile(store->editFilePath()), edit);
    EXPECT_EQ(movies(*store), QStringList{firstMovie});

    // The next start: the catch-up renders the edit once, and only once.
    queue->reset();
    open(*store);
    renderNow(*store);
    renderNow(*store);
    EXPECT_EQ(calls->count(), 2u);
    ASSERT_EQ(queue->versions().size(), 2u);
    EXPECT_EQ(queue->versions()[0].number, 2);
    EXPECT_NEAR(queue->versions()[0].seconds, 16, 0.05);
    EXPECT_EQ(readFile(renders(*store) + "/v2.edit.json"), edit);
    EXPECT_EQ(movies(*store).size(), 2);
    EXPECT_TRUE(QDir(renders(*store)).entryList({"*.part-*"}, QDir::Files).isEmpty());
}

TEST_F(RealRenderTest, AFullDiskFailsTheRenderClearlyAndKeepsEveryVersion) {
    auto store = makeClipProject();
    open(*store);
    renderNow(*store);
    ASSERT_EQ(queue->versions().size(), 1u);
    const QString firstMovie = queue->versions()[0].file;
    const QByteArray firstBytes = readFile(renders(*store) + "/" + firstMovie);
    const QByteArray list = readFile(renders(*store) + "/versions.json");

    const QString chunks = renders(*store) + "/chunks";
    const QStringList chunksBefore = QDir(chunks).entryList(QDir::Files, QDir::Name);

    // Six chunks of about 200 KB: the disk fills up at the first chunk, or at the movie once every chunk
    // and the sound are written. Either way nothing the failed render wrote stays in the chunk cache.
    writeEdit(*store, 6, 25);
    for (const rlim_t room : {rlim_t{8 * 1024}, rlim_t{300 * 1024}}) {
        SCOPED_TRACE(room);
        {
            kestrune::testing::FileSizeLimit full(room);
            renderNow(*store);
        }
        ASSERT_TRUE(queue->error());
        EXPECT_FALSE(queue->error()->isEmpty());
        EXPECT_EQ(QDir(chunks).entryList(QDir::Files, QDir::Name), chunksBefore);
    }
    EXPECT_EQ(countLines("[latest] failed: "), 2);
    EXPECT_EQ(queue->versions().size(), 1u);
    EXPECT_EQ(readFile(renders(*store) + "/versions.json"), list);
    EXPECT_EQ(readFile(renders(*store) + "/" + firstMovie), firstBytes);
    EXPECT_EQ(queue->latest(), renders(*store) + "/" + firstMovie);

    // With room again the same edit renders.
    renderNow(*store);
    EXPECT_FALSE(queue->error());
    EXPECT_EQ(queue->versions().size(), 2u);
}

// The program quit while a render runs: the render stops after the chunks it is drawing, what it was writing
// goes, and its threads have ended before the process tears its statics down (the sanitizers of this build
// would report a thread that still runs then, as the child's non-zero exit).
TEST_F(RealRenderTest, QuittingWhileARenderRunsStopsItAndExitsCleanly) {
    auto store = makeClipProject();
    open(*store);
    renderNow(*store);
    ASSERT_EQ(queue->versions().size(), 1u);
    const QString firstMovie = queue->versions()[0].file;
    const QByteArray list = readFile(renders(*store) + "/versions.json");
    const QByteArray key = readFile(renders(*store) + "/latest-edit.json");
    // Long enough that the render is far from its end when the child quits.
    writeEdit(*store, 40);

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(KESTRUNE_RENDER_CHILD, {root, "p1", "quit"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(120000)) << "the child did not end after its quit";
    const QByteArray said = child.readAllStandardError();
    ASSERT_TRUE(said.contains("[child] quitting")) << said.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains("Sanitizer")) << said.toStdString();
    EXPECT_FALSE(said.contains("[latest] done in")) << said.toStdString();

    EXPECT_EQ(readFile(renders(*store) + "/versions.json"), list);
    EXPECT_EQ(readFile(renders(*store) + "/latest-edit.json"), key);
    EXPECT_EQ(movies(*store), QStringList{firstMovie});
    EXPECT_TRUE(QDir(renders(*store)).entryList({"*.part*"}, QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(renders(*store) + "/chunks").entryList({"*.part*"}, QDir::Files).isEmpty());
}

// The queue destroyed while its render runs: the render stops and its thread is waited for, so that nothing it
// reports to is gone under it, and what it was writing goes.
TEST_F(RealRenderTest, AQueueDestroyedWhileItRendersStopsTheRenderFirst) {
    auto store = makeClipProject();
    writeEdit(*store, 40);
    open(*store);
    const QString chunks = renders(*store) + "/chunks";
    queue->renderLatest(*store);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QDir(chunks).entryList({"*.part*"}, QDir::Files).isEmpty() &&
           std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    ASSERT_FALSE(QDir(chunks).entryList({"*.part*"}, QDir::Files).isEmpty()) << "the render never began a chunk";
    queue.reset();
    const QStringList after = QDir(chunks).entryList(QDir::Files, QDir::Name);
    EXPECT_TRUE(QDir(chunks).entryList({"*.part*"}, QDir::Files).isEmpty());
    EXPECT_TRUE(movies(*store).isEmpty());
    // Nothing runs on: the folder stays as the stopped render left it (a render left running would write its
    // next chunk within this time, and report its progress to the queue that is gone).
    const auto watch = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < watch) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(QDir(chunks).entryList(QDir::Files, QDir::Name), after);
}
