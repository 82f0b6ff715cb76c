#pragma once

// Signing in against the stand-in identity service in tests: the account's secret store in memory, the
// browser it opens recorded, and a sign-in with any email (the stand-in takes any password of six
// characters or more).
#include "Kestrune/account/Account.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrune::testing {

struct StandInSignIn {
    QHash<QString, QString> secrets;  ///< what the account stored as secrets
    QList<QUrl> opened;               ///< the pages it opened in the browser

    /// An account environment on these (which must outlive the account) and these settings.
    Account::Environment environment(UserDefaults* defaults) {
        Account::Environment env;
        env.defaults = defaults;
        env.readSecret = [this](const QString& key) -> std::optional<QString> {
            if (!secrets.contains(key)) return std::nullopt;
            return secrets.value(key);
        };
        env.writeSecret = [this](const QString& key, const QString& value) {
            secrets.insert(key, value);
            return true;
        };
        env.removeSecret = [this](const QString& key) { secrets.remove(key); };
        env.openBrowser = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        return env;
    }

    /// Signs the account in; false (with the reason in `error`) when the stand-in refused.
    static bool signIn(Account& account, const QString& email = QStringLiteral("ann@example.com"),
                       const QString& password = QStringLiteral("secret1"), QString* error = nullptr) {
        const auto outcome = QCoro::waitFor(account.signIn(email, password));
        if (!outcome.ok() && error) *error = outcome.error;
        return outcome.ok();
    }
};

}  // namespace kestrune::testing
