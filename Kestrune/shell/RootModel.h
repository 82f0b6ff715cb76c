#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <optional>

namespace kestrune {

class Account;
class ProjectLibrary;
class UserDefaults;

/// Which screen fills the window: the developer mode for a developer launch (nothing else, ever), else
/// nothing until the sign-in state is known, the sign-in screen while
/// nobody is signed in, the first-run story until it has been seen (or when asked for with
/// `-onboarding`), then the home screen, or the open video's screen while the library is not at home.
/// Also the root's sheets: the connector approval asked for by a link, and the developer sheet.
class RootModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString route READ route NOTIFY routeChanged)
    Q_PROPERTY(QString connectCode READ connectCode WRITE setConnectCode NOTIFY connectCodeChanged)
    Q_PROPERTY(bool showDev READ showDev WRITE setShowDev NOTIFY showDevChanged)

public:
    RootModel(Account& account, ProjectLibrary& library, UserDefaults& defaults, bool introAsked,
              bool developerLaunch = false, QObject* parent = nullptr);

    /// "developer", "blank", "signIn", "onboarding", "home" or "project".
    QString route() const { return route_; }
    QString connectCode() const { return connectCode_; }
    void setConnectCode(const QString& code);
    /// A connect link arrived: the approval sheet opens with its code (possibly empty), once per link.
    void requestConnect(const QString& code);
    /// The code of a connect link not yet shown (one that came before the window), once; else undefined.
    Q_INVOKABLE QVariant takePendingConnect();
    bool introFirst() const { return introFirst_; }
    /// Whether the developer sheet shows ("-dev"); closing it clears this.
    bool showDev() const { return showDev_; }
    void setShowDev(bool shown);

    /// The first-run story is done: remember it, and keep the user's first name when one was given.
    Q_INVOKABLE void finishIntro(const QString& firstName);
    /// The first word of the signed-in user's name (the story's default first name).
    Q_INVOKABLE QString suggestedFirstName() const;
    /// Shows the first-run story again ("Watch the intro").
    Q_INVOKABLE void showIntro();

signals:
    void routeChanged();
    void connectCodeChanged();
    void showDevChanged();
    void connectRequested(const QString& code);

private:
    void update();

    QPointer<Account> account_;
    QPointer<ProjectLibrary> library_;
    UserDefaults& defaults_;
    bool introFirst_ = false;
    bool developerLaunch_ = false;
    bool showDev_ = false;
    QString route_;
    QString connectCode_;
    std::optional<QString> pendingConnect_;
};

}  // namespace kestrune
