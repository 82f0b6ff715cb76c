#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

class QNetworkAccessManager;
class QUrl;

namespace kestrune {

class IdentityTokenProvider;
class TurnCancel;
class UserDefaults;

/// The program's way to the model relay: its base address (`relayURL`), the streamed messages request that
/// the agent and the relay test send to `v1/messages` under it with the signed-in user's identity token,
/// and the two server tokens kept as secrets. Main thread.
///
/// Tokens never reach a log line or an error text: error texts that would hold one have it hidden.
class RelayClient {
public:
    /// A failure with its one user-visible text.
    class Failure : public std::runtime_error {
    public:
        explicit Failure(const QString& description)
            : std::runtime_error(description.toStdString()), description_(description) {}
        const QString& errorDescription() const { return description_; }

    private:
        QString description_;
    };

    struct Options {
        UserDefaults* defaults = nullptr;           ///< for `relayURL`; required
        IdentityTokenProvider* identity = nullptr;  ///< none set: nobody counts as signed in
        QNetworkAccessManager* network = nullptr;   ///< none: one of the client's own
    };

    /// One streamed request: where to, with what, and how its failures read.
    struct Request {
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;  ///< after content-type and authorization
        std::chrono::milliseconds idleTimeout{600'000};
        QString badAddress;  ///< the text when the base address does not parse
        QString statusText;  ///< put before the status code of an answer other than 200
    };

    explicit RelayClient(Options options);
    ~RelayClient();

    /// The user default `relayURL` as stored, or the built-in server base when it is absent.
    QString relayBaseURL() const;
    /// `relayBaseURL` with the path component "v1/messages" appended; nothing when it does not parse or
    /// has no host.
    std::optional<QUrl> messagesURL() const;
    /// Whether the in-app agent can be used: the base parses and has a host other than "localhost", and a
    /// user is signed in. Sends nothing.
    bool isAvailable() const;
    /// Whether the relay at the present base was found to have no model service behind it (a turn ended on
    /// its `not_configured_error`): the in-app agent then answers nothing there. A turn that gets a reply
    /// clears it, and another base is not known to lack one.
    bool knownWithoutModel() const;
    void setWithoutModel(bool without);
    /// Called when `knownWithoutModel` changes.
    std::function<void()> modelServiceChanged;

    /// Sends the request and hands each piece of the body to `onBytes` as it arrives. Throws Failure for a
    /// base that does not parse ("<badAddress>"), one that would carry the token in the clear, no identity
    /// token, a transport failure, and an answer other than 200 ("<statusText><code>): <first 300
    /// characters of the body, line breaks dropped>"); TurnCancelled when `cancel` fires. `onBytes` may
    /// throw; the request is then aborted and its exception passed on.
    QCoro::Task<void> stream(Request request, std::function<void(std::string_view)> onBytes,
                             TurnCancel* cancel = nullptr);

    /// The relay test: a plain prompt to a model, its reply text handed to `onText` piece by piece. Fails
    /// as `stream` does ("bad relay URL", "relay <code>: ..."), with the stream's error message, or when
    /// the reply breaks off.
    QCoro::Task<void> streamText(QString model, int maxTokens, QString prompt,
                                 std::function<void(const QString&)> onText, TurnCancel* cancel = nullptr);

    /// The secrets of the relay and the device link, by account name ("relayToken", "phoneToken").
    static std::optional<QString> keychainRead(const QString& account);
    /// Replaces the secret; a secret that could not be stored is reported on stderr (by account name).
    static void keychainSave(const QString& account, const QString& secret);
    static void keychainDelete(const QString& account);

    /// `text` with every occurrence of the secret hidden.
    static QString hideSecret(QString text, const QString& secret);

private:
    Options options_;
    std::unique_ptr<QNetworkAccessManager> ownNetwork_;
    QString withoutModelAt_;  ///< the base found without a model service, if any
};

}  // namespace kestrune
