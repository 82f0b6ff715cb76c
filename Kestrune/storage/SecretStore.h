#pragma once

#include <QString>
#include <optional>

namespace kestrune {

/// Secrets by account name ("relayToken", "phoneToken", "localConnectionKey"): the desktop's secret service
/// where one runs, otherwise a file under the XDG data folder readable by the user alone. Main thread;
/// calls block briefly. Secrets are never logged.
namespace SecretStore {

std::optional<QString> read(const QString& account);
bool write(const QString& account, const QString& secret);
/// Deletes the item; a missing item is not an error.
void remove(const QString& account);

}  // namespace SecretStore

}  // namespace kestrune
