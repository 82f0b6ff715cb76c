#pragma once

// The local endpoint against the stand-in server: a signed-in user, a connection with its key, an endpoint on
// a free port, and raw requests written on sockets.

#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/LocalEndpoint.h"
#include "Kestrune/storage/UserDefaults.h"
#include "server/StandInServer.h"
#include "tests/support/app/SignedInIdentity.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace kestrune::testing {

using namespace std::chrono_literals;

using SignedIn = SignedInIdentity;
using ::kestrune::waitUntil;

class LocalEndpointTest : public ::testing::Test {
protected:
    /// Options of the fixture's endpoint (before SetUp).
    LocalEndpoint::Options endpointOptions() const {
        // Port 0 lets the system choose the port, so code must ask `endpoint->port()` for the real
        // one after `start()`.
        LocalEndpoint::Options options{defaults.get(), 0};
        options.idleTimeout = idleTimeout;
        options.mostRequests = mostRequests;
        options.mostConnections = mostConnections;
        options.firstHeadTimeout = firstHeadTimeout;
        options.bodyTimeout = bodyTimeout;
        return options;
    }

    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The environment must point into the temporary folder before the connection is made, so
        // that no real user data is used.
        qputenv("XDG_DATA_HOME", tmp.filePath("data").toUtf8());
        qputenv("KESTRUNE_SECRET_STORE", "file");
        ASSERT_TRUE(server.http.start());
        defaults = std::make_unique<UserDefaults>(tmp.filePath("kestrune.conf"));
        defaults->setValue("connectorURL", server.http.baseUrl());
        LocalConnection::Options options;
        options.defaults = defaults.get();
        options.identity = &identity;
        connection = std::make_unique<LocalConnection>(options);
        endpoint = std::make_unique<LocalEndpoint>(*connection, endpointOptions());
        endpoint->start();
        ASSERT_TRUE(endpoint->running()) << endpoint->problem().toStdString();
        // Holds the port as well, so `keyed()` gives a usable Host header only after SetUp.
        host = "127.0.0.1:" + QByteArray::number(endpoint->port());
    }

    /// Sends the bytes and returns everything the endpoint answers until it closes.
    QByteArray exchange(const QByteArray& bytes, std::chrono::milliseconds timeout = 5s) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, targetPort ? targetPort : endpoint->port());
        if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
            return "no connection";
        socket.write(bytes);
        QByteArray answer;
        // Ends when the endpoint closes the connection or the time is up; after a timeout the
        // caller simply gets the bytes received so far.
        waitUntil(
            [&] {
                answer += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeout);
        return answer + socket.readAll();
    }

    /// A request that closes the connection after its answer (see `exchange`), unless `keep`.
    QByteArray request(const QByteArray& headers, const QByteArray& body = {}, const QByteArray& target = "/mcp",
                       bool keep = false) {
        // `headers` must end in CRLF, as those of `keyed()` do, because the next header follows
        // directly. With `keep`, `exchange` runs until its timeout unless the endpoint closes by
        // itself.
        return "POST " + target + " HTTP/1.1\r\n" + headers + (keep ? "" : "Connection: close\r\n") +
               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    QByteArray keyed() const {
        return "Host: " + host + "\r\nAuthorization: Bearer " + connection->key().toUtf8() + "\r\n";
    }

    static QByteArray status(const QByteArray& answer) { return answer.left(answer.indexOf("\r\n")); }
    // Skips the four bytes of CRLF CRLF, so the answer must contain a complete head.
    static QByteArray body(const QByteArray& answer) { return answer.mid(answer.indexOf("\r\n\r\n") + 4); }

    // The order of the members matters: they are destroyed in reverse, so the endpoint goes before
    // the connection it refers to, and both go before the defaults and the identity.
    QTemporaryDir tmp;
    StandInServer server{DeviceTools::toolTable()};
    SignedIn identity;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LocalConnection> connection;
    std::unique_ptr<LocalEndpoint> endpoint;
    QByteArray host;
    quint16 targetPort = 0;  ///< where `exchange` connects; the fixture's endpoint when 0
    // These limits are copied into the options during SetUp; a test that needs other values must
    // set them earlier, for instance in a derived fixture's constructor.
    std::chrono::milliseconds idleTimeout{10'000};
    int mostRequests = 1'000;
    int mostConnections = 64;
    std::chrono::milliseconds firstHeadTimeout{5'000};
    std::chrono::milliseconds bodyTimeout{60'000};
};

inline const QByteArray initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

}  // namespace kestrune::testing
