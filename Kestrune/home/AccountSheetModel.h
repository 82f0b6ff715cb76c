#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrune {

class Account;
class ProjectLibrary;
class UserDefaults;

/// The account sheet's cards: who is signed in with sign-out and deletion, sharing with AI, keeping chats,
/// the local connection, original sources and the intro. Each setting is its user default; the sheet's
/// only own state is the deletion in flight and the problem it came to.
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
    Q_PROPERTY(QString localAddress READ localAddress CONSTANT)
    Q_PROPERTY(
        bool showCaptionSources READ showCaptionSources WRITE setShowCaptionSources NOTIFY settingsChanged)

public:
    AccountSheetModel(Account& account, ProjectLibrary& library, UserDefaults& defaults,
                      QObject* parent = nullptr);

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
    QString localAddress() const { return QStringLiteral("http://127.0.0.1:47321/mcp"); }
    bool showCaptionSources() const;
    void setShowCaptionSources(bool on);

    Q_INVOKABLE void signOut();
    Q_INVOKABLE void deleteAccount();
    Q_INVOKABLE void turnOffSharing();
    /// Shows the first-run story again.
    Q_INVOKABLE void watchIntro();

signals:
    void accountChanged();
    void deletingChanged();
    void problemChanged();
    void settingsChanged();
    void introRequested();

private:
    QPointer<Account> account_;
    QPointer<ProjectLibrary> library_;
    UserDefaults& defaults_;
    bool deleting_ = false;
    QString problem_;
};

}  // namespace kestrune
