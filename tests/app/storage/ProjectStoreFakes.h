#pragma once

// Shared by the project store's tests: a projects root in a temporary folder, fakes of the app services
// that record their calls, and small file helpers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"

namespace kestrune::testing {

/// Every call the store makes into the app services, in order ("render p1", "analysis p1", "meta p1",
/// "bundle").
struct ServiceLog : RenderQueueService, AnalysisService, ServerLinkService {
    std::vector<std::string> calls;

    void renderLatest(ProjectStore& store) override {
        calls.push_back("render " + store.name().toStdString());
    }
    void reset() override { calls.push_back("reset"); }
    void loadVersions(ProjectStore& store) override {
        calls.push_back("versions " + store.name().toStdString());
    }
    void start(ProjectStore& store) override { calls.push_back("analysis " + store.name().toStdString()); }
    bool isOpen() const override { return true; }
    void sendServerMessage(const QJsonObject&) override { calls.push_back("message"); }
    void sendMeta(ProjectStore& store) override { calls.push_back("meta " + store.name().toStdString()); }
    void sendBundle() override { calls.push_back("bundle"); }
    void disconnect() override { calls.push_back("disconnect"); }

    long count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

/// A fresh projects root per test, with the service fakes installed.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.filePath("root");
        QDir().mkpath(root);
        setProjectsRootForTesting(root);
        AppServices::shared() = {&log, &log, &log};
    }
    void TearDown() override {
        AppServices::shared() = {};
        setProjectsRootForTesting({});
    }

    QString projectDir(const QString& name) const { return QDir(root).filePath(name); }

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
    static QStringList entries(const QString& dir) {
        QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    /// Runs queued main-thread work (render requests and the like).
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    QTemporaryDir tmp;
    QString root;
    ServiceLog log;
};

}  // namespace kestrune::testing
