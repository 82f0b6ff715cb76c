// kestrune-server: the stand-in for Kestro's server on this machine. Point the app at it with the
// connectorURL setting ("http://127.0.0.1:<port>"). It holds no secret and serves loopback peers only.

#include "Kestrune/link/DeviceTools.h"
#include "server/StandInServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// A copy of the value with the secrets in it (passwords, tokens, keys) masked, for the requests log.
QJsonValue masked(const QJsonValue& value) {
    // Arrays are walked as well, so a password in an object inside a list is masked too. A plain
    // string in a list is copied as it stands, because a secret is recognised by its key alone.
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& item : value.toArray()) out.append(masked(item));
        return out;
    }
    if (!value.isObject()) return value;
    QJsonObject out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key().toLower();
        // Three words match anywhere in the lower-cased key, so "refreshToken" and "X-Secret-Id"
        // are masked. "key" and "apikey" must match whole, or harmless names such as "keyframe"
        // would be masked too.
        const bool secret = key.contains(QLatin1String("password")) || key.contains(QLatin1String("token")) ||
                            key.contains(QLatin1String("secret")) || key == QLatin1String("key") ||
                            key == QLatin1String("apikey");
        // A string under a secret name is replaced. A number or flag there stays as it is, and an
        // object there is walked by its own keys. The key is written in its first spelling, not in
        // lower case.
        out.insert(it.key(), secret && it.value().isString() ? QJsonValue(QStringLiteral("(masked)"))
                                                             : masked(it.value()));
    }
    return out;
}

// One line of JSON per request the server received (method, path, query, the tool of a tool call and its
// arguments, a JSON body), written at once: what the journeys check.
QByteArray requestLine(const kestrune::FakeServer::Request& request) {
    QJsonObject line{{"method", QString::fromLatin1(request.method)}, {"path", request.path},
                     {"query", request.query}};
    const QJsonObject body = request.json();
    // A request without a JSON object, or with an empty one, gets no "body" entry in its line.
    if (!body.isEmpty()) line.insert(QStringLiteral("body"), masked(body));
    const QString tool = request.toolName();
    if (!tool.isEmpty()) {
        line.insert(QStringLiteral("tool"), tool);
        line.insert(QStringLiteral("arguments"), masked(request.toolArguments()));
    }
    // Compact output holds no raw line break, since those within strings are escaped, so the '\n'
    // added here ends the record and a reader can split the file by lines.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Set before the cache folder is asked for below: Qt builds that path from the application's
    // name.
    QCoreApplication::setApplicationName(QStringLiteral("kestrune-server"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kestro's server, standing in on 127.0.0.1."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringList{"p", "port"}, QStringLiteral("Port to listen on (8787)."),
                                  QStringLiteral("port"), QStringLiteral("8787"));
    parser.addOption(portOption);
    QCommandLineOption requestsOption(
        QStringLiteral("requests"),
        QStringLiteral("Append one line of JSON per request received to the file (secrets masked)."),
        QStringLiteral("file"));
    parser.addOption(requestsOption);
    QCommandLineOption modelScriptOption(
        QStringLiteral("model-script"),
        QStringLiteral("For tests: answer the model relay with the turns of this script (a JSON array of turns, "
                       "each an array of {\"text\"} and {\"tool\", \"input\"} blocks) before anything else."),
        QStringLiteral("file"));
    parser.addOption(modelScriptOption);
    // Ends the program itself on --help or an unknown option, so the code below sees a valid
    // command line.
    parser.process(app);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    QTextStream err(stderr);
    // Text and negative numbers leave ok false; 70000 parses but is out of range. The check has to
    // come before the quint16 cast at start(), which would turn 65537 into port 1.
    if (!ok || port > 65535) {
        err << "kestrune-server: the port must be a number from 0 to 65535\n";
        return 2;
    }
    // The model service comes from the environment only, so that its key never shows in a process list.
    QString problem;
    std::optional<kestrune::ModelUpstream> upstream = kestrune::ModelUpstream::fromEnvironment(&problem);
    // An empty upstream without a problem means that no model is configured, and the server runs
    // all the same. A reported problem stops it.
    if (!problem.isEmpty()) {
        err << "kestrune-server: " << problem << "\n";
        return 2;
    }
    kestrune::StandInServer server(kestrune::DeviceTools::toolTable());
    // The caption catalog of the stand-in, with sample clips made on first ask and kept for later runs.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    server.captions.serveStandIn(QDir(cache).filePath(QStringLiteral("caption-samples")));
    server.videoStyles.serveStandIn(QDir(cache).filePath(QStringLiteral("video-style-samples")));
    server.relay.serveLive(upstream);
    // The script is queued before the server listens, so the first request to the relay already
    // meets it.
    if (parser.isSet(modelScriptOption)) {
        QFile script(parser.value(modelScriptOption));
        QString scriptProblem;
        if (!script.open(QIODevice::ReadOnly)) {
            err << "kestrune-server: couldn't read " << script.fileName() << "\n";
            return 2;
        }
        if (!server.relay.queueScript(script.readAll(), &scriptProblem)) {
            err << "kestrune-server: " << scriptProblem << "\n";
            return 2;
        }
    }
    // Declared outside the block because the handler below holds it by reference and runs during
    // app.exec().
    QFile requestsLog(parser.value(requestsOption));
    if (parser.isSet(requestsOption)) {
        if (!requestsLog.open(QIODevice::WriteOnly | QIODevice::Append)) {
            err << "kestrune-server: couldn't open " << requestsLog.fileName() << "\n";
            return 2;
        }
        QObject::connect(&server.http, &kestrune::FakeServer::requestReceived, &app, [&server, &requestsLog] {
            const QList<kestrune::FakeServer::Request> requests = server.http.requests();
            if (requests.isEmpty()) return;
            // One signal writes one line, from the newest request. The list is then cleared so
            // that it doesn't grow over a long run, and the flush lets a reader see the line while
            // the server is still running.
            requestsLog.write(requestLine(requests.last()));
            requestsLog.flush();
            server.http.clearRequests();
        });
    }
    // Listening starts after the catalogs, the relay and the log are set up, so no request comes
    // in before them. Failing here returns 1, while bad options or input return 2.
    if (!server.http.start(quint16(port))) {
        err << "kestrune-server: couldn't listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // Printed once listening has succeeded. The model's address is shown without user info and
    // query, which may carry credentials.
    QTextStream(stdout) << "kestrune-server on " << server.http.baseUrl() << " (connectorURL)\n"
                        << "model relay: "
                        << (upstream
                                ? upstream->messagesUrl().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                                : QStringLiteral("no model configured (set ") +
                                      QString::fromLatin1(kestrune::ModelUpstream::urlVariable) +
                                      QStringLiteral(" and ") +
                                      QString::fromLatin1(kestrune::ModelUpstream::keyVariable) +
                                      QStringLiteral(")"))
                        << "\n"
                        << Qt::flush;
    return app.exec();
}
