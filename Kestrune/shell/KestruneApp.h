#pragma once

#include "Kestrune/account/Account.h"
#include "Kestrune/shell/LaunchArgs.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QQmlApplicationEngine;

namespace kestrune {

class AccountIdentity;
class AccountSheetModel;
class FolderPromptsModel;
class LocalEndpoint;
class PhoneBridge;
class ProjectFolders;
class ProjectLibrary;
class ProjectsBrowserModel;
class RootModel;
class Theme;
class UserDefaults;
class WebGraphicsCapture;

/// The program: builds the app's services in start-up order (the project library, the account, the
/// launch arguments' server settings, the fonts), gives the window its models, starts the services once
/// someone is signed in and past the first run, and routes links and a later start's arguments. One per
/// process; main thread.
class KestruneApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString connection READ connection NOTIFY connectionChanged)
    Q_PROPERTY(QString serverBase READ serverBase CONSTANT)

public:
    struct Environment {
        QStringList arguments;              ///< the raw launch arguments
        UserDefaults* defaults = nullptr;   ///< default: `UserDefaults::shared()`
        ProjectFolders* folders = nullptr;  ///< default: `ProjectFolders::shared()`
        /// The account's secret store and browser (default: the real ones).
        Account::Environment account;
        /// Whether the services (server link, folder watch, sync, analysis, local endpoint) may start; tests
        /// of the screens leave them off.
        bool services = true;
    };

    explicit KestruneApp(Environment environment, QObject* parent = nullptr);
    ~KestruneApp() override;

    /// Registers the `Kestrune` QML module's singletons and loads the main window.
    bool load(QQmlApplicationEngine& engine);

    Account& account() { return *account_; }
    ProjectLibrary& library() { return *library_; }
    RootModel& root() { return *root_; }
    Theme& theme() { return *theme_; }
    ProjectsBrowserModel& browser() { return *browser_; }

    /// A link or a later start's arguments.
    void handleArguments(const QStringList& arguments);
    void handleUrl(const QString& url);

    /// The server link's state for the connection dot: "connected", "connecting", "failed" or "off".
    QString connection() const;
    QString serverBase() const;

    /// A new sign-in screen model (owned by the caller, QML).
    Q_INVOKABLE QObject* makeSignIn();
    /// A new first-run story (owned by the caller, QML); its end leads home or to a new video.
    Q_INVOKABLE QObject* makeOnboarding();
    Q_INVOKABLE void newVideo();
    Q_INVOKABLE void openProject(const QString& name);
    Q_INVOKABLE void goHome();
    Q_INVOKABLE QString currentTitle() const;
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void copyText(const QString& text);

    /// The family of the interface font: Inter from the program's data, else the system's Inter.
    static QString registerFonts();

signals:
    void connectionChanged();
    /// The window should come to the front (a link or a second start arrived).
    void raiseRequested();

private:
    void applyServerArguments();
    void startServices();
    void startUp();
    void signInChanged();

    Environment env_;
    LaunchArgs args_;
    UserDefaults* defaults_ = nullptr;
    std::unique_ptr<ProjectLibrary> library_;
    std::unique_ptr<Account> account_;
    std::unique_ptr<AccountIdentity> identity_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<RootModel> root_;
    std::unique_ptr<ProjectsBrowserModel> browser_;
    std::unique_ptr<FolderPromptsModel> folderPrompts_;
    std::unique_ptr<AccountSheetModel> accountSheet_;
    std::unique_ptr<PhoneBridge> bridge_;
    std::unique_ptr<LocalEndpoint> endpoint_;
    std::unique_ptr<WebGraphicsCapture> capture_;  // the render queue's graphics capture
    bool servicesStarted_ = false;
    QString startedFor_;  // the user the start-up ran for
};

}  // namespace kestrune
