#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrune {

class Account;
class UserDefaults;

/// The sheet in which the signed-in user approves or declines an outside assistant's request to reach
/// their videos, named by the six-letter code the assistant shows. It asks the server who is asking
/// (`connect/info`), shows the question, and sends the answer with the user's identity token
/// (`connect/approve`). It keeps nothing once closed.
///
/// A new model per showing. Closing it while a request runs lets the request finish (an answer already
/// on its way still reaches the server) and drops its result: the model deletes itself afterwards. The
/// identity token goes only to https addresses or to this computer, and nothing of the request is logged.
/// Main thread.
class ApproveConnectModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY codeChanged)
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(bool showsCancel READ showsCancel NOTIFY changed)
    Q_PROPERTY(bool compact READ compact CONSTANT)

public:
    enum class Phase { entering, loading, asking, done, failed };

    struct Environment {
        UserDefaults* defaults = nullptr;  ///< `connectorURL`; required
        Account* account = nullptr;        ///< the identity token; required
        /// The AI-sharing gate: runs the action at once when sharing is allowed, else after the user
        /// allows it (or never). None: the action runs at once.
        std::function<void(std::function<void()>)> askConsent;
        QNetworkAccessManager* network = nullptr;  ///< none: one of the model's own
        QString deviceWord = QStringLiteral("computer");
        bool compact = false;  ///< shown from the connector set-up sheet (a smaller sheet)
    };

    static constexpr const char* noServerText = "No server set up.";
    static constexpr const char* expiredText =
        "That code expired or doesn't exist. Start connecting again in Claude or ChatGPT.";
    static constexpr const char* notApprovedText = "Couldn't approve it.";
    static constexpr const char* insecureText =
        "Kestro's server address doesn't use https, so your sign-in can't be sent to it.";

    ApproveConnectModel(Environment environment, QString code, QObject* parent = nullptr);
    ~ApproveConnectModel() override;

    /// Upper case, then only the letters and numbers (of any script): "abc-123" is "ABC123".
    static QString normalizeConnectCode(const QString& code);
    /// How many letters and numbers the text holds.
    static int codeCharacters(const QString& code);
    /// The server base (`connectorURL` when stored, even empty; else the built-in base) with the path
    /// component appended; none when the base is not a usable address.
    static std::optional<QUrl> endpoint(const UserDefaults& defaults, const QString& path);

    QString code() const { return code_; }
    void setCode(const QString& code);
    bool canContinue() const { return phase_ == Phase::entering && codeCharacters(code_) >= 6; }
    Phase phase() const { return phase_; }
    QString phaseName() const;
    /// The text of `done` or `failed`.
    QString message() const { return message_; }
    const std::optional<QString>& client() const { return client_; }
    const std::optional<QString>& host() const { return host_; }
    /// The question and its explanation (`asking`).
    QString title() const;
    QString body() const;
    bool showsCancel() const {
        return phase_ == Phase::entering || phase_ == Phase::asking || phase_ == Phase::failed;
    }
    bool compact() const { return env_.compact; }
    bool busy() const { return running_ > 0; }

    /// The sheet has appeared: an empty code asks for one, any other is looked up at once.
    Q_INVOKABLE void appear();
    /// "Continue" with the typed code.
    Q_INVOKABLE void continueLookup();
    /// "Allow": through the AI-sharing gate, then the approval.
    Q_INVOKABLE void allow();
    /// "Don't allow".
    Q_INVOKABLE void decline();
    /// The sheet closed (however it closed).
    Q_INVOKABLE void close();

signals:
    void codeChanged();
    void changed();
    /// A request has ended and its result is shown (tests wait for it).
    void settled();
    void closed();

private:
    void setPhase(Phase phase, const QString& message = {});
    QCoro::Task<void> lookUp();
    QCoro::Task<void> approve(bool allow);
    void requestEnded();

    Environment env_;
    std::unique_ptr<QNetworkAccessManager> ownNetwork_;
    QString code_;
    Phase phase_ = Phase::loading;
    QString message_;
    std::optional<QString> client_;
    std::optional<QString> host_;
    bool appeared_ = false;
    bool closed_ = false;
    int running_ = 0;
};

}  // namespace kestrune
