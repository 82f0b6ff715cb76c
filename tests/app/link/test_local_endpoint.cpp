/*
 * Tests that send raw HTTP bytes to a LocalEndpoint over a real socket, then check both the answer
 * and what arrived at the tool server behind it. The head is checked for its form, Host, Origin,
 * path and key before the body is waited for; a request that passes is relayed with the app token
 * in place of the local key. Refusals are answered with a status and a short text, while input
 * that cannot be taken as a request is closed without an answer. Tests that put their own server
 * in place fetch the app token first and change connectorURL afterwards, because the kept token
 * then serves for the new address. The last test covers the head parser by itself.
 */
#include "tests/app/link/LocalEndpointFixture.h"
#include "KestruneCore/link/LocalRequest.h"

#include <QTcpServer>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::LocalEndpointTest;
using testing::waitUntil;
using testing::initialize;

TEST_F(LocalEndpointTest, RefusesWhatDoesNotComeFromThisComputerWithTheKey) {
    // The right key, put into the rows about Host, Origin and path so that the key cannot be what
    // turns them down.
    const QByteArray key = "Authorization: Bearer " + connection->key().toUtf8() + "\r\n";
    struct Case {
        QByteArray headers;
        QByteArray target;
        QByteArray status;
        // How the answer's text must begin; what follows is not compared.
        QByteArray text;
    };
    const QByteArray port = QByteArray::number(endpoint->port());
    const std::vector<Case> cases{
        {"Host: " + host + "\r\nOrigin: https://evil.example\r\n" + key, "/mcp", "403",
         "Not from a web page"},
        {"Host: " + host + "\r\nOrigin: null\r\n" + key, "/mcp", "403", "Not from a web page"},
        {"Host: " + host + "\r\nOrigin: http://evil.example:" + port + "\r\n" + key, "/mcp", "403",
         "Not from a web page"},
        {"Host: " + host + "\r\nOrigin: http://127.0.0.1\r\n" + key, "/mcp", "403", "Not from a web page"},
        {"Host: " + host + "\r\nOrigin: http://localhost:1\r\n" + key, "/mcp", "403", "Not from a web page"},
        {"Host: [::1]:" + port + "\r\n" + key, "/mcp", "403", "This computer only"},
        {"Host: LOCALHOST:" + port + "\r\n" + key, "/mcp", "403", "This computer only"},
        {"Host: rebound.example:" + port + "\r\n" + key, "/mcp", "403", "This computer only"},
        {"Host: localhost:1\r\n" + key, "/mcp", "403", "This computer only"},
        {"Host: 127.0.0.1:0" + port + "\r\n" + key, "/mcp", "403", "This computer only"},
        {key, "/mcp", "403", "This computer only"},
        {"Host: " + host + "\r\n" + key, "/mcp/", "404", "Use /mcp"},
        {"Host: " + host + "\r\n" + key, "/MCP", "404", "Use /mcp"},
        {"Host: " + host + "\r\nAuthorization: bearer " + connection->key().toUtf8() + "\r\n", "/mcp", "401",
         "Wrong"},
        {"Host: " + host + "\r\nAuthorization: Bearer " + connection->key().toUtf8() + "x\r\n", "/mcp", "401",
         "Wrong"},
        {"Host: " + host + "\r\n", "/mcp", "401", "Wrong"},
    };
    for (const Case& c : cases) {
        const QByteArray answer = exchange(request(c.headers, initialize, c.target));
        EXPECT_EQ(status(answer), "HTTP/1.1 " + c.status + " Error") << c.headers.toStdString();
        EXPECT_TRUE(body(answer).startsWith(c.text)) << answer.toStdString();
    }
    // None of them reached the server.
    EXPECT_TRUE(server.http.requestsTo("/mcp").isEmpty());
}

TEST_F(LocalEndpointTest, AHeadThatTwoReadersCouldReadTheirOwnWayIsABadRequest) {
    const QByteArray key = "Authorization: Bearer " + connection->key().toUtf8() + "\r\n";
    const QByteArray h = "Host: " + host + "\r\n";
    // A repeated Host, Authorization or Origin could be settled by its first line or by its last,
    // and a line that begins with a space or a tab could continue the one before or stand alone.
    // In the first case one reader would see this computer and another evil.example, so the
    // request is refused rather than one reading chosen.
    const QByteArray cases[] = {
        h + "Host: evil.example\r\n" + key,
        h + key + "Content-Length: 7\r\n",
        h + key + "Accept: application/json\r\n text/event-stream\r\n",
        h + key + "Accept: application/json\r\n\ttext/event-stream\r\n",
        h + key + "Authorization: Bearer other\r\n",
        h + key + "Origin: http://" + host + "\r\nOrigin: https://evil.example\r\n",
    };
    for (const QByteArray& headers : cases) {
        const QByteArray answer = exchange(request(headers, initialize));
        EXPECT_EQ(status(answer), "HTTP/1.1 400 Error") << headers.toStdString();
    }
    EXPECT_TRUE(server.http.requestsTo("/mcp").isEmpty());
}

TEST_F(LocalEndpointTest, AWrongKeyIsToldWhichSchemeIsAskedFor) {
    const QByteArray answer = exchange(request("Host: " + host + "\r\n", initialize));
    EXPECT_EQ(status(answer), "HTTP/1.1 401 Error");
    // Only the part before the blank line is searched, so the same words in the body would not
    // count.
    EXPECT_TRUE(answer.left(answer.indexOf("\r\n\r\n")).contains("\r\nWWW-Authenticate: Bearer realm=\"Kestro\""))
        << answer.toStdString();
}

TEST_F(LocalEndpointTest, RelaysToTheToolServerWithTheAppTokenInsteadOfTheKey) {
    // The Origin here is the endpoint's own address with its port, the form that is let through.
    const QByteArray answer = exchange(
        request(keyed() + "Origin: http://localhost:" + QByteArray::number(endpoint->port()) +
                    "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n",
                initialize, "/mcp?x=1"));
    EXPECT_EQ(status(answer), "HTTP/1.1 200 OK");
    EXPECT_TRUE(answer.contains("\r\nMcp-Session-Id: ")) << answer.toStdString();
    EXPECT_TRUE(body(answer).contains("\"protocolVersion\":\"2025-06-18\""));
    const QList<FakeServer::Request> forwarded = server.http.requestsTo("/mcp");
    ASSERT_EQ(forwarded.size(), 1);
    // The local key ends at the endpoint: the server sees the app token in the same header.
    EXPECT_EQ(forwarded[0].header("authorization"), "Bearer app-token-1");
    // A query does not stop the path from matching /mcp, but it is not passed on.
    EXPECT_TRUE(forwarded[0].query.isEmpty());
    EXPECT_EQ(forwarded[0].header("content-type"), "application/json");
    // Origin is judged by the endpoint and then left out, while Content-Type goes on to the
    // server.
    EXPECT_TRUE(forwarded[0].header("origin").isEmpty());
}

TEST_F(LocalEndpointTest, ChecksTheHeadBeforeReadingAnyBody) {
    // A wrong key is answered at once, though the announced body never comes.
    const QByteArray head = "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 40000000\r\n\r\n";
    // The announced 40,000,000 bytes are below the length that is turned down next, so this answer
    // is about the missing key. An endpoint that waited for the body would give nothing within the
    // 3 s.
    EXPECT_EQ(status(exchange(head, 3s)), "HTTP/1.1 401 Error");
    // Too long a body, or a length that is no number, closes without an answer.
    EXPECT_EQ(exchange("POST /mcp HTTP/1.1\r\n" + keyed() + "Content-Length: 50000001\r\n\r\n"), "");
    EXPECT_EQ(exchange("POST /mcp HTTP/1.1\r\n" + keyed() + "Content-Length: -4\r\n\r\n"), "");
    EXPECT_EQ(exchange("BAD\r\n\r\n"), "");
    // A bare line feed inside the method spoils the request line, so there is no request to answer
    // even though the key is right.
    EXPECT_EQ(exchange("PO\nST /mcp HTTP/1.1\r\n" + keyed() + "\r\n"), "");
    // A header value that would be forwarded may not carry a bare line feed.
    EXPECT_EQ(status(exchange(request(keyed() + "Accept: a\nInjected: yes\r\n", initialize))),
              "HTTP/1.1 400 Error");
}

TEST_F(LocalEndpointTest, SignedOutGetsAClearAnswer) {
    identity.user.clear();
    const QByteArray answer = exchange(request(keyed(), initialize));
    // Not a 401, which would tell the client that its key is wrong: the key was accepted, and what
    // is lacking is the app token.
    EXPECT_EQ(status(answer), "HTTP/1.1 503 Error");
    EXPECT_EQ(body(answer), "Sign in to Kestro on this computer first.");
}

TEST_F(LocalEndpointTest, StreamsEachLineAtOnceAndAbandonsTheServerWhenTheClientGoes) {
    // A server whose event stream sends its second line only once the first has reached the client.
    ASSERT_TRUE(
        QCoro::waitFor(connection->appToken()));  // kept for the server below, which has no /app-token
    // A plain socket server, because the test itself must decide when each line is sent.
    QTcpServer upstream;
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost, 0));
    defaults->setValue("connectorURL", QStringLiteral("http://127.0.0.1:%1").arg(upstream.serverPort()));
    // Becomes null when the socket is deleted, which the last wait below depends on.
    QPointer<QTcpSocket> serverSide;
    QObject::connect(&upstream, &QTcpServer::newConnection, [&] {
        serverSide = upstream.nextPendingConnection();
        QObject::connect(serverSide, &QTcpSocket::readyRead, [&] {
            if (!serverSide->readAll().contains("\r\n\r\n")) return;
            // No Content-Length, so the stream lasts until the connection closes. X-Other is there
            // to show that not every header of the server is passed on.
            serverSide->write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                "X-Other: dropped\r\n\r\ndata: one\n");
        });
    });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, endpoint->port());
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    // Asking for Connection: close gives a body without chunk framing, so the client's bytes can
    // be compared with the server's lines as they are.
    client.write("GET /mcp HTTP/1.1\r\n" + keyed() + "Accept: text/event-stream\r\nConnection: close\r\n\r\n");
    QByteArray seen;
    // Bytes are gathered over several reads, since one line may arrive in pieces.
    ASSERT_TRUE(waitUntil([&] {
        seen += client.readAll();
        return seen.endsWith("data: one\n");
    }));
    EXPECT_TRUE(seen.startsWith("HTTP/1.1 200 OK\r\nConnection: close\r\n"));
    EXPECT_TRUE(seen.contains("Content-Type: text/event-stream\r\n"));
    EXPECT_TRUE(seen.contains("Cache-Control: no-cache\r\n"));
    EXPECT_FALSE(seen.contains("X-Other"));
    // Sent only now that the first line has arrived: an endpoint that collected the answer before
    // passing it on would have failed the wait above.
    serverSide->write("data: two\n");
    ASSERT_TRUE(waitUntil([&] {
        seen += client.readAll();
        return seen.endsWith("data: two\n");
    }));
    // The client goes: the endpoint lets go of the server's stream.
    client.abort();
    // Either sign will do: the socket has already been deleted, or it still exists and is
    // disconnected.
    ASSERT_TRUE(
        waitUntil([&] { return !serverSide || serverSide->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(LocalEndpointTest, RelaysALargeAnswerWhole) {
    ASSERT_TRUE(QCoro::waitFor(connection->appToken()));
    QTcpServer upstream;
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost, 0));
    defaults->setValue("connectorURL", QStringLiteral("http://127.0.0.1:%1").arg(upstream.serverPort()));
    QByteArray large;
    // Counting numbers with a line break after each multiple of seven, "0", then "1 2 3 4 5 6 7",
    // then "8 ..." and so on. Because the text never repeats itself, a lost, doubled or swapped
    // block shows up in the comparison.
    for (int i = 0; large.size() < 900'000; ++i) large += QByteArray::number(i) + (i % 7 ? " " : "\n");
    QObject::connect(&upstream, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = upstream.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [socket, &large] {
            if (!socket->readAll().contains("\r\n\r\n")) return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(large.size()) + "\r\nConnection: keep-alive\r\n\r\n" + large);
        });
    });
    const QByteArray answer = exchange(request(keyed(), initialize));
    EXPECT_EQ(status(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(answer).size(), large.size());
    // The ends are compared first because their 40 characters make a readable failure message. The
    // comparison of the whole is wrapped in EXPECT_TRUE so that a mismatch does not print 900 kB.
    EXPECT_EQ(body(answer).right(40).toStdString(), large.right(40).toStdString());
    EXPECT_EQ(body(answer).left(40).toStdString(), large.left(40).toStdString());
    EXPECT_TRUE(body(answer) == large);
}

TEST_F(LocalEndpointTest, AnUnreachableServerGivesABadGateway) {
    ASSERT_TRUE(QCoro::waitFor(connection->appToken()));
    // The test counts on nothing listening on this port, so the connection fails instead of
    // hanging.
    defaults->setValue("connectorURL", QStringLiteral("http://127.0.0.1:9"));
    const QByteArray answer = exchange(request(keyed(), initialize));
    // The reason after the colon is left uncompared.
    EXPECT_TRUE(
        answer.startsWith("HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\n"
                          "Kestro's server: "))
        << answer.toStdString();
}

TEST_F(LocalEndpointTest, TheConnectionRowOpensAndClosesTheEndpointAndReportsABusyPort) {
    LocalConnection::Options options;
    options.defaults = defaults.get();
    options.identity = &identity;
    options.endpointPort = endpoint->port();  // taken by the endpoint of the fixture
    LocalConnection second(options);
    second.start();
    // start() reports failure through state, not through a return value: running() stays false and
    // problem() holds the text to show.
    EXPECT_FALSE(second.running());
    EXPECT_TRUE(second.problem().startsWith(QStringLiteral("Couldn't open port %1: ").arg(endpoint->port())))
        << second.problem().toStdString();
    // Port 0 lets the system pick a free one, which endpointPort() then tells. It is read before
    // stop(), while the endpoint is surely open.
    options.endpointPort = 0;
    LocalConnection third(options);
    third.start();
    EXPECT_TRUE(third.running());
    EXPECT_TRUE(third.problem().isEmpty());
    const quint16 port = third.endpointPort();
    third.stop();
    EXPECT_FALSE(third.running());
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    // A new connection must fail too, which shows that the port itself was closed and not just the
    // flag cleared.
    EXPECT_FALSE(refused.waitForConnected(1000));
}

TEST_F(LocalEndpointTest, AnEndpointStoppedAndStartedAgainAnswersOnItsPort) {
    const quint16 port = endpoint->port();
    endpoint->stop();
    // Built on the same LocalConnection, so the key stays the same; the port is free because the
    // first endpoint was stopped before.
    LocalEndpoint again(*connection, LocalEndpoint::Options{defaults.get(), port});
    again.start();
    ASSERT_TRUE(again.running()) << again.problem().toStdString();
    targetPort = port;
    // A refusal is proof enough that the new endpoint is answering, and it needs no tool server.
    EXPECT_EQ(status(exchange(request("Host: " + host + "\r\n", initialize))), "HTTP/1.1 401 Error");
}

// Short limits and few places, so that timeouts and crowding can be tested quickly. They are set
// in the constructor because gtest calls SetUp() after it, and they must be in place by then.
struct HurriedEndpointTest : LocalEndpointTest {
    HurriedEndpointTest() {
        firstHeadTimeout = 300ms;
        bodyTimeout = 300ms;
        mostConnections = 4;
    }
    /// A connection that sends these bytes and then nothing.
    std::unique_ptr<QTcpSocket> stuck(const QByteArray& bytes) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, endpoint->port());
        EXPECT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
        socket->write(bytes);
        // Hands the bytes to the system now, without waiting for the event loop. The caller must
        // keep the returned socket, since destroying it closes the connection.
        socket->flush();
        return socket;
    }
};

TEST_F(HurriedEndpointTest, AHeadOrABodyThatDoesNotComeInItsTimeIsDropped) {
    // Complete and keyed, but with only 1 of its 100 body bytes: this one tests the time limit of
    // the body. The other input in the loop has no blank line and tests that of the head.
    const QByteArray keyedHead = "POST /mcp HTTP/1.1\r\n" + keyed() + "Content-Length: 100\r\n\r\n{";
    for (const QByteArray& bytes : {QByteArray("POST /mcp HTTP/1.1\r\nHost: "), keyedHead}) {
        std::unique_ptr<QTcpSocket> socket = stuck(bytes);
        EXPECT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, 3s))
            << bytes.toStdString();
    }
    EXPECT_TRUE(server.http.requestsTo("/mcp").isEmpty());
}

TEST_F(HurriedEndpointTest, ClientsPastTheLimitWaitForAPlaceInsteadOfBeingTurnedAway) {
    // Every place held by a client that never finishes its head: the next client waits, then is answered.
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    // Four holders fill the four places, and since their heads never end, places come free only
    // when the time limit drops them.
    for (int i = 0; i < 4; ++i) holders.push_back(stuck("POST /mcp HTTP/1.1\r\n"));
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // stuck() waits for the connected state, which only means that the system completed the
    // connection; it does not mean that the endpoint has given the client a place.
    for (int i = 0; i < 12; ++i) clients.push_back(stuck(request(keyed(), initialize)));
    std::vector<QByteArray> answers(clients.size());
    ASSERT_TRUE(waitUntil(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                // Each pass reads from every client, including those after one that is still
                // waiting, so no answer is left lying.
                answers[i] += clients[i]->readAll();
                all = all && clients[i]->state() == QAbstractSocket::UnconnectedState;
            }
            return all;
        },
        20s));
    // Bytes can arrive between a client's last read and the check of its state, so what remains is
    // collected once more.
    for (std::size_t i = 0; i < clients.size(); ++i) answers[i] += clients[i]->readAll();
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(status(answers[i]), "HTTP/1.1 200 OK") << answers[i].toStdString() << " "
                                                          << clients[i]->errorString().toStdString();
    // Each holder is dropped at its own time limit: the first place freed may have served every client before
    // the others' limits came.
    for (const auto& holder : holders)
        EXPECT_TRUE(waitUntil([&] { return holder->state() == QAbstractSocket::UnconnectedState; }, 5s));
}

TEST(LocalRequestHead, ReadsHeadsAcrossReadsAndKeepsTheLastHeader) {
    const std::string head =
        "POST /mcp?q HTTP/1.1\r\nHost:  localhost \r\nX-A: 1\r\nx-a: 2\r\nContent-Length: 3\r\n\r\nabc";
    // The first 30 bytes end inside the Host line, after "Host:  l". That is a head still on its
    // way, not a faulty one.
    EXPECT_EQ(LocalRequest::readHead(head.substr(0, 30)).status, LocalRequest::HeadStatus::needMore);
    const LocalRequest::Head read = LocalRequest::readHead(head);
    ASSERT_EQ(read.status, LocalRequest::HeadStatus::ready);
    EXPECT_EQ(read.request->method, "POST");
    EXPECT_EQ(read.request->target, "/mcp?q");
    // The spaces around the value are cut off.
    EXPECT_EQ(read.request->header("host"), "localhost");
    // X-A and x-a are one name, and of the two values the later one, 2, is kept.
    EXPECT_EQ(read.request->header("x-a"), "2");
    EXPECT_EQ(read.request->contentLength, 3);
    // bodyStart points just past the blank line, so body bytes that came in the same read as the
    // head are not lost.
    EXPECT_EQ(head.substr(read.bodyStart), "abc");
    // A head that grows without ending is given up instead of being waited for without bound.
    EXPECT_EQ(LocalRequest::readHead(std::string(70'000, 'a')).status, LocalRequest::HeadStatus::drop);
    // A head that ends right at the limit is read the same whole or arriving a byte at a time.
    const std::string atLimit =
        "GET /mcp HTTP/1.1\r\nX: " + std::string(LocalRequest::largestHead - 22, 'a') + "\r\n\r\n";
    // The request line takes 19 bytes with its line end and "X: " takes 3, hence the 22 taken off
    // above: the blank line begins exactly at largestHead.
    ASSERT_EQ(atLimit.find("\r\n\r\n"), LocalRequest::largestHead);
    EXPECT_EQ(LocalRequest::readHead(atLimit).status, LocalRequest::HeadStatus::ready);
    // Without its last byte this text is already 3 bytes longer than largestHead, and still the
    // answer is needMore. Dropping it here would make the outcome depend on how the bytes happen
    // to be split.
    EXPECT_EQ(LocalRequest::readHead(atLimit.substr(0, atLimit.size() - 1)).status,
              LocalRequest::HeadStatus::needMore);
    EXPECT_TRUE(LocalRequest::sameBytes("Bearer k", "Bearer k"));
    EXPECT_FALSE(LocalRequest::sameBytes("Bearer k", "Bearer j"));
    // Texts of different length do not match, even where one is the beginning of the other.
    EXPECT_FALSE(LocalRequest::sameBytes("Bearer k", "Bearer kk"));
}

}  // namespace
}  // namespace kestrune
