// Round trips of MCP tool calls through the local endpoint, the stand-in server and the server link, against
// the same calls without the endpoint and straight into the device tools; get_frames of six 512 px frames;
// and 50 clients calling at once, with the process' memory before and after.

#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/LocalEndpoint.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "bench/PrivateWorld.h"
#include "tests/support/core/MediaFixtures.h"
#include "server/StandInServer.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <tuple>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// Measures the same tool calls at three depths: straight into the bridge's tools, through the HTTP
// server and its link to the bridge, and through the local endpoint in front of that server. The
// whole chain lives in this one process, and main builds it in order: environment and project
// root, the project with its clip, the server, the bridge, then the endpoint. Client speaks MCP
// over HTTP as coroutines, and wait() runs the event loop until one has finished. Subtracting the
// medians of two depths gives the cost of the layers between them.
class SignedIn : public IdentityTokenProvider {
public:
    QString signedInUserID() const override { return QStringLiteral("u1"); }
    // Completes without suspending and always with the same token, so signing in adds no waiting
    // to the figures.
    QCoro::Task<Result> identityToken() override {
        co_return Result{Result::Status::ok, QStringLiteral("id-u1")};
    }
};

double residentMiB() {
    // The first field is the total size of the process and the second its resident part, both in
    // pages. If the file cannot be opened, both stay 0.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // Counts pages of 4,096 bytes: 25,600 pages are 100 MiB.
    return double(resident) * 4096.0 / (1024.0 * 1024.0);
}

/// The machine's load over the last minute (figures taken on a busy machine are slower).
double loadAverage() {
    std::ifstream file("/proc/loadavg");
    // The first field is the one-minute average; it stays 0 if the file cannot be read.
    double load = 0;
    file >> load;
    return load;
}

/// Processor seconds the process used so far, every thread counted.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Adds user and system time, so work done in the kernel, such as socket traffic, is included.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    std::vector<double> ms;
    // Sorts the samples in place, so their order of measurement is lost after the first call.
    // Without samples the result is 0.
    double percentile(double p) {
        std::sort(ms.begin(), ms.end());
        if (ms.empty()) return 0;
        // Picks the nearest sample and does not interpolate. With 1,000 samples, 0.5 gives index
        // 500 and 0.99 gives index 989; with 10 samples the median is the sixth.
        return ms[std::min(ms.size() - 1, std::size_t(p * double(ms.size() - 1) + 0.5))];
    }
};

/// One MCP client over plain HTTP: a session, then tool calls.
class Client {
public:
    Client(QString url, QByteArray bearer) : url_(std::move(url)), bearer_(std::move(bearer)) {}

    // Succeeds only if the answer has a result and post() has picked up a session id from the
    // headers; later calls send that id along.
    QCoro::Task<bool> initialize() {
        // Named first: g++ 12 mishandles braced temporaries inside a co_await expression.
        const QJsonObject message = initializeMessage();
        const QJsonObject answer = co_await post(message);
        co_return answer.contains("result") && !session_.isEmpty();
    }
    /// The result's content, or an empty array on any failure.
    QCoro::Task<QJsonArray> call(QString tool, QJsonObject arguments) {
        // Counts up before use, so the first call has id 1 and does not clash with the 0 of
        // initialize.
        const QJsonObject message = callMessage(++id_, tool, arguments);
        const QJsonObject answer = co_await post(message);
        const QJsonObject result = answer.value("result").toObject();
        // Covers a tool that reports an error inside its result, a protocol error that has no
        // result, and the empty object post() gives for an unreadable body.
        if (result.value("isError").toBool() || !answer.contains("result")) {
            // Only the first failure of each client is printed, cut to 300 bytes, so a broken run
            // does not flood the output; the callers count the rest.
            if (!errorShown_)
                std::fprintf(stderr, "call failed: %s\n",
                             QJsonDocument(answer).toJson(QJsonDocument::Compact).left(300).constData());
            errorShown_ = true;
            co_return QJsonArray();
        }
        co_return result.value("content").toArray();
    }

private:
    static QJsonObject initializeMessage() {
        return QJsonObject{
            {"jsonrpc", "2.0"},
            {"id", 0},
            {"method", "initialize"},
            {"params", QJsonObject{{"protocolVersion", "2025-06-18"},
                                   {"capabilities", QJsonObject{}},
                                   {"clientInfo", QJsonObject{{"name", "bench"}, {"version", "1"}}}}}};
    }
    static QJsonObject callMessage(int id, const QString& tool, const QJsonObject& arguments) {
        return QJsonObject{{"jsonrpc", "2.0"},
                           {"id", id},
                           {"method", "tools/call"},
                           {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
    }
    // Takes the message by value, because the coroutine goes on after its caller's statement may
    // have ended and needs a copy of its own.
    QCoro::Task<QJsonObject> post(QJsonObject message) {
        QNetworkRequest request{QUrl(url_)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Accept", "application/json, text/event-stream");
        request.setRawHeader("Authorization", "Bearer " + bearer_);
        // The first request has no session yet and must go out without the header.
        if (!session_.isEmpty()) request.setRawHeader("Mcp-Session-Id", session_);
        // Owns the reply across the suspension and deletes it when the coroutine ends.
        std::unique_ptr<QNetworkReply> reply(
            network_.post(request, QJsonDocument(message).toJson(QJsonDocument::Compact)));
        co_await reply.get();
        if (reply->hasRawHeader("Mcp-Session-Id")) session_ = reply->rawHeader("Mcp-Session-Id");
        // A body that is not a JSON object, such as the empty one after a failed connection,
        // becomes an empty object, which the callers treat as a failure.
        co_return QJsonDocument::fromJson(reply->readAll()).object();
    }

    QString url_;
    QByteArray bearer_;
    QByteArray session_;
    int id_ = 0;
    bool errorShown_ = false;
    // One manager per client, so clients do not share pooled connections and 50 of them act like
    // 50 separate programs.
    QNetworkAccessManager network_;
};

// Keeps the event loop running while it blocks the caller; network replies could not arrive
// otherwise.
template <class T>
T wait(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

}  // namespace

int main(int argc, char** argv) {
    kestrune::bench::PrivateWorld world;  // folders of its own, before the application reads them
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    // Set before the stores, bridge and endpoint are built, so that they find the temporary folder
    // and the file-based secret store.
    qputenv("XDG_DATA_HOME", tmp.filePath("data").toUtf8());
    qputenv("KESTRUNE_SECRET_STORE", "file");
    const QString root = tmp.filePath("root");
    // Creates the parent folders too. The copy of the clip below needs them, since QFile::copy
    // makes no folders.
    QDir().mkpath(root + "/p1/media");
    setProjectsRootForTesting(root);

    testing::MediaFixtures media;
    const auto clip = media.make("hd.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=4",
                                            "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    QFile::copy(QString::fromStdString(clip.string()), root + "/p1/media/hd.mp4");
    ProjectStore store(QStringLiteral("p1"));
    // Written by hand to agree with the clip made above: 4 s of 1280x720. The id "hd" is the name
    // the tool calls ask for.
    ClipAnalysis record;
    record.id = "hd";
    record.duration = 4;
    record.media.width = 1280;
    record.media.height = 720;
    store.addAnalysis(record);

    StandInServer server(DeviceTools::toolTable());
    if (!server.http.start()) return 1;
    UserDefaults defaults(tmp.filePath("kestrune.conf"));
    // Stored once the server has started and before the bridge, connection and endpoint are built
    // on these same defaults.
    defaults.setValue("connectorURL", server.http.baseUrl());
    SignedIn identity;
    PhoneBridge bridge(PhoneBridge::Options{&defaults, &identity});
    bridge.start(store);
    // Going online depends on events being processed, so they are pumped here, for 5 s at most.
    QDeadlineTimer deadline(5s);
    while (bridge.state().phase != PhoneBridge::Phase::online && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    LocalConnection connection(LocalConnection::Options{&defaults, &identity});
    LocalEndpoint endpoint(connection, LocalEndpoint::Options{&defaults, 0});
    endpoint.start();
    // Built only after start(), from the port the endpoint reports.
    const QString endpointURL = QStringLiteral("http://127.0.0.1:%1/mcp").arg(endpoint.port());
    const QString serverURL = server.http.baseUrl() + QStringLiteral("/mcp");
    const QJsonObject trivial{{"clip", "hd"}};  // get_frames without times: the lookup and one text block

    std::printf("endpoint bench (%d calls each; p50 / p99 in ms), load average %.1f on %d processors\n", 1000,
                loadAverage(), QThread::idealThreadCount());
    Figures direct;
    // Calls run strictly one after another, so these are times of single calls and not throughput.
    // They are the baseline for the figures below.
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer timer;
        timer.start();
        wait(bridge.tools().call("get_frames", trivial));
        direct.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("  device tools alone:                    %.3f / %.3f\n", direct.percentile(0.5),
                direct.percentile(0.99));

    // Opens a fresh session, makes 1,000 calls in sequence and returns the median, or 0 if the
    // session cannot be opened. Failed calls are counted, and their times stay among the samples.
    auto roundTrips = [&](const QString& url, const QByteArray& bearer, const char* label) {
        // The server's counter keeps growing, so only the difference belongs to this run. For the
        // endpoint's run it shows the connections that reach the server, not those the client
        // opens to the endpoint.
        const int connectionsBefore = server.http.connectionsAccepted();
        Client client(url, bearer);
        if (!wait(client.initialize())) {
            std::printf("  %s: initialize failed\n", label);
            return 0.0;
        }
        Figures figures;
        int errors = 0;
        for (int i = 0; i < 1000; ++i) {
            QElapsedTimer timer;
            timer.start();
            if (wait(client.call("get_frames", trivial)).isEmpty()) ++errors;
            figures.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        const double p50 = figures.percentile(0.5);
        std::printf("  %-38s %.3f / %.3f (%d errors, %d connections to the server)\n", label, p50,
                    figures.percentile(0.99), errors, server.http.connectionsAccepted() - connectionsBefore);
        return p50;
    };
    const double viaServer = roundTrips(serverURL, "app-token-1", "server and link:");
    const double viaEndpoint =
        roundTrips(endpointURL, connection.key().toUtf8(), "endpoint, server and link:");
    // With medians of 0.5 ms for the tools, 1.5 through the server and 1.9 through the endpoint,
    // this prints 0.4 for the endpoint and 1.0 for server and link.
    std::printf("  the endpoint adds %.3f ms at p50; server and link add %.3f ms over the tools alone\n",
                viaEndpoint - viaServer, viaServer - direct.percentile(0.5));

    {
        Figures frames;
        const double processorBefore = processorSeconds();
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer timer;
            timer.start();
            wait(bridge.tools().call(
                "get_frames",
                QJsonObject{
                    {"clip", "hd"}, {"times", QJsonArray{0.2, 0.8, 1.4, 2.0, 2.6, 3.2}}, {"size", 512}}));
            frames.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        // The factor 100 turns seconds over ten calls into milliseconds per call (times 1,000,
        // divided by 10) and must follow the loop count: 0.5 s in total gives 50 ms. Work spread
        // over several threads can make this larger than the median.
        std::printf(
            "get_frames of six 512 px frames in the device tools alone: median %.1f ms, %.1f ms of processor "
            "time "
            "per call\n",
            frames.percentile(0.5), (processorSeconds() - processorBefore) * 100);
    }
    for (const auto& [url, bearer, label] :
         {std::tuple{serverURL, QByteArray("app-token-1"), "the server and link"},
          std::tuple{endpointURL, connection.key().toUtf8(), "the endpoint"}}) {
        Client client(url, bearer);
        // Done before the loop, so opening the session is not part of the times.
        wait(client.initialize());
        Figures frames;
        int images = 0;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer timer;
            timer.start();
            const QJsonArray content = wait(client.call(
                "get_frames",
                QJsonObject{
                    {"clip", "hd"}, {"times", QJsonArray{0.2, 0.8, 1.4, 2.0, 2.6, 3.2}}, {"size", 512}}));
            frames.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            // Leaves out the one text block: seven blocks mean six images. Only the count of the
            // last call is printed.
            images = int(content.size()) - 1;
        }
        std::printf("get_frames of six 512 px frames through %s: median %.1f ms (%d images)\n", label,
                    frames.percentile(0.5), images);
    }

    {
        // Read before the clients exist, so the later figures include their own memory as well as
        // the endpoint's and the server's.
        const double before = residentMiB();
        std::vector<std::unique_ptr<Client>> clients;
        for (int c = 0; c < 50; ++c)
            clients.push_back(std::make_unique<Client>(endpointURL, connection.key().toUtf8()));
        int errors = 0, done = 0;
        double half = 0;
        // The captures live in this lambda object and not in the coroutine, so the lambda must
        // outlive the tasks. It does, as they are awaited within the same block. The clients are
        // held by pointer, so the references stay valid.
        auto run = [&](Client& client) -> QCoro::Task<void> {
            // A failed start counts as one error and the client still makes its 100 calls, so
            // errors can exceed the number of calls.
            if (!co_await client.initialize()) ++errors;
            for (int i = 0; i < 100; ++i) {
                if ((co_await client.call("get_frames", trivial)).isEmpty()) ++errors;
                // Half of the 50 * 100 calls. The count rises by one at a time, so this is hit
                // once, while the clients are still busy.
                if (++done == 2500) half = residentMiB();
            }
        };
        QElapsedTimer timer;
        timer.start();
        std::vector<QCoro::Task<void>> tasks;
        // A QCoro task starts running when it is created, up to its first suspension, so the
        // clients are already under way before the first wait.
        for (auto& client : clients) tasks.push_back(run(*client));
        // Waiting for one task drives the event loop for the others too, so the order of waiting
        // does not hold them back.
        for (auto& task : tasks) QCoro::waitFor(std::move(task));
        // The last memory figure is taken while the clients and their sessions are still alive.
        std::printf(
            "50 clients x 100 calls at once: %d calls in %.1f s, %d errors; resident memory %.1f MiB before, "
            "%.1f at half, %.1f after\n",
            done, double(timer.elapsed()) / 1000.0, errors, before, half, residentMiB());
    }
    // Read next to the figure from the start, this shows whether the load on the machine changed
    // during the run.
    std::printf("load average %.1f at the end\n", loadAverage());
    setProjectsRootForTesting({});
    return 0;
}
