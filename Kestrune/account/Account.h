#pragma once

#include "Kestrune/account/IdentityClient.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class UserDefaults;

/// The program's one view of who is signed in, over our client of the identity service. It runs the
/// sign-in flows (email and password, the server's web sign-in page through the system browser and the
/// `kestrune:` callback), password reset, sign-out, the identity token for the program's server calls and
/// account deletion, and words the service's errors as the program's own sentences.
///
/// The session (user and refresh token) is kept in the secret store and restored synchronously when the
/// account is made, so `ready` is true from the start. The ID token lives in memory only. Main thread.
class Account : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY userChanged)
    Q_PROPERTY(QString uid READ uid NOTIFY userChanged)
    Q_PROPERTY(QString email READ email NOTIFY userChanged)
    Q_PROPERTY(QString name READ name NOTIFY userChanged)

public:
    struct User {
        QString uid;
        std::optional<QString> email;
        std::optional<QString> name;
        bool operator==(const User&) const = default;
    };

    /// What an operation came to: empty `error` on success, else the sentence to show.
    struct Outcome {
        QString error;
        bool ok() const { return error.isEmpty(); }
    };

    struct TokenResult {
        QString token;           ///< set on success
        QString error;           ///< the sentence otherwise
        bool signedOut = false;  ///< nobody is signed in (or the user changed while the token was fetched)
    };

    struct Environment {
        UserDefaults* defaults = nullptr;  ///< `connectorURL`, `identityURL`; required
        /// The secret store (default: `SecretStore`).
        std::function<std::optional<QString>(const QString&)> readSecret;
        std::function<bool(const QString&, const QString&)> writeSecret;
        std::function<void(const QString&)> removeSecret;
        /// Opens a URL in the system browser (default: QDesktopServices).
        std::function<bool(const QUrl&)> openBrowser;
        /// Monotonic seconds (default: a steady clock).
        std::function<qint64()> clock;
    };

    static constexpr const char* sessionSecret = "identitySession";
    static constexpr const char* signInFirstText = "sign in to Kestro first";

    explicit Account(Environment environment, QObject* parent = nullptr);
    ~Account() override;

    bool ready() const { return ready_; }
    const std::optional<User>& user() const { return user_; }
    bool signedIn() const { return user_.has_value(); }
    QString uid() const { return user_ ? user_->uid : QString(); }
    QString email() const { return user_ ? user_->email.value_or(QString()) : QString(); }
    QString name() const { return user_ ? user_->name.value_or(QString()) : QString(); }

    QCoro::Task<Outcome> signIn(QString email, QString password);
    QCoro::Task<Outcome> createAccount(QString email, QString password);
    QCoro::Task<Outcome> sendPasswordReset(QString email);
    /// Opens the server's sign-in page in the browser; finishes when its callback arrives through
    /// `handleCallback`, when a newer web sign-in replaces it, or after ten minutes.
    QCoro::Task<Outcome> signInWithAppleWeb();
    /// Ends a web sign-in that is waiting for the browser's callback, as if the person had given up there:
    /// its task ends with no error, and a later callback for it signs no one in.
    void cancelWebSignIn();
    /// A `kestrune:` URL that may be the web sign-in's callback. True when it was taken as one (its `state`
    /// matched the pending sign-in); a URL with any other state, or with none pending, is left alone.
    bool handleCallback(const QUrl& url);
    void signOut();
    /// The current ID token, refreshed when it is about to expire.
    QCoro::Task<TokenResult> idToken();
    QCoro::Task<Outcome> deleteAccount();

    /// The sentence for one of the identity service's error codes; the service's own description for others.
    static QString authErrorText(int code, const QString& description);

    /// The identity service's base: the `identityURL` setting, else the server base + "/identity".
    QUrl identityBase() const;
    QUrl serverUrl(const QString& path) const;

signals:
    void readyChanged();
    void userChanged();
    /// A web sign-in's callback was accepted (for the window to come forward).
    void webSignInFinished();

private:
    struct PendingWeb;

    IdentityClient& client();
    void adopt(const IdentityClient::Session& session);
    void setUser(std::optional<User> user);
    void saveSession();
    void restoreSession();

    Environment env_;
    std::unique_ptr<IdentityClient> client_;
    QUrl clientBase_;
    bool ready_ = false;
    std::optional<User> user_;
    QString idToken_;
    qint64 idTokenExpiry_ = 0;
    QString refreshToken_;
    /// Counts every change of the signed-in session: a fetch that started under another count is stale.
    quint64 generation_ = 0;
    std::shared_ptr<PendingWeb> pendingWeb_;
};

}  // namespace kestrune
