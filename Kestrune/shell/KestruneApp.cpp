/*
 * Builds the program's objects in the order they depend on each other, hands them to QML as
 * singletons and starts the work behind the screens. The constructor makes the library, the
 * account and the models; load() registers the QML types and opens the window. startServices()
 * runs when the route reaches the home or project screen, and starts the server link, the sync,
 * the render queue and the keep-alive once. The destructor takes back the callbacks and pointers
 * given to process-wide objects, which would otherwise reach a destroyed app.
 */
#include "Kestrune/shell/KestruneApp.h"

#include "Kestrune/home/ConnectSheetModel.h"
#include "Kestrune/account/SignInModel.h"
#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/analysis/AnalysisRunner.h"
#include "Kestrune/chat/ChatTypes.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/WorkPiP.h"
#include "Kestrune/catalogs/GraphicsCatalog.h"
#include "Kestrune/graphics/WebGraphicsCapture.h"
#include "Kestrune/graphics/ZFSpike.h"
#include "Kestrune/home/AccountSheetModel.h"
#include "Kestrune/home/BrowserSectionModel.h"
#include "Kestrune/home/DropImport.h"
#include "Kestrune/home/ExploreVideos.h"
#include "Kestrune/home/RemoveBackgroundSheet.h"
#include "Kestrune/home/RemoveBackgroundTile.h"
#include "Kestrune/home/StillPicture.h"
#include "Kestrune/catalogs/BundledFonts.h"
#include "Kestrune/catalogs/CaptionWord.h"
#include "Kestrune/transcriptview/WordChips.h"
#include "Kestrune/transcriptview/WordChipsAccessible.h"
#include "Kestrune/catalogs/CaptionGalleryModel.h"
#include "Kestrune/catalogs/VideoStyleCatalog.h"
#include "Kestrune/catalogs/CaptionPreviewWeb.h"
#include "Kestrune/catalogs/GraphicDetailModel.h"
#include "Kestrune/catalogs/GraphicPreviewViews.h"
#include "Kestrune/catalogs/GraphicPreviewWeb.h"
#include "Kestrune/catalogs/GraphicsGalleryModel.h"
#include "Kestrune/catalogs/ExploreText.h"
#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/home/SidebarModel.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/mystyle/MyStylePageModel.h"
#include "Kestrune/mystyle/MyStyleStore.h"
#include "Kestrune/onboarding/OnboardingModel.h"
#include "Kestrune/plan/PlanTypes.h"
#include "Kestrune/handedit/web/HandEditorModel.h"
#include "Kestrune/handedit/web/HandEditorSite.h"
#include "Kestrune/handedit/web/HandEditorWeb.h"
#include "Kestrune/transcript/TranscriptScreen.h"
#include "Kestrune/project/ProjectTypes.h"
#include "Kestrune/project/RequestRecorder.h"
#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/project/SimpleDesign.h"
#include "Kestrune/project/ThumbnailProvider.h"
#include "Kestrune/shell/AccountIdentity.h"
#include "Kestrune/shell/DeepLink.h"
#include "Kestrune/catalogs/SoundsGalleryModel.h"
#include "Kestrune/link/SoundFavorites.h"
#include "Kestrune/shell/DeveloperLaunch.h"
#include "Kestrune/developer/KeepAliveSpike.h"
#include "Kestrune/shell/ProjectChat.h"
#include "Kestrune/shell/RootModel.h"
#include "Kestrune/shell/DesktopAppearance.h"
#include "Kestrune/shell/Theme.h"
#include "Kestrune/shell/WindowPlacement.h"
#include "Kestrune/shell/WorkStatus.h"
#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/EditSync.h"
#include "Kestrune/storage/FolderPromptsModel.h"
#include "Kestrune/storage/FolderWatch.h"
#include "Kestrune/storage/ServerToolCall.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/ShareInbox.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/platform/DataFolder.h"

#include <QAccessible>
#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QWindow>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace kestrune {

namespace {

void say(const QString& line) {
    QTextStream(stderr) << "kestrune: " << line << '\n';
}

}  // namespace

QString KestruneApp::developerDocuments() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kestrune/Documents");
}

// Each object is built after those it takes a reference or pointer to, so moving a block can hand
// out a null pointer. env_.defaults also acts as a switch: when it is given, the app makes its own
// AIConsent and, unless one is passed in, its own LocalConnection, and it does not ask the session
// bus for the colour scheme.
KestruneApp::KestruneApp(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), args_(env_.arguments) {
    defaults_ = env_.defaults ? env_.defaults : &UserDefaults::shared();
    ProjectFolders* folders = env_.folders ? env_.folders : &ProjectFolders::shared();

    // 1. The project library: the start project is -project, else the last one, else the first listed.
    ProjectLibrary::Environment libraryEnv;
    libraryEnv.arguments = env_.arguments;
    libraryEnv.defaults = defaults_;
    libraryEnv.folders = folders;
    library_ = std::make_unique<ProjectLibrary>(std::move(libraryEnv));
    connect(library_.get(), &ProjectLibrary::currentChanged, this, &KestruneApp::currentProjectChanged);

    // 2. Server settings from the launch arguments, before anything reads them.
    applyServerArguments();

    // 3. The account: the stored session is restored at once, so the sign-in state is known before the
    //    window routes (no sign-in "change" at every launch).
    Account::Environment accountEnv = env_.account;
    accountEnv.defaults = defaults_;
    account_ = std::make_unique<Account>(std::move(accountEnv));
    identity_ = std::make_unique<AccountIdentity>(*account_);

    // 4. Fonts and the look.
    theme_ = std::make_unique<Theme>(*defaults_, registerFonts());
    // A given bus address wins, and the session bus is asked only with the shared defaults;
    // otherwise desktopAppearance_ stays null, hence the check below. The portal's first answer
    // comes through the event loop, so connecting after the object is made misses nothing.
    if (!env_.desktopBus.isEmpty())
        desktopAppearance_ = std::make_unique<DesktopAppearance>(env_.desktopBus);
    else if (!env_.defaults)
        desktopAppearance_ = std::make_unique<DesktopAppearance>();
    if (desktopAppearance_)
        connect(desktopAppearance_.get(), &DesktopAppearance::darkChanged, this,
                [this] { theme_->setDesktopDark(desktopAppearance_->dark()); });

    // A developer launch shows its benchmark in place of everything else.
    const auto benchmark = DeveloperLaunch::requested(args_);
    root_ = std::make_unique<RootModel>(*account_, *library_, *defaults_,
                                        args_.has(QStringLiteral("-onboarding")), benchmark.has_value());
    browser_ = std::make_unique<ProjectsBrowserModel>(*library_, *defaults_, folders);
    folderPrompts_ =
        std::make_unique<FolderPromptsModel>(*folders, [] { return ProjectLibrary::projectNames(); });

    // Connecting outside assistants: the sheet, its approvals behind the AI-sharing gate.
    if (env_.defaults) {
        ownConsent_ = std::make_unique<AIConsent>(*defaults_);
        consent_ = ownConsent_.get();
    } else {
        consent_ = &AIConsent::shared();
    }
    // The local connection: its switch acts at once, whether or not the services run.
    if (env_.localConnection) {
        local_ = env_.localConnection;
    } else if (env_.defaults) {
        LocalConnection::Options localOptions;
        localOptions.defaults = defaults_;
        localOptions.endpointPort = 0;
        ownLocal_ = std::make_unique<LocalConnection>(std::move(localOptions));
        local_ = ownLocal_.get();
    } else {
        local_ = &LocalConnection::shared();
    }
    local_->setIdentityProvider(identity_.get());
    if (const auto port = args_.value(QStringLiteral("-localConnectionPort"))) {
        bool ok = false;
        // "80a" leaves ok false, and "80" parses but lies below 1024. In both cases the port stays
        // as it was and only a message is written. The range check also makes the cast to 16 bits
        // lossless.
        const uint number = port->toUInt(&ok);
        if (ok && number >= 1024 && number <= 65535)
            local_->setEndpointPort(static_cast<quint16>(number));
        else
            say(QStringLiteral("-localConnectionPort needs a port from 1024 to 65535; ignored"));
    }
    AccountSheetModel::Services sheetServices;
    sheetServices.account = account_.get();
    sheetServices.library = library_.get();
    sheetServices.defaults = defaults_;
    sheetServices.consent = consent_;
    sheetServices.localConnection = local_;
    accountSheet_ = std::make_unique<AccountSheetModel>(sheetServices);
    connect(accountSheet_.get(), &AccountSheetModel::introRequested, root_.get(), &RootModel::showIntro);
    RelayClient::Options relayOptions;
    relayOptions.defaults = defaults_;
    relayOptions.identity = identity_.get();
    relay_ = std::make_unique<RelayClient>(relayOptions);
    // Each project's conversation, kept by the library: the in-app agent through the relay, its tools on
    // this computer's executor.
    library_->setChatFactory([this](ProjectStore& store) -> std::shared_ptr<ProjectLibrary::Chat> {
        // The chat needs shared ownership of its store, but the factory is given only a reference.
        // The library can hand out the shared pointer of its current project alone, so the two are
        // compared, and a store that is not the current one gets no chat.
        std::shared_ptr<ProjectStore> shared = library_->currentShared();
        if (shared.get() != &store) return nullptr;
        ChatSession::Services services;
        services.relay = relay_.get();
        services.consent = consent_;
        services.defaults = defaults_;
        // runTool() looks at bridge_ on each call, so a chat made before the server link exists
        // can use the tools once the link is there.
        services.tools = [this](QString name, QJsonObject input, DeviceTools::StopFlag stop) {
            return runTool(std::move(name), std::move(input), std::move(stop));
        };
        services.latestRender = [] { return Exporter::shared().latest(); };
        auto chat = std::make_shared<ProjectChat>(std::move(shared), std::move(services));
        // The browser's "Editing" badge comes and goes with each turn.
        connect(&chat->session(), &ChatSession::workingChanged, browser_.get(),
                &ProjectsBrowserModel::workingChanged);
        return chat;
    });
    ConnectSheetModel::Environment connectEnv;
    connectEnv.defaults = defaults_;
    connectEnv.account = account_.get();
    // The card speaks of the built-in assistant only where it can answer.
    connectEnv.agentAvailable = [this] { return relay_->isAvailable() && !relay_->knownWithoutModel(); };
    connectEnv.askConsent = [this](std::function<void()> action) { consent_->ask(std::move(action)); };
    connectSheet_ = std::make_unique<ConnectSheetModel>(std::move(connectEnv));
    connect(account_.get(), &Account::userChanged, connectSheet_.get(), &ConnectSheetModel::linkChanged);
    // The relay keeps this function for as long as it likes, so it holds the sheet by QPointer and
    // does nothing once the sheet is destroyed.
    relay_->modelServiceChanged = [sheet = QPointer<ConnectSheetModel>(connectSheet_.get())] {
        if (sheet) emit sheet->linkChanged();
    };

    // What the AI and the renderer are doing: the keep-alive's status, the render queue's wait, the
    // window's status line.
    WorkStatus::Sources workSources;
    workSources.library = library_.get();
    work_ = std::make_unique<WorkStatus>(std::move(workSources));
    drops_ = std::make_unique<DropImport>(*library_);
    sidebar_ = std::make_unique<SidebarModel>(*library_, *folders, *defaults_);
    exploreVideos_ = std::make_unique<ExploreVideos>(*library_);
    recordings_ = std::make_unique<RequestRecorder>(*library_);
    sounds_ = std::make_unique<SoundFavorites>(defaults_);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &KestruneApp::applicationStateChanged);

    // The route can come to these screens many times in one run. startServices() keeps its own
    // flags, so coming back to the home screen does not start the services again.
    connect(root_.get(), &RootModel::routeChanged, this, [this] {
        const QString route = root_->route();
        if (route == QLatin1String("home") || route == QLatin1String("project")) startServices();
    });
    connect(account_.get(), &Account::userChanged, this, &KestruneApp::signInChanged);
    connect(account_.get(), &Account::webSignInFinished, this, &KestruneApp::raiseRequested);
    // The root model may have settled on its route when it was built, before the connection above
    // existed. Without this check a launch that goes straight to the home screen would start no
    // services.
    if (root_->route() == QLatin1String("home") || root_->route() == QLatin1String("project"))
        startServices();
    if (benchmark) {
        // The capture benchmark's page and output are in the user's own Documents folder.
        const QString documents = *benchmark == DeveloperLaunch::Benchmark::zfSpike ? ZFSpike::defaultDocuments()
                                                                                    : developerDocuments();
        developer_ = std::make_unique<DeveloperLaunch>(*benchmark, args_, library_->current(),
                                                       Exporter::shared(), documents);
        if (args_.has(QStringLiteral("-keepAliveSpike"))) {
            std::unique_ptr<KeepAliveSpike> test = keepAliveSpike();
            test->applyArguments(args_.all());
            // Handed over before startDeveloperLaunch(), because run() looks at the keep-alive
            // test first and waits 3 s only when there is one.
            developer_->openKeepAlive(std::move(test));
        }
        startDeveloperLaunch();
    }
    // A link from the launch arguments comes last, since it may use the root model, the account or
    // the library, and all of them exist by now.
    if (const auto url = args_.url()) handleUrl(*url);
}

KestruneApp::~KestruneApp() {
    // The conversations end first: their turns use the relay, the consent and the tools below.
    library_->forgetChats();
    AppServices& services = AppServices::shared();
    if (servicesStarted_) {
        // The app-wide keep-alive and render queue outlive this object: they stop asking it.
        WorkPiP::shared().setStatus([] { return std::optional<WorkPiP::Status>(); });
        Exporter::shared().setAiBusy([] { return false; });
        Exporter::shared().refreshGraphicsWhenActive({});
        // Only what this app put there is taken back: the queue's link is cleared when it is this
        // bridge, and a link set by someone else stays. The server link in AppServices and the
        // graphics capture below are compared in the same way.
        if (Exporter::shared().versionLink() == bridge_.get()) Exporter::shared().setVersionLink(nullptr);
    }
    if (bridge_ && services.serverLink == bridge_.get()) services.serverLink = nullptr;
    // Both sound stars and My Style hold senders that capture the bridge as a bare pointer, so
    // they are emptied while it still exists. MyStyleStore lives as long as the process and could
    // otherwise call into a destroyed link.
    if (bridge_) MyStyleStore::shared().setServerSender({});
    sounds_->setServerSender({});
    connectSheet_->setServerLink(nullptr);
    if (bridge_) bridge_->disconnect();
    accountSheet_->setServerLink(nullptr);
    // The shared connection outlives this app: its endpoint closes and it stops asking this account.
    local_->stop();
    local_->setIdentityProvider(nullptr);
    // startServices() gives the shared connection this account's identity even when local_ is
    // another object, so it has to be cleared there as well.
    if (local_ != &LocalConnection::shared()) LocalConnection::shared().setIdentityProvider(nullptr);
    // Does not depend on servicesStarted_, because a developer launch sets a capture without
    // starting the services.
    if (Exporter::shared().graphicsCapture() == capture_.get())
        Exporter::shared().setGraphicsCapture(nullptr);
    // Both update functions carry the defaults_ pointer, which may belong to whoever made this
    // app, so the process-wide sync must not keep them.
    if (servicesStarted_) EditSync::shared().setUpdateMotionRuntime({});
    if (servicesStarted_) EditSync::shared().setUpdateEditorBuild({});
}

QString KestruneApp::registerFonts() {
    // Every font file the program comes with, the caption styles' fonts among them (a style names its font
    // by its PostScript name); then the interface font, one of them when it is there.
    BundledFonts::registerBundledFonts();
    // Looked up once per process, so a second app gets the same family and the message about a
    // missing font is written at most once. The program's own copy comes first, then an Inter
    // installed on the system, then the application's current font.
    static const QString family = [] {
        if (const std::optional<QString> inter = BundledFonts::registeredFamily(QStringLiteral("Inter")))
            return *inter;
        if (QFontDatabase::families().contains(QStringLiteral("Inter"))) return QStringLiteral("Inter");
        say(QStringLiteral("the Inter font is missing from the program's data; using the system font"));
        return QGuiApplication::font().family();
    }();
    return family;
}

void KestruneApp::applyServerArguments() {
    // A server given on the command line redirects every later call, tokens included: only https, or plain
    // http to this machine, is taken.
    const auto take = [this](const QString& flag, std::initializer_list<const char*> keys) {
        const auto value = args_.value(flag);
        if (!value) return;
        const QUrl url(*value);
        // A bare word such as localhost is a valid relative URL with no host, so validity alone is
        // not enough. An address that is turned away leaves the stored setting as it was.
        if (!url.isValid() || url.host().isEmpty() || !ServerBase::mayCarryCredentials(url)) {
            say(QStringLiteral("%1 needs an https address, or http on this computer; ignored").arg(flag));
            return;
        }
        for (const char* key : keys) defaults_->setValue(QString::fromLatin1(key), *value);
    };
    // In this order: "-server" wins over "-connectorURL", and "-relayURL" over "-server".
    take(QStringLiteral("-connectorURL"), {"connectorURL"});
    // With -connectorURL A, -server B and -relayURL C, connectorURL goes from A to B and relayURL
    // from B to C, because each call overwrites what the one before it stored.
    take(QStringLiteral("-server"), {"connectorURL", "relayURL"});
    take(QStringLiteral("-relayURL"), {"relayURL"});
    for (const char* flag : {"-phoneToken", "-relayToken"})
        if (args_.has(QString::fromLatin1(flag)))
            say(QStringLiteral("%1 is not taken from the command line (other programs can read it there)")
                    .arg(QString::fromLatin1(flag)));
}

namespace {

// The app whose objects the QML singletons of the next engine are. Registered once per process; each
// engine asks for its singletons when it first uses them.
QPointer<KestruneApp> loadingApp;

// pick is a plain function pointer, so the lambdas given to it can capture nothing and must reach
// their object through the app they receive. The objects belong to the app's members; CppOwnership
// keeps the engine from deleting them too. With no app left, the singleton is null.
template <typename T>
void registerSingleton(const char* name, T* (*pick)(KestruneApp&)) {
    qmlRegisterSingletonType<T>("Kestrune", 1, 0, name, [pick](QQmlEngine*, QJSEngine*) -> QObject* {
        if (!loadingApp) return nullptr;
        T* object = pick(*loadingApp);
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        return object;
    });
}

}  // namespace

// Types are registered by the static's initializer, once per process, while loadingApp is set on
// every call, so the engine of a second app gets that app's objects. loadingApp has to be set
// before engine.load(), since the QML may ask for its singletons while it loads. Gives false when
// Main.qml could not be loaded.
bool KestruneApp::load(QQmlApplicationEngine& engine) {
    static const bool registered = [] {
        registerChatTypes();
        qmlRegisterType<BrowserSectionModel>("Kestrune", 1, 0, "BrowserSection");
        registerSingleton<Theme>("Theme", [](KestruneApp& app) { return app.theme_.get(); });
        registerSingleton<KestruneApp>("App", [](KestruneApp& app) { return &app; });
        registerSingleton<RootModel>("Root", [](KestruneApp& app) { return app.root_.get(); });
        registerSingleton<Account>("AccountService", [](KestruneApp& app) { return app.account_.get(); });
        registerSingleton<ProjectsBrowserModel>("Browser",
                                                [](KestruneApp& app) { return app.browser_.get(); });
        registerSingleton<FolderPromptsModel>("Folders",
                                              [](KestruneApp& app) { return app.folderPrompts_.get(); });
        registerSingleton<AccountSheetModel>("AccountSettings",
                                             [](KestruneApp& app) { return app.accountSheet_.get(); });
        registerPlanTypes();
        registerProjectTypes();
        registerSingleton<ConnectSheetModel>("Connect",
                                             [](KestruneApp& app) { return app.connectSheet_.get(); });
        registerSingleton<AIConsent>("Consent", [](KestruneApp& app) { return app.consent_; });
        registerSingleton<WorkStatus>("Work", [](KestruneApp& app) { return app.work_.get(); });
        registerSingleton<DropImport>("Drops", [](KestruneApp& app) { return app.drops_.get(); });
        registerSingleton<SidebarModel>("Sidebar", [](KestruneApp& app) { return app.sidebar_.get(); });
        registerSingleton<ExploreVideos>("ExploreVideos",
                                         [](KestruneApp& app) { return app.exploreVideos_.get(); });
        // Unlike the singletons above, this one is made new for each engine and left to it, so it
        // needs no app and is deleted with the engine.
        qmlRegisterSingletonType<ExploreText>("Kestrune", 1, 0, "ExploreText",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new ExploreText; });
        qmlRegisterType<CaptionGalleryModel>("Kestrune", 1, 0, "CaptionGalleryModel");
        qmlRegisterType<StillPicture>("Kestrune", 1, 0, "StillPicture");
        qmlRegisterType<CaptionWord>("Kestrune", 1, 0, "CaptionWord");
        qmlRegisterType<WordChips>("Kestrune", 1, 0, "WordChips");
        QAccessible::installFactory(&WordChipsAccessible::factory);
        qmlRegisterType<CaptionPreviewWeb>("Kestrune", 1, 0, "CaptionPreviewWeb");
        qmlRegisterType<GraphicsGalleryModel>("Kestrune", 1, 0, "GraphicsGalleryModel");
        qmlRegisterType<GraphicPreviewWeb>("Kestrune", 1, 0, "GraphicPreviewWeb");
        qmlRegisterType<GraphicPreviewViews>("Kestrune", 1, 0, "GraphicPreviewViews");
        // QML has to know the type to use its properties, but cannot create one itself; trying to
        // gives this text as the error.
        qmlRegisterUncreatableType<GraphicDetailModel>("Kestrune", 1, 0, "GraphicDetailModel",
                                                       QStringLiteral("made by App.makeGraphicDetail"));
        qmlRegisterType<SoundsGalleryModel>("Kestrune", 1, 0, "SoundsGalleryModel");
        registerSingleton<SoundFavorites>("SoundStars", [](KestruneApp& app) { return app.sounds_.get(); });
        qmlRegisterType<HandEditorWeb>("Kestrune", 1, 0, "HandEditorWeb");
        registerSingleton<RequestRecorder>("Recordings",
                                           [](KestruneApp& app) { return app.recordings_.get(); });
        return true;
    }();
    (void)registered;
    loadingApp = this;
    // Set before the QML is loaded, so that text items which name no family of their own are made
    // with this one.
    QFont font = QGuiApplication::font();
    font.setFamily(theme_->fontFamily());
    QGuiApplication::setFont(font);
    // The players decode with FFmpeg (Qt 6.4 picks GStreamer unless told).
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // The engine takes ownership of an image provider, so each engine needs a new one and nothing
    // here deletes it.
    engine.addImageProvider(QStringLiteral("thumb"), new ThumbnailProvider);
    engine.load(QUrl(QStringLiteral("qrc:/qml/shell/Main.qml")));
    // load() returns nothing, so an empty list of root objects is the sign that the QML failed.
    // The window's placement can be made only after this check, as it takes the first root object.
    if (engine.rootObjects().isEmpty()) return false;
    placement_ = std::make_unique<WindowPlacement>(*defaults_, qobject_cast<QWindow*>(engine.rootObjects().first()));
    return true;
}

// Makes the one PhoneBridge and hands it to the objects that send or listen through it. It opens
// no connection: that takes bridge_->start(), which startServices(), startUp() and signInChanged()
// call for a signed-in account only. A second call does nothing, so those who hold the pointer
// keep a valid one.
void KestruneApp::startServerLink() {
    if (bridge_) return;
    PhoneBridge::Options bridgeOptions;
    bridgeOptions.defaults = defaults_;
    bridgeOptions.identity = identity_.get();
    bridge_ = std::make_unique<PhoneBridge>(std::move(bridgeOptions));
    connect(bridge_.get(), &PhoneBridge::stateChanged, this, &KestruneApp::connectionChanged);
    connect(bridge_.get(), &PhoneBridge::clientsChanged, this, &KestruneApp::connectionChanged);
    connectSheet_->setServerLink(bridge_.get());
    accountSheet_->setServerLink(bridge_.get());
    work_->setServerLink(bridge_.get());
    recordings_->setLink(bridge_.get());
    // Stars go to the server on an open link; a list from it replaces them unless stars are waiting.
    sounds_->setServerSender([link = bridge_.get()](const QJsonObject& message) {
        // The answer tells the caller whether the message was handed to the link; with the link
        // not open, nothing is passed on and the answer is false.
        if (!link->isOpen()) return false;
        link->sendServerMessage(message);
        return true;
    });
    connect(bridge_.get(), &PhoneBridge::favoriteSoundsReceived, sounds_.get(), &SoundFavorites::replaceStarred);
    // The catalog outlives this app, but Qt drops a connection when its sender is destroyed, so
    // these need no step in the destructor.
    connect(bridge_.get(), &PhoneBridge::graphicsReceived, &GraphicsCatalog::shared(), &GraphicsCatalog::applyMessage);
    connect(bridge_.get(), &PhoneBridge::graphicDeleted, &GraphicsCatalog::shared(), &GraphicsCatalog::removeMine);
    AppServices::shared().serverLink = bridge_.get();
    // My Style's forget and corrections go out while the link has a connection (connecting or online).
    MyStyleStore::shared().setServerSender([link = bridge_.get()](const QJsonObject& message) {
        // Wider than the test for the stars, which need an open link: here a link that is still
        // connecting takes the message too.
        const PhoneBridge::Phase phase = link->state().phase;
        if (phase != PhoneBridge::Phase::connecting && phase != PhoneBridge::Phase::online) return false;
        link->sendServerMessage(message);
        return true;
    });
}

// Called from the constructor and on each change to the home or project route. The local
// connection's switch is looked at every time; the rest is kept to one run by servicesStarted_, or
// by bridge_ and launchArgumentsRan_ when there are no services. The launch arguments run here
// without services and at the end of startUp() with them, so they act once either way.
void KestruneApp::startServices() {
    // The local connection follows its switch, left on from before.
    if (defaults_->boolValue(QStringLiteral("localConnection"))) local_->start();
    if (!env_.services) {
        // The screens' tests run without services: the server link starts only when they ask for it, and the
        // launch arguments still act.
        if (env_.serverLink && !bridge_) {
            startServerLink();
            // The link exists from here on even when signed out, but it is started only with an
            // account; signInChanged() starts it when a sign-in follows.
            if (account_->signedIn()) bridge_->start(library_->current());
        }
        if (!launchArgumentsRan_) {
            launchArgumentsRan_ = true;
            runLaunchArguments();
        }
        return;
    }
    if (servicesStarted_) return;
    servicesStarted_ = true;
    AppServices& services = AppServices::shared();

    // The server link (device link to the server) and the local connection's identity.
    startServerLink();
    // local_ may be another object, but the program's own tool calls take their token from the
    // shared connection, so that one needs this account's identity as well.
    LocalConnection::shared().setIdentityProvider(identity_.get());
    // The program's own tool calls (the projects folder's edits and guide) carry the app token.
    ServerToolCall::shared().setTokenProvider(&LocalConnection::shared());
    FolderWatch::shared().start();
    // The sync checks for a newer motion runtime 20 s after start-up and when the network returns.
    EditSync::shared().setUpdateMotionRuntime(
        [defaults = defaults_] { return WebGraphicsCapture::updateRuntime(*defaults); });
    // And for a newer build of the timeline editor's page.
    EditSync::shared().setUpdateEditorBuild(
        [defaults = defaults_] { return HandEditorSite::updateEditorBuild(*defaults); });
    // Started after both update functions are in place, so that the first check already finds
    // them.
    EditSync::shared().start();
    // Has to be set before startUp(), which starts the analysis of the current project only when
    // this pointer is there.
    services.analysis = &AnalysisRunner::shared();

    // The render queue (it registers itself as `services.renderQueue`) with the graphics capture: the
    // current project's versions, and the catch-up render of its latest edit, which runs on its own.
    Exporter& queue = Exporter::shared();
    WebGraphicsCapture::Options captureOptions;
    captureOptions.defaults = defaults_;
    capture_ = std::make_unique<WebGraphicsCapture>(std::move(captureOptions));
    // Set before the catch-up render is asked for below, which would otherwise begin with no
    // graphics capture from this app.
    queue.setGraphicsCapture(capture_.get());
    // It announces its versions to the server link, and draws graphics it had to leave out once the window
    // is back.
    queue.setVersionLink(bridge_.get());
    // The project is looked up when the queue asks, not now, because another one may be open by
    // the time the window is active again.
    queue.refreshGraphicsWhenActive([this] { return &library_->current(); });
    ProjectStore& current = library_->current();
    // The stored versions are loaded first, because the catch-up render adds its own to them. A
    // project without an edit has nothing to render.
    queue.loadVersions(current);
    if (current.hasEdit()) queue.renderLatest(current);

    // Comes last: it uses the link, the analysis and the queue that were set up above.
    startUp();
}

void KestruneApp::startUp() {
    // The keep-alive shows the work going on and holds off idle sleep while there is some (the agent's
    // turns included); the render queue waits while the AI is busy.
    WorkPiP& keepAlive = WorkPiP::shared();
    // The renderer and the keep-alive are given to work_ before the keep-alive starts, and the
    // status function is set as well, so the first status it asks for already covers the render
    // queue.
    work_->setRenderer(&Exporter::shared());
    work_->setKeepAlive(&keepAlive);
    keepAlive.setStatus([this] { return work_->status(); });
    keepAlive.start();
    Exporter::shared().setAiBusy([this] { return work_->aiBusy(); });

    ProjectStore& store = library_->current();
    startedFor_ = account_->uid();
    if (const auto quality = args_.value(QStringLiteral("-quality"))) {
        // The comparison is exact, so "4k" is taken while "4K" and "1080" leave the project's
        // quality as it was. A known value is saved in the current project and therefore stays
        // after this run.
        static const QStringList known = {"draft", "standard", "1440", "4k"};
        if (known.contains(*quality)) {
            VideoSettings settings = store.settings();
            settings.quality = *quality;
            store.setSettings(settings);
            store.save();
        }
    }
    if (AppServices::shared().analysis) AppServices::shared().analysis->start(store);
    // The same condition as in signInChanged(). When nobody is signed in yet, that method makes
    // the start later, with the project that is current then.
    if (bridge_ && account_->signedIn()) bridge_->start(store);
    // The import runs on as a task that nothing here waits for. The sign-in state is passed as a
    // function, so the import gets the state of the moment it asks and not the one at the start.
    ShareInbox::importPending(*library_, [this] { return account_->signedIn(); }).then([] {});
    // Left until the analysis and the link have been started, because the actions given in the
    // arguments work on the running app.
    runLaunchArguments();
}

// Prepares only what a benchmark needs and then runs it. The run itself does not depend on
// env_.services: without services the benchmark still goes, but with no analysis started and no
// graphics capture set here.
void KestruneApp::startDeveloperLaunch() {
    if (env_.services) {
        // Nothing of the signed-in app starts: only the clips' analysis (the render test waits for it) and
        // the render queue's graphics capture (the graphics benchmark draws the edit's graphics).
        ProjectStore& store = library_->current();
        AppServices::shared().analysis = &AnalysisRunner::shared();
        AnalysisRunner::shared().start(store);
        WebGraphicsCapture::Options captureOptions;
        captureOptions.defaults = defaults_;
        capture_ = std::make_unique<WebGraphicsCapture>(std::move(captureOptions));
        // Set before run(), which goes on to the benchmark at once unless the keep-alive test
        // makes it wait. The destructor takes the capture back by comparing pointers.
        Exporter::shared().setGraphicsCapture(capture_.get());
        // The catch-up render adds to the video's versions, as the queue's renders in the signed-in app do.
        if (developer_->benchmark() == DeveloperLaunch::Benchmark::latestEdit) Exporter::shared().loadVersions(store);
    }
    developer_->run().then([] {});
}

void KestruneApp::runLaunchArguments() {
    LaunchAutomation::run(args_, launchActions(), {}, this).then([] {});
}

void KestruneApp::applicationStateChanged(Qt::ApplicationState state) {
    if (!servicesStarted_) return;  // only the signed-in screens react
    // Coming to the front looks for shared items that arrived while another program was in use.
    // Going out of sight refreshes the library instead; merely losing the focus does neither.
    if (state == Qt::ApplicationActive)
        ShareInbox::importPending(*library_, [this] { return account_->signedIn(); }).then([] {});
    else if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
        library_->refresh();
}

void KestruneApp::signInChanged() {
    if (!bridge_) return;
    // Closed on every change of user, also from one account straight to another, so the link does
    // not carry on under the earlier identity. It is opened again only when someone is signed in.
    // The signal at the end makes the screens read the state again even when the bridge reports no
    // change of its own.
    bridge_->disconnect();
    if (account_->signedIn()) bridge_->start(library_->current());
    emit connectionChanged();
}

// Takes arguments that reach an app already running. Only a link among them acts; other flags are
// left alone, and the window is asked to come forward in any case.
void KestruneApp::handleArguments(const QStringList& arguments) {
    const LaunchArgs args(arguments);
    if (const auto url = args.url()) handleUrl(*url);
    emit raiseRequested();
}

void KestruneApp::handleUrl(const QString& text) {
    const QString linkHost = defaults_->string(QStringLiteral("linkHost"));
    // An empty setting has to become the default host here: parse() matches no web link against an
    // empty host, so passing it on would turn those links off.
    const DeepLink link = DeepLink::parse(text, linkHost.isEmpty() ? DeepLink::defaultLinkHost : linkHost);
    switch (link.kind) {
        case DeepLink::Kind::signInCallback:
            // A DeepLink of this kind carries nothing but its kind, so the account gets the whole
            // link, query included, to finish the sign-in.
            account_->handleCallback(QUrl(text));
            break;
        case DeepLink::Kind::connect:
            // Only opens the approval for the user to confirm; the link alone approves nothing.
            root_->requestConnect(link.code);
            break;
        case DeepLink::Kind::shared:
            ShareInbox::importPending(*library_, [this] { return account_->signedIn(); }).then([] {});
            break;
        case DeepLink::Kind::ignore:
            break;
    }
    // Sent for an ignored link as well. A text of 5000 characters is over the limit of 4096, so it
    // opens nothing, but the window still comes forward.
    emit raiseRequested();
}

// A bridge that was never made and one whose phase is off give the same word. connectionColour()
// compares these words, so a new or changed one has to be carried over there.
QString KestruneApp::connection() const {
    if (!bridge_) return QStringLiteral("off");
    switch (bridge_->state().phase) {
        case PhoneBridge::Phase::online:
            return QStringLiteral("online");
        case PhoneBridge::Phase::connecting:
            return QStringLiteral("connecting");
        case PhoneBridge::Phase::failed:
            return QStringLiteral("failed");
        case PhoneBridge::Phase::off:
            break;
    }
    return QStringLiteral("off");
}

QString KestruneApp::connectionColour() const {
    const QString state = connection();
    if (state == QLatin1String("failed")) return QStringLiteral("red");
    if (state != QLatin1String("online")) return QStringLiteral("grey");
    // Only an online link gets this far, and connection() says online only when there is a bridge,
    // so the pointer needs no check. A client list of just "app", or an empty one, gives orange;
    // "app" together with another client gives green.
    const auto& clients = bridge_->aiClients();
    const bool outside = std::any_of(clients.keyBegin(), clients.keyEnd(),
                                     [](const QString& client) { return client != QLatin1String("app"); });
    return outside ? QStringLiteral("green") : QStringLiteral("orange");
}

QString KestruneApp::serverBase() const {
    return ServerBase::current(*defaults_);
}

QObject* KestruneApp::makeSignIn() {
    auto* model = new SignInModel(*account_);
    // The model has no parent, and JavaScript ownership lets the QML engine delete it once no QML
    // refers to it. The same holds for the other make methods that set this; C++ code must not
    // keep their pointers.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

QObject* KestruneApp::makeMyStylePage() {
    auto* model = new MyStylePageModel(MyStyleStore::shared());
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

QObject* KestruneApp::makeRemoveBackgroundTile() {
    auto* model = new RemoveBackgroundTile(*library_);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

QObject* KestruneApp::makeRemoveBackgroundSheet() {
    RemoveBackgroundSheet::Services services;
    // The sheet's model belongs to QML and can outlive this app, so the function holds a QPointer.
    // It reads bridge_ on each call, which means a link made after the sheet still works. With no
    // app or no link, the caller gets an ordinary reply with an error text.
    QPointer<KestruneApp> self(this);
    services.removeBackground = [self](QString project, std::optional<QJsonObject> background,
                                       std::optional<double> from, std::optional<double> to,
                                       bool off) -> QCoro::Task<ServerReply> {
        PhoneBridge* link = self ? self->bridge_.get() : nullptr;
        if (!link) {
            ServerReply down;
            down.error = QStringLiteral("Kestro isn't connected right now. Check your internet and try again.");
            co_return down;
        }
        co_return co_await link->removeBackground(project, background, from, to, off);
    };
    services.segmentationProblem = &RemoveBackgroundSheet::programSegmentationProblem;
    auto* model = new RemoveBackgroundSheet(*library_, std::move(services));
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

QObject* KestruneApp::makeOnboarding() {
    auto* model = new OnboardingModel(*defaults_, account_->name());
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    // The first name is read when the signal comes and not when the page is made, so it is the one
    // in the settings at that time. The intro is finished before a new video is opened, and that
    // happens only when the signal says so.
    connect(model, &OnboardingModel::done, this, [this](bool started) {
        root_->finishIntro(defaults_->string(QStringLiteral("firstName")));
        if (started) newVideo();
    });
    return model;
}

// The parameters are taken by value because the coroutine can be suspended after the caller's own
// objects are gone. Without a bridge there are no tools to call, and the answer is a failed result
// that the caller handles like any other.
QCoro::Task<DeviceTools::Result> KestruneApp::runTool(QString name, QJsonObject input,
                                                      DeviceTools::StopFlag stop) {
    if (!bridge_) {
        DeviceTools::Result result;
        result.failed = true;
        result.error = QStringLiteral("The tools on this computer are not running.");
        co_return result;
    }
    auto call = bridge_->tools().call(std::move(name), std::move(input), std::move(stop));
    co_return co_await std::move(call);
}

QObject* KestruneApp::makeProjectScreen() {
    SimpleDesign::Services services;
    services.library = library_.get();
    services.exporter = &Exporter::shared();
    // The library knows only its general Chat type, while the screen needs the session inside a
    // ProjectChat. When the factory made no chat, the cast gives null and the screen is built
    // without one.
    auto chat = std::dynamic_pointer_cast<ProjectChat>(library_->chat(library_->current()));
    services.chat = chat ? &chat->session() : nullptr;
    services.bridge = bridge_.get();
    services.goHome = [this] { goHome(); };
    // Given the shared pointer and not a reference, so the screen can keep its store alive when
    // the library moves to another project.
    return new SimpleDesign(library_->currentShared(), std::move(services));
}

QObject* KestruneApp::makeHandEditor(QObject* projectScreen) {
    auto* screen = qobject_cast<SimpleDesign*>(projectScreen);
    // QML passes the screen as a plain QObject; anything that is not a SimpleDesign becomes null
    // in the cast. The hand editor also needs an edit to work on, so QML must expect null for a
    // project that has none.
    if (!screen || !screen->store() || !screen->store()->hasEdit()) return nullptr;
    return new HandEditorModel(*screen->store(), HandEditorModel::programServices(*defaults_), screen);
}

QObject* KestruneApp::makeTranscriptScreen(QObject* projectScreen) {
    auto* screen = qobject_cast<SimpleDesign*>(projectScreen);
    // Unlike the hand editor, the transcript opens for a project that has no edit yet.
    if (!screen || !screen->store()) return nullptr;
    TranscriptScreen::Services services;
    services.renders = &Exporter::shared();
    services.link = bridge_.get();
    services.consent = consent_;
    services.defaults = defaults_;
    return new TranscriptScreen(*screen->store(), qobject_cast<ChatSession*>(screen->chatObject()), services,
                                screen);
}

// The project is made before the home screen is left, so the video screen opens on the new one and
// not on the project that was current before.
void KestruneApp::newVideo() {
    library_->newProject();
    library_->setAtHome(false);
}

void KestruneApp::openProject(const QString& name) {
    // Only a name of the projects list opens anything: never a path made from a stale or foreign name.
    if (!ProjectLibrary::isProjectName(name) || !ProjectLibrary::projectNames().contains(name)) return;
    // Opening the project that is already current skips open() and only leaves the home screen.
    // When open() fails, the home screen stays.
    if (library_->current().name() != name && !library_->open(name)) return;
    library_->setAtHome(false);
}

// Makes the project current to which applyCaptions() or applyVideoStyle() will add a style. An
// empty name means a new project, the current name changes nothing, and another name is checked as
// in openProject(). False means that no project was opened and the caller must stop. It does not
// leave the home screen; the callers do that after saving.
bool KestruneApp::openForExplore(const QString& name) {
    if (name.isEmpty()) {
        library_->newProject();
    } else if (name != library_->current().name()) {
        if (!ProjectLibrary::isProjectName(name) || !ProjectLibrary::projectNames().contains(name)) return false;
        if (!library_->open(name)) return false;
    }
    return true;
}

void KestruneApp::applyCaptions(const QString& styleId, const QString& name) {
    // The style is tested first on purpose: openForExplore() makes a new project for an empty
    // name, so the other order would leave an empty project behind when there is no style to
    // apply.
    if (styleId.isEmpty() || !openForExplore(name)) return;
    ProjectStore& store = library_->current();
    VideoSettings settings = store.settings();
    settings.wordCaptions = true;
    settings.captionStyle = styleId;
    store.setSettings(settings);
    store.save();
    // The video screen comes up last, when the project already holds the saved captions.
    library_->setAtHome(false);
}

void KestruneApp::applyVideoStyle(const QString& styleId, const QString& name) {
    const std::optional<VideoStyle> style = VideoStyleCatalog::shared().style(styleId);
    // As in applyCaptions(), an unknown style stops here before a project can be made for it.
    if (!style || !openForExplore(name)) return;
    ProjectStore& store = library_->current();
    VideoSettings settings = store.settings();
    settings.videoStyle = style->id;
    // A style that names no captions leaves the project's caption settings as they were, so word
    // captions turned on earlier stay on with their own style.
    if (style->captions) {
        settings.wordCaptions = true;
        settings.captionStyle = *style->captions;
    }
    store.setSettings(settings);
    store.save();
    library_->setAtHome(false);
}

void KestruneApp::goHome() {
    // The home screen is shown first and the library refreshed after it, so its list takes in what
    // changed while the project was open.
    library_->setAtHome(true);
    library_->refresh();
}

QString KestruneApp::currentProject() const {
    return library_->current().name();
}

void KestruneApp::askVideoScreen(const QString& what) {
    std::optional<MacRequest> request;
    if (what == QLatin1String("addMedia")) request = MacRequest::addMedia;
    if (what == QLatin1String("chat")) request = MacRequest::chat;
    // Any word but "addMedia" and "chat" leaves the request empty and ends here, before the home
    // screen is left.
    if (!request) return;
    library_->setAtHome(false);
    // A request that is already waiting is not set a second time.
    if (library_->request() != request) library_->setRequest(request);
}

QString KestruneApp::currentTitle() const {
    return library_->current().title();
}

void KestruneApp::signOut() {
    account_->signOut();
}

void KestruneApp::copyText(const QString& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace kestrune
