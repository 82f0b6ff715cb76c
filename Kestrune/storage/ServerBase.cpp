/*
 * Chooses the server's base address and decides which addresses may receive a credential.
 */
#include "Kestrune/storage/ServerBase.h"

#include "Kestrune/storage/UserDefaults.h"

#include <QHostAddress>

#ifndef KESTRUNE_SERVER_BASE
#define KESTRUNE_SERVER_BASE "https://server.kestro.app"
#endif

namespace kestrune::ServerBase {

QString builtIn() {
    return QStringLiteral(KESTRUNE_SERVER_BASE);
}

QString current(const UserDefaults& defaults) {
    const QString stored = defaults.string(QStringLiteral("connectorURL"));
    return stored.isEmpty() ? builtIn() : stored;
}

bool mayCarryCredentials(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace kestrune::ServerBase
