#pragma once

#include <QString>
#include <QUrl>

namespace kestrune {

class UserDefaults;

/// The base address of the maker's server: the user default `connectorURL` when it is set, else the
/// built-in address of this deployment.
namespace ServerBase {

/// The built-in server base; a build can choose another with the KESTRUNE_SERVER_BASE definition.
QString builtIn();

/// `connectorURL` as stored (unchanged, nothing trimmed), or the built-in base when it is absent or empty.
QString current(const UserDefaults& defaults);

/// Whether a request to `url` may carry a credential (a bearer token): https to any host, or plain http to
/// the loopback interface only. Anything else would send the token readable on the wire.
bool mayCarryCredentials(const QUrl& url);

}  // namespace ServerBase

}  // namespace kestrune
