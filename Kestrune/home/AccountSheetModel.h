#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrune {

class Account;
class AIConsent;
class LocalConnection;
class PhoneBridge;
class ProjectLibrary;
class UserDefaults;

/// The account sheet's cards: who is signed in with sign-out and deletion, sharing with AI, keeping chats,
/// the local connection, original sources and the intro. Each setting is its user default; the sheet's
/// own state is the deletion in flight, the problem it came to and which copy button copied last.
///
/// Sharing with AI follows the app's consent gate, and turning it off withdraws the consent at once. A
/// keep-chats change reaches the server at once over the server link. The local connection's switch
/// starts and stops the endpoint; the card shows its state and hands out its command and key.
class AccountSheetModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString nameLine READ nameLine NOTIFY accountChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(bool deleting READ deleting NOTIFY deletingChanged)
    Q_PROPERTY(QString problem READ problem WRITE setProblem NOTIFY problemChanged)
    Q_PROPERTY(QString signOutMessage READ signOutMessage CONSTANT)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(bool aiSharing READ aiSharing NOTIFY settingsChanged)
    Q_PROPERTY(QString aiSharingNote READ aiSharingNote NOTIFY settingsChanged)
    Q_PROPERTY(bool keepChats READ keepChats WRITE setKeepChats NOTIFY settingsChanged)
    Q_PROPERTY(bool localConnection READ localConnection WRITE setLocalConnection NOTIFY settingsChanged)
    Q_PROPERTY(QString localAddress READ localAddress NOTIFY localChanged)
    Q_PROPERTY(bool localRunning READ localRunning NOTIFY localChanged)
    Q_PROPERTY(QString localStatus READ localStatus NOTIFY localChanged)
    /// The port is held by another program: the key is not handed out, since a client would send it there.
    Q_PROPERTY(bool localPortTaken READ localPortTaken NOTIFY localChanged)
    /// The title of the copy button whose text went to the clipboard last, for 2 s.
    Q_PROPERTY(QString copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(
        bool showCaptionSources READ showCaptionSources WRITE setShowCaptionSources NOTIFY settingsChanged)

public:
    static inline const QString copyCommandTitle = QStringLiteral("Copy for Claude Code");
    static inline const QString copyKeyTitle = QStringLiteral("Copy key");
    static constexpr int copiedMilliseconds = 2000;

    struct Services {
        Account* account = nullptr;                ///< required
        ProjectLibrary* library = nullptr;         ///< required
        UserDefaults* defaults = nullptr;          ///< required
        AIConsent* consent = nullptr;              ///< required
        LocalConnection* localConnection = nullptr;  ///< required
    };

    explicit AccountSheetModel(Services services, QObject* parent = nullptr);

    /// The server link that hears of a keep-chats change; none: the next connection's greeting carries it.
    void setServerLink(PhoneBridge* link);

    QString nameLine() const;
    QString email() const;
    bool deleting() const { return deleting_; }
    QString problem() const { return problem_; }
    void setProblem(const QString& problem);
    QString signOutMessage() const {
        return QStringLiteral(
            "Your projects stay on this computer. Claude and ChatGPT can't reach them until you "
            "sign in again.");
    }
    QString deleteMessage() const {
        return QStringLiteral(
            "This deletes your account, every video and version in Kestro on this computer and "
            "on our server, and disconnects Claude and ChatGPT. Your originals in your Videos "
            "folder stay. It can't be undone.");
    }
    bool aiSharing() const;
    QString aiSharingNote() const {
        return aiSharing() ? QStringLiteral("On: AI can edit your videos")
                           : QStringLiteral("Off: asked when you use AI");
    }
    bool keepChats() const;
    void setKeepChats(bool on);
    bool localConnection() const;
    void setLocalConnection(bool on);
    QString localAddress() const;
    bool localRunning() const;
    /// "On at" and the address while running; else the problem; else "Starting…".
    QString localStatus() const;
    bool localPortTaken() const;
    QString copied() const { return copied_; }
    bool showCaptionSources() const;
    void setShowCaptionSources(bool on);

    Q_INVOKABLE void signOut();
    Q_INVOKABLE void deleteAccount();
    Q_INVOKABLE void turnOffSharing();
    /// Shows the first-run story again.
    Q_INVOKABLE void watchIntro();
    /// The terminal command that adds the local connection to Claude Code, on the clipboard.
    Q_INVOKABLE void copyCommand();
    /// The bare local key on the clipboard.
    Q_INVOKABLE void copyKey();
    /// A new local key; the old one is refused from the next request on.
    Q_INVOKABLE void newKey();

signals:
    void accountChanged();
    void deletingChanged();
    void problemChanged();
    void settingsChanged();
    void localChanged();
    void copiedChanged();
    void introRequested();

private:
    void copy(const QString& title, const QString& text);

    QPointer<Account> account_;
    QPointer<ProjectLibrary> library_;
    UserDefaults& defaults_;
    AIConsent& consent_;
    LocalConnection& local_;
    QPointer<PhoneBridge> link_;
    bool deleting_ = false;
    QString problem_;
    QString copied_;
};

}  // namespace kestrune
