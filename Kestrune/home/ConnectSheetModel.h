#pragma once

#include "Kestrune/account/AppConnectCard.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace kestrune {

class Account;
class ApproveConnectModel;
class PhoneBridge;
class UserDefaults;

/// The connector set-up sheet: whether this computer is linked to the server (with "Try again"), one
/// card per outside assistant, the code entry, and whether the in-app assistant is ready. It follows the
/// server link while it is shown. Main thread.
class ConnectSheetModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(QString deviceTitle READ deviceTitle CONSTANT)
    Q_PROPERTY(QString deviceStatusKind READ deviceStatusKind NOTIFY linkChanged)
    Q_PROPERTY(QString deviceStatusText READ deviceStatusText NOTIFY linkChanged)
    Q_PROPERTY(QString deviceBody READ deviceBody NOTIFY linkChanged)
    Q_PROPERTY(QObject* claude READ claude CONSTANT)
    Q_PROPERTY(QObject* chatGPT READ chatGPT CONSTANT)
    Q_PROPERTY(bool agentReady READ agentReady NOTIFY linkChanged)
    Q_PROPERTY(QString summaryColour READ summaryColour NOTIFY linkChanged)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY linkChanged)
    Q_PROPERTY(QString summaryNote READ summaryNote NOTIFY linkChanged)

public:
    struct Environment {
        UserDefaults* defaults = nullptr;  ///< the cards' counters; required
        Account* account = nullptr;        ///< for the code entry's approval; required
        /// Whether the in-app assistant can be used (its relay address and a signed-in user).
        std::function<bool()> agentAvailable;
        /// The AI-sharing gate of the code entry's "Allow".
        std::function<void(std::function<void()>)> askConsent;
        AppConnectCard::Actions actions;  ///< clipboard and browser (default: the system's)
        QString deviceWord = QStringLiteral("computer");
    };

    explicit ConnectSheetModel(Environment environment, QObject* parent = nullptr);
    ~ConnectSheetModel() override;

    /// The server link the sheet follows (none: it counts as off). Set when the link starts.
    void setServerLink(PhoneBridge* link);
    /// The link's state as the sheet reads it.
    static ConnectorLinkState stateOf(const PhoneBridge* link);

    QString intro() const;
    QString deviceTitle() const { return QStringLiteral("This ") + env_.deviceWord; }
    QString deviceStatusKind() const;
    QString deviceStatusText() const;
    /// Empty while online (no body and no "Try again").
    QString deviceBody() const;
    AppConnectCard* claude() const { return claude_.get(); }
    AppConnectCard* chatGPT() const { return chatGPT_.get(); }
    bool agentReady() const { return env_.agentAvailable && env_.agentAvailable(); }

    /// The account sheet's connection card: "grey", "red", "orange" or "green", its title and note.
    QString summaryColour() const;
    QString summaryTitle() const;
    QString summaryNote() const;
    /// The assistants that used the connector ("app" aside), newest first.
    QStringList recentClients() const;
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    /// "Try again": drops the link and starts it afresh with a short reconnect delay; nothing when the link
    /// holds no project.
    Q_INVOKABLE void tryAgain();
    /// A new approval sheet for a code (owned by the sheet that shows it: it deletes itself once closed).
    /// `compact` when shown from this sheet or a card.
    Q_INVOKABLE QObject* makeApproval(const QString& code, bool compact);

signals:
    void linkChanged();

private:
    void refresh();

    Environment env_;
    QPointer<PhoneBridge> link_;
    ConnectorLinkState state_;
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTimeUtc(); };
    std::unique_ptr<AppConnectCard> claude_;
    std::unique_ptr<AppConnectCard> chatGPT_;
};

}  // namespace kestrune
