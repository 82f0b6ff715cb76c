#pragma once

#include "server/FakeServer.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

namespace kestrune {

class IdentityRoutes;
class PhoneRoutes;

/// The stand-in's side of connecting an outside assistant: the codes an assistant's connector page shows
/// (`POST /connect/start`, or `issue` in tests), their lookup (`GET /connect/info`) and the signed-in user's
/// answer (`POST /connect/approve`). An answer counts only with a valid identity token, for a code that is
/// live (ten minutes) and not yet answered; the answering user is recorded. The device link learns the
/// account's connector address and the assistants that used it (a "clients" message).
class ConnectRoutes : public QObject {
    Q_OBJECT
public:
    struct Pending {
        QString client;  ///< empty: the assistant gave no name
        QString host;    ///< empty: none given
        QDateTime issued;
        std::optional<bool> answer;
        QString answeredBy;  ///< the uid of the user who answered
    };

    static constexpr std::chrono::minutes codeLifetime{10};

    ConnectRoutes(FakeServer& http, IdentityRoutes& identity, PhoneRoutes& phone, QObject* parent = nullptr);

    /// A new code for that assistant, as its connector page would show it ("ABC123"). An empty client or
    /// host leaves that key out of the lookup's answer.
    QString issue(const QString& client, const QString& host = {});
    const QHash<QString, Pending>& pending() const { return pending_; }
    /// Makes a code older, as time passing would.
    void age(const QString& code, std::chrono::seconds by);
    /// Records that an assistant used the connector (now, unless given), and tells the device link.
    void markUsed(const QString& client, QDateTime at = {});
    void forget(const QString& client);

private:
    FakeServer::Reply info(const FakeServer::Request& request) const;
    FakeServer::Reply approve(const FakeServer::Request& request);
    bool live(const Pending& pending) const;
    void sendClients();

    FakeServer& http_;
    IdentityRoutes& identity_;
    PhoneRoutes& phone_;
    QHash<QString, Pending> pending_;
    QHash<QString, QDateTime> used_;
};

}  // namespace kestrune
