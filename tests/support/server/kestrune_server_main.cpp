// kestrune-server: the stand-in for Kestro's server on this machine. Point the app at it with the
// connectorURL setting ("http://127.0.0.1:<port>"). It holds no secret and serves loopback peers only.

#include "Kestrune/link/DeviceTools.h"
#include "tests/support/server/StandInServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrune-server"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kestro's server, standing in on 127.0.0.1."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringList{"p", "port"}, QStringLiteral("Port to listen on (8787)."),
                                  QStringLiteral("port"), QStringLiteral("8787"));
    parser.addOption(portOption);
    parser.process(app);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    QTextStream err(stderr);
    if (!ok || port > 65535) {
        err << "kestrune-server: the port must be a number from 0 to 65535\n";
        return 2;
    }
    // The model service comes from the environment only, so that its key never shows in a process list.
    QString problem;
    std::optional<kestrune::ModelUpstream> upstream = kestrune::ModelUpstream::fromEnvironment(&problem);
    if (!problem.isEmpty()) {
        err << "kestrune-server: " << problem << "\n";
        return 2;
    }
    kestrune::StandInServer server(kestrune::DeviceTools::toolTable());
    server.relay.serveLive(upstream);
    if (!server.http.start(quint16(port))) {
        err << "kestrune-server: couldn't listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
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
