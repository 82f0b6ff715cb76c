#pragma once

// The in-app agent against the stand-in server's relay path on 127.0.0.1: user defaults in a temporary
// folder pointing `relayURL` at it, a signed-in user with a known identity token, and the consent given.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/agent/ClaudeAgent.h"
#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/storage/UserDefaults.h"
#include "server/FakeServer.h"
#include "server/RelayRoutes.h"

namespace kestrune::testing {

class SignedIn : public IdentityTokenProvider {
public:
    static inline const QString token = QStringLiteral("id-token-9f3c51e7a2b8");
    QString user = QStringLiteral("user-1");
    QString signedInUserID() const override { return user; }
    QCoro::Task<Result> identityToken() override {
        if (user.isEmpty()) co_return Result{Result::Status::signedOut, {}};
        co_return Result{Result::Status::ok, token};
    }
};

class AgentFixture : public ::testing::Test {
public:
    AgentFixture() {
        defaults = std::make_unique<UserDefaults>(dir.filePath("kestrune.conf"));
        EXPECT_TRUE(server.start());
        defaults->setValue("relayURL", server.baseUrl());
        defaults->setValue(AIConsent::key, true);
        consent = std::make_unique<AIConsent>(*defaults);
        relay = std::make_unique<RelayClient>(RelayClient::Options{defaults.get(), &identity, nullptr});
    }

    /// Waits for the task and passes on what it threw (QCoro's own wait would not return then).
    static void wait(QCoro::Task<void> task) {
        std::exception_ptr error;
        QCoro::waitFor(catching(std::move(task), error));
        if (error) std::rethrow_exception(error);
    }
    static QCoro::Task<void> catching(QCoro::Task<void> task, std::exception_ptr& error) {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
    }

    /// Runs the event loop until the condition holds or the time is up.
    static bool waitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        QDeadlineTimer deadline(timeout);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        return condition();
    }

    static QJsonObject body(const FakeServer::Request& request) { return request.json(); }
    /// The `messages` of a request.
    static QJsonArray messages(const FakeServer::Request& request) {
        return request.json().value("messages").toArray();
    }

    QTemporaryDir dir;
    FakeServer server;
    RelayRoutes routes{server};
    SignedIn identity;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AIConsent> consent;
    std::unique_ptr<RelayClient> relay;
};

}  // namespace kestrune::testing
