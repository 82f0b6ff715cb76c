// Kept connections of the local endpoint: several requests on one client connection, each checked on its
// own; the connection to the server reused; chunked relaying; the request limit and the idle timeout.
#include "tests/app/link/LocalEndpointFixture.h"
#include "KestruneCore/link/ResponseReader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <memory>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::initialize;
using testing::LocalEndpointTest;
using testing::waitUntil;

// What readAnswer() found. The head is filled in only when whole is true; after a timeout or a
// broken answer it keeps its default values, and raw shows what did arrive.
struct Answer {
    ResponseReader::Head head;
    // The content as the reader delivers it, while raw keeps the bytes as they came, head and
    // framing included.
    std::string body;
    std::string raw;
    bool whole = false;
};

/// One answer off an open connection, its end found by its own framing; bytes after it stay unread.
Answer readAnswer(QTcpSocket& socket, std::chrono::milliseconds timeout = 5s) {
    ResponseReader reader;
    Answer answer;
    waitUntil(
        [&] {
            while (socket.bytesAvailable() > 0 && reader.state() != ResponseReader::State::done) {
                // One byte at a time, so that the reader's state is looked at after each and
                // nothing past the end is taken. Where two answers arrive together, the second
                // stays in the socket for the next call.
                const QByteArray byte = socket.read(1);
                answer.raw += byte.toStdString();
                reader.feed(std::string_view(byte.constData(), 1), answer.body);
            }
            // The buffer is empty by now, so the reader can be told that no more will come. An
            // answer without a length ends only this way, and a broken one need not wait for the
            // timeout.
            if (socket.state() == QAbstractSocket::UnconnectedState) reader.close();
            return reader.state() == ResponseReader::State::done || reader.state() == ResponseReader::State::failed;
        },
        timeout);
    // False after a timeout as well as after a failure, so callers that need a full answer check
    // it.
    answer.whole = reader.state() == ResponseReader::State::done;
    if (answer.whole) answer.head = reader.head();
    return answer;
}

QByteArray listTools(int id) {
    // The id is there to match an answer to its request when several are sent on one connection.
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":"tools/list"})";
}

class KeptConnectionTest : public LocalEndpointTest {
protected:
    void SetUp() override {
        LocalEndpointTest::SetUp();
        // Fetched now, so that the server's connections counted below are the endpoint's.
        ASSERT_TRUE(QCoro::waitFor(connection->appToken()));
    }
    bool open(QTcpSocket& socket) {
        socket.connectToHost(QHostAddress::LocalHost, endpoint->port());
        return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    QByteArray jsonHeaders() const {
        return keyed() + "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
    }
    QByteArray keptRequest(const QByteArray& body, const QByteArray& more = {}) {
        // The last argument asks for the connection to be kept. The extra text must consist of
        // whole header lines, each with its own line end, because the head goes on right after it.
        return request(jsonHeaders() + more, body, "/mcp", true);
    }
    /// Opens a session on the socket: its id.
    QByteArray initializeOn(QTcpSocket& socket) {
        socket.write(keptRequest(initialize));
        const Answer answer = readAnswer(socket);
        // An EXPECT, since gtest's ASSERT needs a function that returns nothing. A failure here
        // therefore does not stop the caller, which checks the id itself where it needs one.
        EXPECT_EQ(answer.head.status, 200) << answer.raw;
        return QByteArray::fromStdString(answer.head.header("mcp-session-id"));
    }
};

// A kept connection with room for three requests and 300 ms of idling, so that both ways of ending
// it come quickly. As in every such fixture here, the limits are set in the constructor to be in
// place before SetUp().
class ShortLivedConnectionTest : public KeptConnectionTest {
protected:
    ShortLivedConnectionTest() {
        idleTimeout = 300ms;
        mostRequests = 3;
    }
};

TEST_F(KeptConnectionTest, RequestAfterRequestOnOneConnectionAndOneConnectionToTheServer) {
    // Taken after SetUp(), so the connection used to fetch the app token is already in the number
    // and drops out of the difference below.
    const int serverConnections = server.http.connectionsAccepted();
    QTcpSocket socket;
    ASSERT_TRUE(open(socket));
    const QByteArray session = initializeOn(socket);
    ASSERT_FALSE(session.isEmpty());

    socket.write(keptRequest(listTools(1), "Mcp-Session-Id: " + session + "\r\n"));
    Answer answer = readAnswer(socket);
    ASSERT_TRUE(answer.whole);
    EXPECT_EQ(answer.head.header("connection"), "keep-alive");
    // The max value is the number of requests still allowed after this one. Two have been answered
    // here, the opening of the session and this listing, so 998 left means a limit of 1000.
    EXPECT_EQ(answer.head.header("keep-alive"), "timeout=10, max=998");
    EXPECT_NE(answer.body.find("\"get_frames\""), std::string::npos);

    // Two requests written at once are answered in order.
    socket.write(keptRequest(listTools(5), "Mcp-Session-Id: " + session + "\r\n") +
                 keptRequest(listTools(6), "Mcp-Session-Id: " + session + "\r\n"));
    for (const int id : {5, 6}) {
        answer = readAnswer(socket);
        ASSERT_TRUE(answer.whole);
        // Both answers carry the id of their request, so a swapped pair would be noticed: 5 must
        // be read before 6.
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).object().value("id").toInt(), id);
    }

    // A client that waits for "100 Continue" before its body gets it.
    const QByteArray body = listTools(7);
    // Only the head is sent. The body follows once the interim answer has come, so an endpoint
    // that silently waited for the body would stop both sides.
    socket.write("POST /mcp HTTP/1.1\r\n" + jsonHeaders() + "Mcp-Session-Id: " + session +
                 "\r\nExpect: 100-continue\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    QByteArray interim;
    ASSERT_TRUE(waitUntil([&] {
        // The interim answer is 21 characters and two line ends, 25 bytes. Reading no more than
        // what is missing of these leaves the real answer to readAnswer().
        interim += socket.read(25 - interim.size());
        return interim.size() == 25;
    }));
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    socket.write(body);
    EXPECT_EQ(readAnswer(socket).head.status, 200);

    // Another client's requests go over the same connection to the server.
    QTcpSocket second;
    ASSERT_TRUE(open(second));
    initializeOn(second);
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    // One more than at the start, though two clients have sent requests: the endpoint's connection
    // to the server does not belong to a single client.
    EXPECT_EQ(server.http.connectionsAccepted(), serverConnections + 1);
    // The session of the first client, the listings 1, 5, 6 and 7, and the session of the second
    // client.
    EXPECT_EQ(server.http.requestsTo("/mcp").size(), 6);
}

TEST_F(KeptConnectionTest, EveryRequestIsCheckedAndARefusalClosesTheConnection) {
    const QByteArray port = QByteArray::number(endpoint->port());
    struct Case {
        QByteArray request;
        QByteArray status;  ///< empty: closed without an answer
    };
    const QByteArray key = "Authorization: Bearer " + connection->key().toUtf8() + "\r\n";
    // Each row is sent on a connection whose first request was accepted, so a check made once per
    // connection would let it through. A body in chunks is refused with 411 although the key is
    // right, because the endpoint wants its length beforehand. The last two rows are closed
    // without an answer.
    const std::vector<Case> cases{
        {request("Host: " + host + "\r\n", initialize, "/mcp", true), "401"},
        {request("Host: " + host + "\r\nAuthorization: Bearer kvml_old\r\n", initialize, "/mcp", true), "401"},
        {request("Host: rebound.example:" + port + "\r\n" + key, initialize, "/mcp", true), "403"},
        {request(keyed() + "Origin: https://evil.example\r\n", initialize, "/mcp", true), "403"},
        {request(keyed(), initialize, "/other", true), "404"},
        {"POST /mcp HTTP/1.1\r\n" + keyed() + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "411"},
        {"POST /mcp HTTP/1.1\r\n" + keyed() + "Content-Length: 50000001\r\n\r\n", ""},
        {"GARBAGE\r\n\r\n", ""},
    };
    int relayed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.left(80).toStdString());
        QTcpSocket socket;
        ASSERT_TRUE(open(socket));
        // The good request that comes first; it is the only one of this round that may reach the
        // server.
        initializeOn(socket);
        ++relayed;
        socket.write(c.request);
        const Answer answer = readAnswer(socket);
        if (c.status.isEmpty()) {
            // The raw bytes are checked, because an empty head would also be the result of an
            // answer cut short.
            EXPECT_TRUE(answer.raw.empty()) << answer.raw;
        } else {
            EXPECT_EQ(answer.head.status, c.status.toInt()) << answer.raw;
            EXPECT_EQ(answer.head.header("connection"), "close");
        }
        // Closing matters because the body of a refused request may still be unread, and on a
        // connection left open its bytes would be taken for the next request.
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    }
    // Only the good requests reached the server.
    EXPECT_EQ(server.http.requestsTo("/mcp").size(), relayed);
}

// Room for two connections only, so that a third must get its place from one of them.
class CrowdedEndpointTest : public KeptConnectionTest {
protected:
    CrowdedEndpointTest() { mostConnections = 2; }
};

// Unlike clients in the middle of a request, which keep their place until a time limit, a
// connection that only waits for its next request can be given up at once when another client
// needs the place.
TEST_F(CrowdedEndpointTest, AKeptConnectionWithoutARequestMakesRoomForANewOne) {
    QTcpSocket first, second, busy;
    ASSERT_TRUE(open(first));
    initializeOn(first);
    ASSERT_TRUE(open(second));
    initializeOn(second);
    // Both wait for a further request; a third client takes the place of one of them.
    ASSERT_TRUE(open(busy));
    EXPECT_FALSE(initializeOn(busy).isEmpty());
    // Either of the two may be the one to go; the test does not lay down which.
    EXPECT_TRUE(waitUntil([&] {
        return first.state() == QAbstractSocket::UnconnectedState || second.state() == QAbstractSocket::UnconnectedState;
    }));
    // One place was needed, so the other connection must still be open.
    EXPECT_FALSE(first.state() == QAbstractSocket::UnconnectedState && second.state() == QAbstractSocket::UnconnectedState);
}

TEST_F(ShortLivedConnectionTest, TheConnectionClosesAfterItsLastRequestOrWhenIdle) {
    QTcpSocket socket;
    ASSERT_TRUE(open(socket));
    // The timeout is given in whole seconds, so 300 ms appear as 0. Of three requests, 2 are left
    // after the first and 1 after the second.
    for (const char* expected : {"timeout=0, max=2", "timeout=0, max=1"}) {
        socket.write(keptRequest(initialize));
        const Answer answer = readAnswer(socket);
        EXPECT_EQ(answer.head.header("keep-alive"), expected);
        EXPECT_EQ(answer.head.header("connection"), "keep-alive");
    }
    // The third request uses up the limit. It is still answered in full, and its answer announces
    // the close, so the client knows not to send another on this connection.
    socket.write(keptRequest(initialize));
    Answer answer = readAnswer(socket);
    EXPECT_EQ(answer.head.status, 200);
    EXPECT_EQ(answer.head.header("connection"), "close");
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));

    // Idle after an answer: closed by the endpoint.
    QTcpSocket idle;
    ASSERT_TRUE(open(idle));
    idle.write(keptRequest(initialize));
    EXPECT_EQ(readAnswer(idle).head.status, 200);
    // Only one of the three requests was used, so this close comes from the idle timeout and not
    // from the request limit.
    EXPECT_TRUE(waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, 3s));

    // HTTP/1.0 closes unless it asks to keep the connection.
    QTcpSocket old;
    ASSERT_TRUE(open(old));
    old.write("POST /mcp HTTP/1.0\r\n" + jsonHeaders() + "Content-Length: " + QByteArray::number(initialize.size()) +
              "\r\n\r\n" + initialize);
    answer = readAnswer(old);
    EXPECT_EQ(answer.head.status, 200);
    EXPECT_EQ(answer.head.header("connection"), "close");
}

TEST_F(KeptConnectionTest, AStreamWithoutALengthGoesInChunksLineByLine) {
    // A server whose event stream has no length: it ends when the server closes, each line sent alone.
    QTcpServer upstream;
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost, 0));
    // This server has no /app-token; the token fetched in SetUp() is used for it.
    defaults->setValue("connectorURL", QStringLiteral("http://127.0.0.1:%1").arg(upstream.serverPort()));
    QPointer<QTcpSocket> serverSide;
    QObject::connect(&upstream, &QTcpServer::newConnection, [&] {
        serverSide = upstream.nextPendingConnection();
        QObject::connect(serverSide, &QTcpSocket::readyRead, [&] {
            if (!serverSide->readAll().contains("\r\n\r\n")) return;
            serverSide->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: one\n");
        });
    });
    QTcpSocket client;
    ASSERT_TRUE(open(client));
    // Without Connection: close the client's connection must outlast the answer. As the server
    // gives no length, the endpoint has to mark the end itself, and it does so with chunks.
    client.write("GET /mcp HTTP/1.1\r\n" + keyed() + "Accept: text/event-stream\r\n\r\n");
    QByteArray seen;
    ASSERT_TRUE(waitUntil([&] {
        seen += client.readAll();
        // The line end after the text belongs to the chunk and not to the stream.
        return seen.endsWith("data: one\n\r\n");
    }));
    EXPECT_TRUE(seen.startsWith("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n"))
        << seen.toStdString();
    // "data: one" and its line feed are 10 bytes, which is the hexadecimal a before the line.
    EXPECT_TRUE(seen.endsWith("\r\n\r\na\r\ndata: one\n\r\n")) << seen.toStdString();
    // One write with two lines: the text with its line feed goes as a chunk of a bytes, and the
    // empty line that ends the event as a chunk of 1 byte.
    serverSide->write("data: two\n\n");
    ASSERT_TRUE(waitUntil([&] {
        seen += client.readAll();
        return seen.endsWith("a\r\ndata: two\n\r\n1\r\n\n\r\n");
    })) << seen.toStdString();
    // The server ends the stream: the answer ends, the client's connection stays for the next request.
    serverSide->disconnectFromHost();
    // The chunk of length 0 ends the answer, so the client learns of the end without losing its
    // connection.
    ASSERT_TRUE(waitUntil([&] {
        seen += client.readAll();
        return seen.endsWith("0\r\n\r\n");
    }));
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
    // The connection to the server is closed by now, so this request makes the endpoint open
    // another, and the handler above puts the new socket into serverSide.
    client.write("GET /mcp HTTP/1.1\r\n" + keyed() + "Accept: text/event-stream\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] {
        seen += client.readAll();
        // Everything received since the start is still in the text, so the second stream shows as
        // a second "data: one".
        return seen.count("data: one") == 2;
    }));
}

TEST_F(KeptConnectionTest, AServerThatDroppedTheKeptConnectionIsReachedAgain) {
    QTcpSocket socket;
    ASSERT_TRUE(open(socket));
    // Leaves the endpoint with an open connection to the server, the one that is lost next.
    initializeOn(socket);
    // The server goes and comes back on its port: the kept connection to it is gone.
    const quint16 port = quint16(QUrl(server.http.baseUrl()).port());
    server.http.stop();
    // The same port as before, so that connectorURL stays right and only the connection is stale.
    ASSERT_TRUE(server.http.start(port));
    // The client's own connection has stayed open, and it gets a normal answer without noticing
    // the loss.
    EXPECT_FALSE(initializeOn(socket).isEmpty());
    // And while it is down, the client hears so and keeps nothing half-done.
    server.http.stop();
    socket.write(keptRequest(initialize));
    const Answer answer = readAnswer(socket);
    // The status is known only from a complete answer, so this also shows that the 502 was
    // properly ended.
    EXPECT_EQ(answer.head.status, 502) << answer.raw;
}


TEST_F(KeptConnectionTest, ARequestTheServerClosedOnAKeptConnectionGoesAgainOnANewOne) {
    // A server that answers the first request on each connection and closes on the second, as one whose own
    // idle timeout ran out just as the request came.
    QTcpServer upstream;
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost, 0));
    defaults->setValue("connectorURL", QStringLiteral("http://127.0.0.1:%1").arg(upstream.serverPort()));
    int connections = 0, answered = 0;
    QObject::connect(&upstream, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = upstream.nextPendingConnection();
        ++connections;
        // Counts the requests of this one connection. It is shared because each connection needs
        // its own number, and that number must live as long as the handler.
        auto served = std::make_shared<int>(0);
        QObject::connect(socket, &QTcpSocket::readyRead, [socket, served, &answered] {
            if (!socket->readAll().contains("\r\n\r\n")) return;
            // The second request on a connection is dropped without a single byte of answer.
            if (++*served > 1) {
                socket->abort();
                return;
            }
            ++answered;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        });
    });
    QTcpSocket socket;
    ASSERT_TRUE(open(socket));
    // The first pass is answered on connection 1. In the second pass connection 1 is cut, the
    // endpoint sends the request again, and it is the first on connection 2. The client sees two
    // good answers, and the server counts two connections and two answers.
    for (int i = 0; i < 2; ++i) {
        socket.write(keptRequest(initialize));
        const Answer answer = readAnswer(socket);
        EXPECT_EQ(answer.head.status, 200) << answer.raw;
        EXPECT_EQ(answer.body, "{}");
    }
    EXPECT_EQ(connections, 2);
    EXPECT_EQ(answered, 2);
}

TEST_F(KeptConnectionTest, AToolCallThatReachedTheServerIsNeverSentAgain) {
    // A server that answers anything but a tool call, and closes on a tool call without an answer: the call
    // may have run there all the same.
    QTcpServer upstream;
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost, 0));
    defaults->setValue("connectorURL", QStringLiteral("http://127.0.0.1:%1").arg(upstream.serverPort()));
    int calls = 0;
    QObject::connect(&upstream, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = upstream.nextPendingConnection();
        // Gathered over several reads, since the head and the body of a request may come
        // separately.
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, [socket, received, &calls] {
            *received += socket->readAll();
            const qsizetype end = received->indexOf("\r\n\r\n");
            // Waits until a closing brace follows the head. In both requests used here the
            // method's name stands before the first such brace, so it can be looked for from then
            // on.
            if (end < 0 || !received->mid(end).contains('}')) return;
            const bool call = received->contains("tools/call");
            // Emptied so that the next request on this connection is judged by its own text.
            received->clear();
            if (call) {
                ++calls;
                socket->abort();
                return;
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        });
    });
    QTcpSocket socket;
    ASSERT_TRUE(open(socket));
    // Leaves a used connection open to the server, so the tool call goes out in the same situation
    // in which another request would be repeated.
    socket.write(keptRequest(listTools(1)));
    EXPECT_EQ(readAnswer(socket).head.status, 200);
    const QByteArray call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"set_edit"}})";
    socket.write(keptRequest(call));
    const Answer answer = readAnswer(socket);
    // The client is told of the failure and can decide for itself. Repeating the call could carry
    // out an edit twice, and calls would then be 2.
    EXPECT_EQ(answer.head.status, 502) << answer.raw;
    EXPECT_EQ(calls, 1);
}

TEST_F(KeptConnectionTest, AnHttpsServerIsReachedOnlyWithACertificateThisComputerTrusts) {
    // A server on this computer with a certificate made now for 127.0.0.1.
    QTemporaryDir folder;
    QProcess openssl;
    // Needs the openssl program on the path. The certificate is its own issuer, so nothing on the
    // computer vouches for it yet, and it names the IP address because the address in the URL is
    // compared with it. The key is written without a passphrase so that it can be read below.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", folder.filePath("key.pem"), "-out", folder.filePath("cert.pem"), "-days", "1",
                              "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(openssl.waitForFinished(30'000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
    QFile certFile(folder.filePath("cert.pem")), keyFile(folder.filePath("key.pem"));
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(certFile.readAll());
    // The kind of key must be named to match the one that was made.
    const QSslKey key(keyFile.readAll(), QSsl::Ec);
    ASSERT_FALSE(certificate.isNull());
    ASSERT_FALSE(key.isNull());

    QSslServer upstream;
    QSslConfiguration serverConfiguration = QSslConfiguration::defaultConfiguration();
    serverConfiguration.setLocalCertificate(certificate);
    serverConfiguration.setPrivateKey(key);
    upstream.setSslConfiguration(serverConfiguration);
    // One entry for each request head that got through the encryption. It stays empty as long as
    // the endpoint breaks off the handshake.
    QList<QByteArray> heads;
    // Comes once a connection is in the queue, which here is after the handshake; newConnection
    // can come before there is a socket to take.
    QObject::connect(&upstream, &QSslServer::pendingConnectionAvailable, [&] {
        while (QTcpSocket* socket = upstream.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, [socket, &heads] {
                const QByteArray head = socket->readAll();
                if (!head.contains("\r\n\r\n")) return;
                heads.append(head);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 8\r\n\r\n{\"ok\":1}");
            });
        }
    });
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost, 0));
    defaults->setValue("connectorURL", QStringLiteral("https://127.0.0.1:%1").arg(upstream.serverPort()));

    QTcpSocket socket;
    ASSERT_TRUE(open(socket));
    socket.write(keptRequest(initialize));
    Answer answer = readAnswer(socket);
    // A certificate problem reaches the client like any other failure to reach the server.
    EXPECT_EQ(answer.head.status, 502);
    EXPECT_NE(answer.body.find("Kestro's server: "), std::string::npos);
    // No head arrived, so the app token was not sent before the certificate was accepted.
    EXPECT_TRUE(heads.isEmpty());

    // Trusted now: the request goes through, with the app token.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(certificate);
    // This default holds for the whole process. The endpoint takes it up for the connection it
    // opens next, without being restarted.
    QSslConfiguration::setDefaultConfiguration(trusting);
    QTcpSocket again;
    ASSERT_TRUE(open(again));
    again.write(keptRequest(initialize));
    answer = readAnswer(again);
    // Put back before the checks that follow, one of which can end the test early, so that later
    // tests do not inherit the added certificate.
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_EQ(answer.head.status, 200) << answer.raw;
    EXPECT_EQ(answer.body, "{\"ok\":1}");
    ASSERT_EQ(heads.size(), 1);
    // Host names the server and its port, not the endpoint's address that the client wrote.
    EXPECT_TRUE(heads[0].startsWith("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(upstream.serverPort()) +
                                    "\r\n"));
    EXPECT_TRUE(heads[0].contains("\r\nAuthorization: Bearer app-token-1\r\n"));
}

}  // namespace
}  // namespace kestrune
