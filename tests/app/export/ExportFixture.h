#pragma once

// Shared by the render queue's tests: a projects root in a temporary folder, a project with a custom
// ratio (render scale 1), and a chunked render that writes a small file instead of encoding, recording
// what it was asked to render.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/PhotoLibrary.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/export/VersionLink.h"
#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"

namespace kestrune::testing {

/// What the fake chunked render was given, one entry per render.
struct RenderCalls {
    std::mutex lock;
    std::vector<Exporter::ChunkedJob> jobs;
    std::chrono::milliseconds delay{0};
    std::atomic<bool> fail{false};

    std::size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return jobs.size();
    }
};

/// What the queue announced to the server link, in order.
struct LinkLog : VersionLink {
    struct Sent {
        QString kind;  // "version" or "versions"
        QString project;
        std::int64_t number = 0;
        QByteArray edit;
        std::vector<RenderVersion> versions;  // the version, or the whole list
    };
    std::vector<Sent> sent;
    void sendVersion(const QString& project, const RenderVersion& version, std::int64_t number,
                     const QByteArray& edit) override {
        sent.push_back({"version", project, number, edit, {version}});
    }
    void sendVersions(const QString& project, const std::vector<RenderVersion>& versions) override {
        sent.push_back({"versions", project, 0, {}, versions});
    }
};

/// Waits for a task that may throw (QCoro::waitFor never returns from one that does): its error text, or
/// none when it succeeded.
template <class T>
std::optional<std::string> errorOf(QCoro::Task<T> task) {
    auto wrapped = [](QCoro::Task<T> t) -> QCoro::Task<std::optional<std::string>> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            co_return std::string(e.what());
        }
        co_return std::nullopt;
    };
    return QCoro::waitFor(wrapped(std::move(task)));
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.filePath("root");
        QDir().mkpath(root);
        setProjectsRootForTesting(root);
        PhotoLibrary::setFolderForTesting(tmp.filePath("Videos/Kestro"));
        AppServices::shared() = {};
        queue = std::make_unique<Exporter>();
        queue->setVersionLink(&link);
        queue->setTiming({std::chrono::milliseconds(10), std::chrono::milliseconds(1), 20});
        queue->setLogSink([this](const QString& line) { lines.push_back(line.toStdString()); });
        auto calls = this->calls;
        queue->setChunkedRun([calls](const Exporter::ChunkedJob& job) {
            {
                std::lock_guard<std::mutex> g(calls->lock);
                calls->jobs.push_back(job);
            }
            // A slow render that stops when asked, as the chunked render does between chunks.
            const auto until = std::chrono::steady_clock::now() + calls->delay;
            while (std::chrono::steady_clock::now() < until) {
                if (job.stopped && job.stopped()) throw std::runtime_error("the render was stopped");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (calls->fail) throw std::runtime_error("the encoder ran out of luck");
            for (std::int64_t i = 0; i < 3; ++i)
                if (job.graphicsKey) job.graphicsKey(i);
            if (job.progress) job.progress(0.5);
            QFile out(QString::fromStdString(job.output.string()));
            if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("can't write the movie");
            out.write("movie");
            ChunkedReport report;
            report.chunks = 2;
            report.rendered = 1;
            report.reused = 1;
            report.seconds = 4;
            report.renderSeconds = 1.5;
            report.lufs = -14;
            report.stageSeconds = {{"encode", 0.5}};
            return report;
        });
    }
    void TearDown() override {
        queue.reset();
        AppServices::shared() = {};
        PhotoLibrary::setFolderForTesting({});
        setProjectsRootForTesting({});
    }

    /// A project "p1" (or `name`) with the custom ratio and an edit of one piece.
    std::unique_ptr<ProjectStore> makeProject(const QString& name = "p1",
                                              const QString& quality = "standard") {
        auto store = std::make_unique<ProjectStore>(name);
        VideoSettings s;
        s.ratio = "custom";
        s.quality = quality;
        store->setSettings(s);
        store->save();
        writeEditFile(
            *store,
            R"({"format":{"fps":30,"height":180,"width":320},"pieces":[{"clip":"a","in":0,"out":1}]})");
        return store;
    }
    static void writeEditFile(ProjectStore& store, const QByteArray& bytes) {
        writeFile(store.editFilePath(), bytes);
    }
    /// Opens the project as the app does.
    void open(ProjectStore& store) {
        queue->reset();
        queue->loadVersions(store);
    }
    void renderNow(ProjectStore& store) { QCoro::waitFor(queue->renderLatestTask(&store)); }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
    static QString renders(const ProjectStore& store) { return VersionFiles::rendersDir(store.dir()); }
    static QStringList movies(const ProjectStore& store) {
        QStringList names = QDir(renders(store)).entryList({"*.mp4"}, QDir::Files, QDir::Name);
        return names;
    }
    long countLines(const std::string& start) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
    static void settle(int ms = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QTemporaryDir tmp;
    QString root;
    LinkLog link;
    std::shared_ptr<RenderCalls> calls = std::make_shared<RenderCalls>();
    std::unique_ptr<Exporter> queue;
    std::vector<std::string> lines;
};

}  // namespace kestrune::testing
