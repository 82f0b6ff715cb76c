#pragma once

// Shared set-up of the storage tests that call the tool server: a temporary folder with the user defaults
// and the projects root, the fake server, and a tool caller pointed at it with a scripted app token.

#include "Kestrune/storage/AppTokenProvider.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/ServerToolCall.h"
#include "Kestrune/storage/UserDefaults.h"
#include "server/FakeServer.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

namespace kestrune {

/// An app token provider that answers what the test says and counts the requests.
class ScriptedAppTokens : public AppTokenProvider {
public:
    AppTokenResult result = AppTokenResult::ok(QStringLiteral("app-token-1"));
    int requests = 0;

    QCoro::Task<AppTokenResult> requestAppToken() override {
        ++requests;
        co_return result;
    }
};

class ToolServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(server.start());
        defaults = std::make_unique<UserDefaults>(temp.filePath(QStringLiteral("config/kestrune.conf")));
        defaults->setValue(QStringLiteral("connectorURL"), server.baseUrl());
        root = temp.filePath(QStringLiteral("Kestrune"));
        QDir().mkpath(root);
        setProjectsRootForTesting(root);
        makeCaller();
    }

    void TearDown() override { setProjectsRootForTesting(QString()); }

    void makeCaller(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        ServerToolCall::Options options;
        options.defaults = defaults.get();
        options.tokens = &tokens;
        options.online = [this] { return online; };
        options.timeout = timeout;
        caller = std::make_unique<ServerToolCall>(std::move(options));
    }

    ServerToolResult call(const QString& tool, const QJsonObject& arguments = {}, bool byYou = false) {
        return QCoro::waitFor(caller->call(tool, arguments, byYou));
    }

    QString projectPath(const QString& name, const QString& file = {}) const {
        const QString folder = QDir(root).filePath(name);
        return file.isEmpty() ? folder : QDir(folder).filePath(file);
    }

    void writeFile(const QString& path, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir temp;
    FakeServer server;
    std::unique_ptr<UserDefaults> defaults;
    QString root;
    ScriptedAppTokens tokens;
    bool online = true;
    std::unique_ptr<ServerToolCall> caller;
};

}  // namespace kestrune
