/*
 * Gives each test a project of its own in a temporary directory, so nothing touches real projects
 * or defaults. A test adds clips, writes an edit and perhaps versions or history, then calls
 * loaded() to get a model that has read them all. The model reaches versions and history through
 * callbacks into the fixture, and the edit through the shared store, so a test can change them and
 * load again.
 */
#pragma once

// A project with spoken clips for the transcript's tests: analysis records whose words each sit in a
// stretch of speech of their own, 0.5 s apart (word k from k/2 + 0.1 to k/2 + 0.4 s), an edit document,
// and rendered versions with their edit files.
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "Kestrune/transcript/TranscriptModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {

struct TranscriptFixture : ::testing::Test {
    // Declared first and therefore destroyed last, after the objects that work on files inside it.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectStore> store;
    std::vector<RenderVersion> versions;
    QList<HistoryStep> history;

    // The store gets only the project's id, so the root must already point into the temporary
    // directory when it is created.
    TranscriptFixture() {
        setProjectsRootForTesting(dir.filePath("projects"));
        QDir().mkpath(dir.filePath("projects/p1/media"));
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
        store = std::make_unique<ProjectStore>(QStringLiteral("p1"));
    }
    // The store goes first, while the root it was opened under is still set; the override is then
    // cleared for the next test.
    ~TranscriptFixture() override {
        store.reset();
        setProjectsRootForTesting({});
    }

    /// A clip of `count` words ("w0", "w1", …; `texts` replaces the first ones), each in its own chunk.
    void addClip(const QString& id, int count, QStringList texts = {}) {
        ClipAnalysis record;
        record.id = id.toStdString();
        record.duration = count * 0.5;
        Transcript transcript;
        PauseMap pauses;
        pauses.thresholdDb = -40;
        for (int k = 0; k < count; ++k) {
            const QString text = k < texts.size() ? texts[k] : QStringLiteral("w%1").arg(k);
            // Word 3 runs from 1.6 to 1.9 s. The chunk below gets the same bounds, which leaves
            // 0.2 s of pause between neighbours.
            transcript.words.push_back(Word{text.toStdString(), k * 0.5 + 0.1, k * 0.5 + 0.4, std::nullopt});
            pauses.chunks.push_back(SpeechChunk{k * 0.5 + 0.1, k * 0.5 + 0.4, std::nullopt});
        }
        record.transcript = transcript;
        record.pauses = pauses;
        store->addAnalysis(record);
    }
    // The fixed keys are inserted after the extras, so they win over an extra named clip, in or
    // out.
    static QJsonObject piece(const QString& clip, double in, double out, QJsonObject extras = {}) {
        extras.insert("clip", clip);
        extras.insert("in", in);
        extras.insert("out", out);
        return extras;
    }
    // Equal pieces give equal bytes, which the tests need because versions are matched to the edit
    // by their bytes.
    static QByteArray editBytes(const QList<QJsonObject>& pieces) {
        QJsonArray array;
        for (const QJsonObject& p : pieces) array.append(p);
        return QJsonDocument(QJsonObject{{"format", QJsonObject{{"width", 1080}, {"height", 1920}}},
                                         {"pieces", array}})
            .toJson(QJsonDocument::Compact);
    }
    // ASSERT_TRUE only leaves the function it stands in, which must return void; the caller goes
    // on after a failure.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void writeEdit(const QList<QJsonObject>& pieces) { writeFile(store->editFilePath(), editBytes(pieces)); }
    QString rendersDir() const { return dir.filePath("projects/p1/renders"); }
    /// A numbered version (newest first in the list) whose edit file holds those pieces.
    void addVersion(std::int64_t number, const QList<QJsonObject>& pieces, std::optional<QString> label = {}) {
        QDir().mkpath(rendersDir());
        RenderVersion version;
        version.file = QStringLiteral("edit-%1.mp4").arg(number);
        version.number = number;
        version.label = label;
        writeFile(QDir(rendersDir()).filePath(QStringLiteral("v%1.edit.json").arg(number)), editBytes(pieces));
        // Inserting at the front keeps the newest first only when versions are added in rising
        // order.
        versions.insert(versions.begin(), version);
    }

    // The callbacks capture the fixture, so a model must not outlive the test that made it.
    TranscriptModel::Services services() {
        TranscriptModel::Services s;
        s.defaults = defaults.get();
        s.versions = [this] { return versions; };
        s.versionsDir = [this]() -> std::optional<QString> { return rendersDir(); };
        s.history = [this] { return history; };
        return s;
    }
    std::unique_ptr<TranscriptModel> loaded(TranscriptModel::Services s) {
        auto model = std::make_unique<TranscriptModel>(*store, std::move(s));
        model->load();
        return model;
    }
    std::unique_ptr<TranscriptModel> loaded() { return loaded(services()); }
};

}  // namespace kestrune::testing
