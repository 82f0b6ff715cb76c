#pragma once

#include "Kestrune/account/Account.h"
#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/shell/LaunchArgs.h"
#include "Kestrune/shell/LaunchAutomation.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QQmlApplicationEngine;
class QNetworkAccessManager;

namespace kestrune {

class AccountIdentity;
class AccountSheetModel;
class ChatSession;
class DropImport;
class ExploreVideos;
class SidebarModel;
class AIConsent;
class ConnectSheetModel;
class DesktopAppearance;
class DeveloperLaunch;
class KeepAliveSpike;
class FolderPromptsModel;
class LocalConnection;
class PhoneBridge;
class ProjectFolders;
class ProjectLibrary;
class ProjectsBrowserModel;
class ProjectStore;
class RelayClient;
class RequestRecorder;
class SoundFavorites;
class RootModel;
class Theme;
class UserDefaults;
class WindowPlacement;
class WorkStatus;
class WebGraphicsCapture;

/// The program: builds the app's services in start-up order (the project library, the account, the
/// launch arguments' server settings, the fonts), gives the window its models, starts the services once
/// someone is signed in and past the first run, and routes links and a later start's arguments. One per
/// process; main thread.
class KestruneApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString connection READ connection NOTIFY connectionChanged)
    Q_PROPERTY(QString connectionColour READ connectionColour NOTIFY connectionChanged)
    Q_PROPERTY(QString serverBase READ serverBase CONSTANT)
    Q_PROPERTY(QString currentProject READ currentProject NOTIFY currentProjectChanged)
    Q_PROPERTY(kestrune::ProjectLibrary* library READ libraryObject CONSTANT)
    /// The developer mode of a developer launch; none otherwise.
    Q_PROPERTY(kestrune::DeveloperLaunch* developer READ developer CONSTANT)
    Q_MOC_INCLUDE("Kestrune/storage/ProjectLibrary.h")
    Q_MOC_INCLUDE("Kestrune/shell/DeveloperLaunch.h")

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
        /// With the services off, whether the server link starts all the same (the screens' tests and
        /// pictures of what the server sends: history, chats).
        bool serverLink = false;
        /// The local connection (its key and endpoint). Default: `LocalConnection::shared()`, or, when the
        /// app runs on defaults of its own (tests), one of the app's own whose endpoint takes a free port.
        LocalConnection* localConnection = nullptr;
        /// The address of the D-Bus bus whose desktop portal gives the light or dark preference. Empty: the
        /// session bus, when the app runs on the shared defaults; none when it runs on defaults of its own
        /// (tests) and names no bus.
        QString desktopBus;
    };

    explicit KestruneApp(Environment environment, QObject* parent = nullptr);
    ~KestruneApp() override;

    /// Registers the `Kestrune` QML module's singletons and loads the main window.
    bool load(QQmlApplicationEngine& engine);

    Account& account() { return *account_; }
    ProjectLibrary& library() { return *library_; }
    ProjectLibrary* libraryObject() const { return library_.get(); }
    RootModel& root() { return *root_; }
    DeveloperLaunch* developer() const { return developer_.get(); }
    Theme& theme() { return *theme_; }
    ProjectsBrowserModel& browser() { return *browser_; }
    ConnectSheetModel& connectSheet() { return *connectSheet_; }
    WorkStatus& work() { return *work_; }
    DropImport& drops() { return *drops_; }
    SidebarModel& sidebar() { return *sidebar_; }
    ExploreVideos& exploreVideos() { return *exploreVideos_; }
    AIConsent& consent() { return *consent_; }
    LocalConnection& localConnection() { return *local_; }
    AccountSheetModel& accountSheet() { return *accountSheet_; }
    /// The server link once it is made, else null.
    PhoneBridge* serverLink() const { return bridge_.get(); }
    /// The recorder for the server link's recording requests.
    RequestRecorder& recordings() { return *recordings_; }
    SoundFavorites& soundFavorites() { return *sounds_; }

    /// A link or a later start's arguments.
    void handleArguments(const QStringList& arguments);
    void handleUrl(const QString& url);

    /// The server link's state for the connection dot: "connected", "connecting", "failed" or "off".
    QString connection() const;
    /// The connection dot's colour: "green" online with an outside assistant that used the connector,
    /// "orange" online without one, "red" failed, "grey" off or connecting.
    QString connectionColour() const;
    QString serverBase() const;

    /// A new sign-in screen model (owned by the caller, QML).
    Q_INVOKABLE QObject* makeSignIn();
    /// A new first-run story (owned by the caller, QML); its end leads home or to a new video.
    Q_INVOKABLE QObject* makeOnboarding();
    /// The My Style page's model over the app's one My Style store.
    Q_INVOKABLE QObject* makeMyStylePage();
    /// The background removal skill's tile and sheet (each made anew when shown).
    Q_INVOKABLE QObject* makeRemoveBackgroundTile();
    Q_INVOKABLE QObject* makeRemoveBackgroundSheet();
    /// A new model of the open project's screen (owned by the caller, QML).
    Q_INVOKABLE QObject* makeProjectScreen();
    /// The cut-by-words screen of a project screen's video, owned by that screen until it is released.
    Q_INVOKABLE QObject* makeTranscriptScreen(QObject* projectScreen);
    /// The timeline editor's visit of the project screen's project (none without an edit).
    Q_INVOKABLE QObject* makeHandEditor(QObject* projectScreen);
    Q_INVOKABLE void newVideo();
    Q_INVOKABLE void openProject(const QString& name);
    /// A caption style from Explore: onto the video with that project name (the open one stays open), or
    /// onto a new video when the name is empty. Word captions on in that style, saved, and the video shows.
    /// A name of no project changes nothing.
    Q_INVOKABLE void applyCaptions(const QString& styleId, const QString& name);
    /// A video style from Explore, onto a video chosen the same way: the video takes the style's id and,
    /// when the style names a caption style, word captions on in it; saved, and the video shows. A style
    /// the catalog does not hold, or a name of no project, changes nothing.
    Q_INVOKABLE void applyVideoStyle(const QString& styleId, const QString& name);
    Q_INVOKABLE void goHome();
    /// The template editor of a graphics template of the catalog (none for an id it lacks), owned by the
    /// caller; its add goes over the server link.
    Q_INVOKABLE QObject* makeGraphicDetail(const QString& templateId);
    /// Lets an export sheet (GraphicExportSheet) export: the finished page from the server, drawn by the
    /// graphics capture into the file.
    Q_INVOKABLE void wireGraphicExport(QObject* sheet);
    /// Deletes one of the user's own templates: gone from the catalog at once, and from the server when the
    /// link is open.
    Q_INVOKABLE void deleteGraphic(const QString& id);
    /// A menu command for the open video's screen: "addMedia" (its file picker) or "chat" (its chat). The
    /// video's screen shows and carries the request out once.
    Q_INVOKABLE void askVideoScreen(const QString& what);
    Q_INVOKABLE QString currentTitle() const;
    /// The folder name of the open project.
    QString currentProject() const;
    /// The developer sheet opened: the open video's latest edit is rendered again (with the services).
    Q_INVOKABLE void developerScreenShown();
    /// The developer screen's model of the open project, and its connection settings.
    Q_INVOKABLE QObject* makeDeveloperScreen();
    /// The developer screen's edit row and render player, following the render queue.
    Q_INVOKABLE QObject* makeEditPlayer();
    /// A new keep-alive test, owned by `owner` (its screen) and gone with it.
    Q_INVOKABLE QObject* makeKeepAliveSpike(QObject* owner);
    Q_INVOKABLE QObject* makeRelaySettings();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void copyText(const QString& text);

    /// Registers the program's fonts once (the caption styles' fonts from the program's data among them) and
    /// gives the family of the interface font: Inter from the program's data, else the system's Inter.
    static QString registerFonts();

signals:
    void connectionChanged();
    void currentProjectChanged();
    /// The window should come to the front (a link or a second start arrived).
    void raiseRequested();

private:
    /// Where the developer benchmarks and the keep-alive test leave their reports and logs.
    static QString developerDocuments();
    /// A keep-alive test that logs into the developer documents and asks the relay the app uses.
    std::unique_ptr<KeepAliveSpike> keepAliveSpike();
    // Explore's target video: the project of that name (opened unless it is the open one), or a new one
    // for an empty name. False, with nothing opened, for a name of no project.
    bool openForExplore(const QString& name);
    void applyServerArguments();
    void startServices();
    /// A developer launch: what its benchmark needs, then the benchmark.
    void startDeveloperLaunch();
    /// Makes the server link and hands it to the models that use it.
    void startServerLink();
    void startUp();
    void signInChanged();
    void applicationStateChanged(Qt::ApplicationState state);
    void runLaunchArguments();
    /// What the launch arguments act on: the root's sheets, the library, the open video's chat.
    LaunchAutomation::Actions launchActions();
    /// A tool call of the in-app agent, on the server link's executor.
    QCoro::Task<DeviceTools::Result> runTool(QString name, QJsonObject input, DeviceTools::StopFlag stop);

    Environment env_;
    LaunchArgs args_;
    UserDefaults* defaults_ = nullptr;
    std::unique_ptr<ProjectLibrary> library_;
    std::unique_ptr<Account> account_;
    std::unique_ptr<AccountIdentity> identity_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<DesktopAppearance> desktopAppearance_;  // what "system" follows while the program runs
    std::unique_ptr<RootModel> root_;
    std::unique_ptr<ProjectsBrowserModel> browser_;
    std::unique_ptr<FolderPromptsModel> folderPrompts_;
    std::unique_ptr<AccountSheetModel> accountSheet_;
    std::unique_ptr<AIConsent> ownConsent_;  // when the app runs on defaults of its own (tests)
    AIConsent* consent_ = nullptr;
    std::unique_ptr<RelayClient> relay_;  // the in-app assistant's availability
    std::unique_ptr<ConnectSheetModel> connectSheet_;
    std::unique_ptr<WorkStatus> work_;
    std::unique_ptr<DropImport> drops_;
    std::unique_ptr<SidebarModel> sidebar_;
    std::unique_ptr<ExploreVideos> exploreVideos_;
    std::unique_ptr<RequestRecorder> recordings_;
    std::unique_ptr<SoundFavorites> sounds_;
    std::unique_ptr<PhoneBridge> bridge_;
    std::unique_ptr<LocalConnection> ownLocal_;  // when the app runs on defaults of its own (tests)
    LocalConnection* local_ = nullptr;
    std::unique_ptr<WebGraphicsCapture> capture_;  // the render queue's graphics capture
    QNetworkAccessManager* graphicsNetwork_ = nullptr;  // the graphics exports' page requests
    std::unique_ptr<DeveloperLaunch> developer_;
    std::unique_ptr<WindowPlacement> placement_;  // the main window's size and position across starts
    bool servicesStarted_ = false;
    bool launchArgumentsRan_ = false;  // without services (the screens' tests)
    QString startedFor_;  // the user the start-up ran for
};

}  // namespace kestrune
