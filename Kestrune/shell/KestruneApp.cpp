#include "Kestrune/shell/KestruneApp.h"

#include "Kestrune/account/SignInModel.h"
#include "Kestrune/analysis/AnalysisRunner.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/graphics/WebGraphicsCapture.h"
#include "Kestrune/home/AccountSheetModel.h"
#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/LocalEndpoint.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/onboarding/OnboardingModel.h"
#include "Kestrune/shell/AccountIdentity.h"
#include "Kestrune/shell/DeepLink.h"
#include "Kestrune/shell/RootModel.h"
#include "Kestrune/shell/Theme.h"
#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/EditSync.h"
#include "Kestrune/storage/FolderPromptsModel.h"
#include "Kestrune/storage/FolderWatch.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/ShareInbox.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/platform/DataFolder.h"

#include <QClipboard>
#include <QCoroTask>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTextStream>
#include <QUrl>

namespace kestrune {

namespace {

void say(const QString& line) {
    QTextStream(stderr) << "kestrune: " << line << '\n';
}

}  // namespace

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

    root_ = std::make_unique<RootModel>(*account_, *library_, *defaults_,
                                        args_.has(QStringLiteral("-onboarding")));
    browser_ = std::make_unique<ProjectsBrowserModel>(*library_, *defaults_, folders);
    folderPrompts_ =
        std::make_unique<FolderPromptsModel>(*folders, [] { return ProjectLibrary::projectNames(); });
    accountSheet_ = std::make_unique<AccountSheetModel>(*account_, *library_, *defaults_);
    connect(accountSheet_.get(), &AccountSheetModel::introRequested, root_.get(), &RootModel::showIntro);

    connect(root_.get(), &RootModel::routeChanged, this, [this] {
        const QString route = root_->route();
        if (route == QLatin1String("home") || route == QLatin1String("project")) startServices();
    });
    connect(account_.get(), &Account::userChanged, this, &KestruneApp::signInChanged);
    connect(account_.get(), &Account::webSignInFinished, this, &KestruneApp::raiseRequested);
    if (root_->route() == QLatin1String("home") || root_->route() == QLatin1String("project"))
        startServices();
    if (const auto url = args_.url()) handleUrl(*url);
}

KestruneApp::~KestruneApp() {
    AppServices& services = AppServices::shared();
    if (bridge_ && services.serverLink == bridge_.get()) services.serverLink = nullptr;
    if (bridge_) bridge_->disconnect();
    if (Exporter::shared().graphicsCapture() == capture_.get())
        Exporter::shared().setGraphicsCapture(nullptr);
}

QString KestruneApp::registerFonts() {
    static const QString family = [] {
        std::error_code ignored;
        for (const char* file : {"fonts/Inter.var.ttf", "fonts/Inter.ttf"}) {
            const QString path = QString::fromStdString(DataFolder::file(file).string());
            if (!QFile::exists(path)) continue;
            const int id = QFontDatabase::addApplicationFont(path);
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) return families.first();
        }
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
        if (!url.isValid() || url.host().isEmpty() || !ServerBase::mayCarryCredentials(url)) {
            say(QStringLiteral("%1 needs an https address, or http on this computer; ignored").arg(flag));
            return;
        }
        for (const char* key : keys) defaults_->setValue(QString::fromLatin1(key), *value);
    };
    take(QStringLiteral("-server"), {"connectorURL", "relayURL"});
    take(QStringLiteral("-connectorURL"), {"connectorURL"});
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

bool KestruneApp::load(QQmlApplicationEngine& engine) {
    static const bool registered = [] {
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
        return true;
    }();
    (void)registered;
    loadingApp = this;
    QFont font = QGuiApplication::font();
    font.setFamily(theme_->fontFamily());
    QGuiApplication::setFont(font);
    engine.load(QUrl(QStringLiteral("qrc:/qml/shell/Main.qml")));
    return !engine.rootObjects().isEmpty();
}

void KestruneApp::startServices() {
    if (servicesStarted_ || !env_.services) return;
    servicesStarted_ = true;
    AppServices& services = AppServices::shared();

    // The server link (device link to the server) and the local connection's identity.
    PhoneBridge::Options bridgeOptions;
    bridgeOptions.defaults = defaults_;
    bridgeOptions.identity = identity_.get();
    bridge_ = std::make_unique<PhoneBridge>(std::move(bridgeOptions));
    connect(bridge_.get(), &PhoneBridge::stateChanged, this, &KestruneApp::connectionChanged);
    services.serverLink = bridge_.get();
    LocalConnection::shared().setIdentityProvider(identity_.get());
    if (defaults_->boolValue(QStringLiteral("localConnection"))) {
        LocalEndpoint::Options endpointOptions;
        endpointOptions.defaults = defaults_;
        endpoint_ = std::make_unique<LocalEndpoint>(LocalConnection::shared(), std::move(endpointOptions));
        endpoint_->start();
    }
    FolderWatch::shared().start();
    EditSync::shared().start();
    services.analysis = &AnalysisRunner::shared();

    // The render queue (it registers itself as `services.renderQueue`) with the graphics capture: the
    // current project's versions, and the catch-up render of its latest edit, which runs on its own.
    Exporter& queue = Exporter::shared();
    WebGraphicsCapture::Options captureOptions;
    captureOptions.defaults = defaults_;
    capture_ = std::make_unique<WebGraphicsCapture>(std::move(captureOptions));
    queue.setGraphicsCapture(capture_.get());
    ProjectStore& current = library_->current();
    queue.loadVersions(current);
    if (current.hasEdit()) queue.renderLatest(current);

    startUp();
}

void KestruneApp::startUp() {
    ProjectStore& store = library_->current();
    startedFor_ = account_->uid();
    if (const auto quality = args_.value(QStringLiteral("-quality"))) {
        static const QStringList known = {"draft", "standard", "1440", "4k"};
        if (known.contains(*quality)) {
            VideoSettings settings = store.settings();
            settings.quality = *quality;
            store.setSettings(settings);
            store.save();
        }
    }
    if (AppServices::shared().analysis) AppServices::shared().analysis->start(store);
    if (bridge_ && account_->signedIn()) bridge_->start(store);
    ShareInbox::importPending(*library_).then([] {});
    if (args_.has(QStringLiteral("-newVideo"))) newVideo();
}

void KestruneApp::signInChanged() {
    if (!bridge_) return;
    bridge_->disconnect();
    if (account_->signedIn()) bridge_->start(library_->current());
    emit connectionChanged();
}

void KestruneApp::handleArguments(const QStringList& arguments) {
    const LaunchArgs args(arguments);
    if (const auto url = args.url()) handleUrl(*url);
    emit raiseRequested();
}

void KestruneApp::handleUrl(const QString& text) {
    const DeepLink link = DeepLink::parse(text);
    switch (link.kind) {
        case DeepLink::Kind::signInCallback:
            account_->handleCallback(QUrl(text));
            break;
        case DeepLink::Kind::connect:
            // Only opens the approval for the user to confirm; the link alone approves nothing.
            root_->setConnectCode(link.code);
            break;
        case DeepLink::Kind::shared:
            ShareInbox::importPending(*library_).then([] {});
            break;
        case DeepLink::Kind::ignore:
            break;
    }
    emit raiseRequested();
}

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

QString KestruneApp::serverBase() const {
    return ServerBase::current(*defaults_);
}

QObject* KestruneApp::makeSignIn() {
    auto* model = new SignInModel(*account_);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

QObject* KestruneApp::makeOnboarding() {
    auto* model = new OnboardingModel(*defaults_, account_->name());
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    connect(model, &OnboardingModel::done, this, [this](bool started) {
        root_->finishIntro(defaults_->string(QStringLiteral("firstName")));
        if (started) newVideo();
    });
    return model;
}

void KestruneApp::newVideo() {
    library_->newProject();
    library_->setAtHome(false);
}

void KestruneApp::openProject(const QString& name) {
    // Only a name of the projects list opens anything: never a path made from a stale or foreign name.
    if (!ProjectLibrary::isProjectName(name) || !ProjectLibrary::projectNames().contains(name)) return;
    if (library_->current().name() != name && !library_->open(name)) return;
    library_->setAtHome(false);
}

void KestruneApp::goHome() {
    library_->setAtHome(true);
    library_->refresh();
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
