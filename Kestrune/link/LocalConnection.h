#pragma once

#include "Kestrune/storage/AppTokenProvider.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrune {

class LocalEndpoint;
class UserDefaults;

/// The signed-in user's identity token, as the account subsystem gives it. The link owns this interface;
/// the account subsystem implements it and the app sets it at start-up. Main thread.
class IdentityTokenProvider {
public:
    struct Result {
        enum class Status { ok, signedOut, unreachable };
        Status status = Status::signedOut;
        QString token;
    };

    virtual ~IdentityTokenProvider() = default;
    /// The identifier of the user signed in now; empty when nobody is.
    virtual QString signedInUserID() const = 0;
    /// A fresh identity token of the signed-in user. `signedOut` when nobody is signed in, `unreachable` when
    /// the identity service could not be asked.
    virtual QCoro::Task<Result> identityToken() = 0;
};

/// The local connection's two credentials: the app token with which this machine calls the server's tool
/// server, and the local key that local clients of the loopback endpoint present. App-wide; main thread.
///
/// The app token is fetched from the server's `/app-token` in exchange for the identity token and kept in
/// memory while the same user stays signed in, until 600 s before it expires. The local key is a secret and
/// lives in the secret store under `localConnectionKey`.
class LocalConnection : public QObject, public AppTokenProvider {
    Q_OBJECT
    Q_PROPERTY(QString key READ key NOTIFY keyChanged)
    Q_PROPERTY(QString command READ command NOTIFY keyChanged)
    Q_PROPERTY(bool running READ running NOTIFY endpointChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY endpointChanged)
    Q_PROPERTY(QString address READ address NOTIFY endpointChanged)
public:
    static constexpr quint16 port = 47321;
    static constexpr int reuseMarginSeconds = 600;
    static constexpr int defaultLifetimeSeconds = 10'800;

    struct Options {
        UserDefaults* defaults = nullptr;           ///< for `connectorURL` and the old plain key; required
        IdentityTokenProvider* identity = nullptr;  ///< none set: nobody counts as signed in
        std::function<QDateTime()> clock;           ///< none: the system clock
        std::chrono::milliseconds timeout{60'000};  ///< of the token request
        quint16 endpointPort = port;                ///< of the local endpoint; 0 in tests: a free port
    };

    static LocalConnection& shared();

    explicit LocalConnection(Options options, QObject* parent = nullptr);
    ~LocalConnection() override;

    void setIdentityProvider(IdentityTokenProvider* identity);
    /// The port the endpoint opens on from its next start (the program's `-localConnectionPort`, for
    /// running it beside another Kestro that holds the usual one).
    void setEndpointPort(quint16 endpointPort) { options_.endpointPort = endpointPort; }

    /// The app token, or nothing when none can be had. Never throws.
    QCoro::Task<std::optional<QString>> appToken();
    /// The same, telling "sign in" from "server unreachable" when there is no token.
    QCoro::Task<AppTokenResult> requestAppToken() override;

    QString key() const { return key_; }
    /// Replaces the local key with a new one and stores it; the old one is refused from now on.
    void newKey();
    /// The terminal command that adds the local endpoint with the current key to Claude Code.
    QString command() const;

    /// Opens the local endpoint on 127.0.0.1 unless it is open; a failure shows in `problem`.
    void start();
    /// Closes the endpoint; requests already accepted finish.
    void stop();
    bool running() const;
    QString problem() const;
    /// Whether the last start found the port held by another program.
    bool portTaken() const;
    /// The endpoint's port while it runs.
    quint16 endpointPort() const;
    /// "http://127.0.0.1:", the port and "/mcp": what clients connect to.
    QString address() const;

    /// "kvml_" and 43 characters of URL-safe Base64 without padding: 32 random bytes.
    static QString makeLocalKey();

signals:
    void keyChanged();
    void endpointChanged();

private:
    struct CachedToken {
        QString token;
        QDateTime expires;
        QString userID;
    };

    QCoro::Task<AppTokenResult> fetchAppToken(QString identityToken, QString userID);
    QDateTime now() const;
    void loadKey();
    void setKey(const QString& key);

    Options options_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::optional<CachedToken> cache_;
    QString key_;
    std::unique_ptr<LocalEndpoint> endpoint_;
};

}  // namespace kestrune
