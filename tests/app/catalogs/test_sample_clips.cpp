// The styles' sample clips: fetched once into the cache folder under a hash of their address, kept only
// whole, with status 200 and within the size limit; a view's clip follows its latest address only.
#include "Kestrune/catalogs/SampleClip.h"
#include "Kestrune/catalogs/SampleClips.h"
#include "tests/support/WaitUntil.h"
#include "server/CaptionRoutes.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace kestrune {
namespace {

struct SampleClipsTest : ::testing::Test {
    QTemporaryDir cache;
    FakeServer http;
    CaptionRoutes routes{http};
    QNetworkAccessManager network;
    const QByteArray clipBytes = QByteArray(3000, 'm');

    void SetUp() override {
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        ASSERT_TRUE(http.start());
        routes.serveSample("/captions/samples/hype.mp4", clipBytes);
    }
    QUrl at(const QString& pathAndQuery) const { return QUrl(http.baseUrl() + pathAndQuery); }
    /// What fetching `url` gives: the copy's path, or empty.
    static QString fetched(SampleClips& clips, const QUrl& url) {
        QSignalSpy spy(&clips, &SampleClips::fetched);
        clips.fetch(url);
        EXPECT_TRUE(waitUntil([&] { return !spy.isEmpty(); }));
        return spy.isEmpty() ? QString() : spy.first().at(1).toString();
    }
    static QStringList folderFiles() {
        return QDir(SampleClips::folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(SampleClipsTest, CopiesAreNamedByTheirWholeAddress) {
    const QUrl v3("https://kestro.example/captions/samples/hype.mp4?v=3");
    EXPECT_EQ(SampleClips::fileFor(v3), SampleClips::fileFor(QUrl(v3)));
    EXPECT_TRUE(
        SampleClips::fileFor(v3).startsWith(QDir(cache.path()).filePath("kestrune/caption-previews/")));
    EXPECT_TRUE(SampleClips::fileFor(v3).endsWith(".mp4"));
    // Another version, another server, or an address made to climb out of the folder: each its own name
    // inside the folder.
    const QUrl others[] = {QUrl("https://kestro.example/captions/samples/hype.mp4?v=4"),
                           QUrl("https://other.example/captions/samples/hype.mp4?v=3"),
                           QUrl("https://kestro.example/a/..%2F..%2Fhype.mp4?v=..%2F..%2Fx")};
    for (const QUrl& other : others) {
        EXPECT_NE(SampleClips::fileFor(other), SampleClips::fileFor(v3)) << other.toString().toStdString();
        EXPECT_EQ(QFileInfo(SampleClips::fileFor(other)).absolutePath(),
                  QDir(SampleClips::folder()).absolutePath());
    }
}

TEST_F(SampleClipsTest, AClipIsFetchedOnceAndKept) {
    SampleClips clips(&network);
    const QUrl url = at("/captions/samples/hype.mp4?v=2");
    EXPECT_TRUE(clips.cached(url).isEmpty());
    const QString file = fetched(clips, url);
    ASSERT_EQ(file, SampleClips::fileFor(url));
    QFile copy(file);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), clipBytes);
    EXPECT_EQ(clips.cached(url), file);

    // Later views, in this run or the next, take the copy without asking the server.
    SampleClips nextRun(&network);
    EXPECT_EQ(fetched(nextRun, url), file);
    SampleClip view;
    view.setClips(&nextRun);
    view.setUrl(url);
    EXPECT_EQ(view.file().toLocalFile(), file);
    EXPECT_EQ(routes.sampleRequests("/captions/samples/hype.mp4"), 1);
    EXPECT_EQ(folderFiles(), QStringList{QFileInfo(file).fileName()});
}

TEST_F(SampleClipsTest, FailuresKeepNothingAndAreTriedAgain) {
    http.route("/captions/samples/dropped.mp4",
               [](const FakeServer::Request&) { return FakeServer::Reply::dropped(); });
    http.route("/captions/samples/empty.mp4",
               [](const FakeServer::Request&) { return FakeServer::Reply::raw(200, "video/mp4", ""); });
    const QUrl failing[] = {
        at("/captions/samples/missing.mp4"),  // 404
        at("/captions/samples/dropped.mp4"), at("/captions/samples/empty.mp4"),
        at("/captions/samples/hype.mp4"),  // beyond the limit below
        QUrl("file:///etc/hostname"),      // only the web is asked
        QUrl("ftp://127.0.0.1/hype.mp4"),
    };
    SampleClips clips(&network, 1000);
    for (const QUrl& url : failing) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_TRUE(fetched(clips, url).isEmpty());
        EXPECT_TRUE(clips.cached(url).isEmpty());
    }
    EXPECT_TRUE(folderFiles().isEmpty()) << folderFiles().join(", ").toStdString();

    // Within a larger limit the same clip comes; a failed one is asked for again.
    SampleClips larger(&network);
    EXPECT_FALSE(fetched(larger, at("/captions/samples/hype.mp4")).isEmpty());
    const int before = http.requestsTo("/captions/samples/missing.mp4").size();
    EXPECT_TRUE(fetched(larger, at("/captions/samples/missing.mp4")).isEmpty());
    EXPECT_EQ(http.requestsTo("/captions/samples/missing.mp4").size(), before + 1);
}

TEST_F(SampleClipsTest, AViewShowsOnlyItsLatestClip) {
    http.route("/captions/samples/slow.mp4", [](const FakeServer::Request&) {
        return FakeServer::Reply::raw(200, "video/mp4", "slow clip").after(std::chrono::milliseconds(600));
    });
    SampleClips clips(&network);
    SampleClip view;
    view.setClips(&clips);
    QSignalSpy changes(&view, &SampleClip::fileChanged);
    view.setUrl(at("/captions/samples/slow.mp4"));
    view.setUrl(at("/captions/samples/hype.mp4"));
    ASSERT_EVENTUALLY(!view.file().isEmpty());
    EXPECT_EQ(view.file().toLocalFile(), SampleClips::fileFor(at("/captions/samples/hype.mp4")));
    // The slow clip arrives afterwards and is kept for later, but the view stays on its latest clip.
    ASSERT_EVENTUALLY(!clips.cached(at("/captions/samples/slow.mp4")).isEmpty());
    EXPECT_EQ(view.file().toLocalFile(), SampleClips::fileFor(at("/captions/samples/hype.mp4")));
    EXPECT_EQ(changes.size(), 1);

    // Two views asking for the same clip at once share one fetch.
    SampleClip first, second;
    first.setClips(&clips);
    second.setClips(&clips);
    first.setUrl(at("/captions/samples/hype.mp4?v=9"));
    second.setUrl(at("/captions/samples/hype.mp4?v=9"));
    ASSERT_EVENTUALLY(!first.file().isEmpty() && !second.file().isEmpty());
    EXPECT_EQ(first.file(), second.file());
    EXPECT_EQ(routes.sampleRequests("/captions/samples/hype.mp4"), 2);

    // A clip that cannot be had leaves the view without one (its still shows).
    view.setUrl(at("/captions/samples/missing.mp4"));
    ASSERT_EVENTUALLY(view.file().isEmpty());
    view.setUrl(QUrl());
    EXPECT_TRUE(view.file().isEmpty());
}

}  // namespace
}  // namespace kestrune
