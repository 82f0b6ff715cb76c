// The launch arguments' actions on the app's objects, and the developer screens' start and models.
#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/developer/DeveloperProjectModel.h"
#include "Kestrune/developer/EditPlayerModel.h"
#include "Kestrune/developer/KeepAliveSpike.h"
#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/developer/RelaySettingsModel.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/shell/KestruneApp.h"
#include "Kestrune/shell/ProjectChat.h"
#include "Kestrune/shell/RootModel.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ServerBase.h"

#include <QQmlEngine>

namespace kestrune {

// The returned actions capture `this` unguarded, so they must not be called after the app is gone.
LaunchAutomation::Actions KestruneApp::launchActions() {
    // Each call finds the chat of the video open at that moment; nothing happens when there is none.
    const auto withChat = [this](auto act) {
        // The cast gives null both for no chat and for a chat of another class. The local shared
        // pointer keeps the chat alive while `act` runs.
        auto chat = std::dynamic_pointer_cast<ProjectChat>(library_->chat(library_->current()));
        if (chat) act(chat->session());
    };
    LaunchAutomation::Actions actions;
    actions.showDeveloper = [this] { root_->setShowDev(true); };
    actions.showVideo = [this] { library_->setAtHome(false); };
    actions.newVideo = [this] { library_->newProject(); };
    // `withChat` is a local, so each action copies it. The inner lambda can capture by reference
    // because it has run before `withChat` returns.
    actions.attach = [withChat](const QStringList& paths) {
        withChat([&](ChatSession& chat) { chat.addFiles(paths); });
    };
    actions.setDraft = [withChat](const QString& text) {
        withChat([&](ChatSession& chat) { chat.setDraft(text); });
    };
    actions.canSend = [withChat] {
        // Without a chat this stays false, so "-send" waits through its checks and the final send
        // then does nothing.
        bool can = false;
        withChat([&](ChatSession& chat) { can = chat.canSend(); });
        return can;
    };
    // An empty optional is passed on as it is, meaning the draft with its attachments.
    actions.send = [withChat](std::optional<QString> text) {
        withChat([&](ChatSession& chat) { chat.sendMessage(text); });
    };
    return actions;
}

// Queues a render of the open video, and only if it has an edit.
void KestruneApp::developerScreenShown() {
    if (!servicesStarted_) return;  // the render queue runs with the services only
    ProjectStore& store = library_->current();
    if (store.hasEdit()) Exporter::shared().renderLatest(store);
}

QObject* KestruneApp::makeDeveloperScreen() {
    auto* model = new DeveloperProjectModel(*library_);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

QObject* KestruneApp::makeEditPlayer() {
    auto* model = new EditPlayerModel(*library_, Exporter::shared());
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

// The caller becomes the sole owner of the result.
std::unique_ptr<KeepAliveSpike> KestruneApp::keepAliveSpike() {
    KeepAliveSpike::Options options;
    options.logPath = developerDocuments() + QStringLiteral("/keepalive.jsonl");
    QPointer<KestruneApp> self(this);
    // The address is asked for at each call, so a later change of relay address is picked up. It
    // is empty when the app or its relay is gone.
    options.relay = [self] { return self && self->relay_ ? self->relay_->relayBaseURL() : QString(); };
    return std::make_unique<KeepAliveSpike>(std::move(options));
}

// Unlike the other models made here, this one belongs to `owner`: `release()` gives up the smart
// pointer's claim and the parent deletes it. C++ ownership keeps the QML engine from deleting it
// as well, so `owner` must not be null.
QObject* KestruneApp::makeKeepAliveSpike(QObject* owner) {
    KeepAliveSpike* model = keepAliveSpike().release();
    model->setParent(owner);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

QObject* KestruneApp::makeRelaySettings() {
    // The bridge goes in as a plain pointer, which is null when there is none. The store is the
    // one open at this call.
    auto* model = new RelaySettingsModel(*defaults_, *relay_, bridge_.get(), &library_->current(),
                                         ServerBase::builtIn());
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

}  // namespace kestrune
