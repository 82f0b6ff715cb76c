/*
 * Turns the state of a replaceable server link into the words and colours of the connector set-up
 * sheet. Signals of the link lead to refresh(), which takes a snapshot, passes it to both cards
 * and then announces the change. The status and summary getters read that snapshot, not the link,
 * so they agree with each other between two refreshes. The clients count for the summary only
 * while the link is online; in the other phases the phase alone decides.
 */
#include "Kestrune/home/ConnectSheetModel.h"

#include "Kestrune/account/ApproveConnectModel.h"
#include "Kestrune/link/PhoneBridge.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>
#include <algorithm>

namespace kestrune {

ConnectSheetModel::ConnectSheetModel(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    // The missing actions are filled in before the cards are made, because each card is handed
    // env_.actions in its constructor.
    if (!env_.actions.copy)
        env_.actions.copy = [](const QString& text) {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
        };
    if (!env_.actions.open) env_.actions.open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    claude_ = std::make_unique<AppConnectCard>(
        QStringLiteral("Claude"), QUrl(QStringLiteral("https://claude.ai/settings/connectors")),
        QStringList{
            QStringLiteral("Open Claude, then go to Settings › Connectors."),
            QStringLiteral("Tap Add custom connector, name it Kestro, paste the link and tap Add. Then "
                           "tap Connect.")},
        *env_.defaults, env_.actions, env_.deviceWord);
    chatGPT_ = std::make_unique<AppConnectCard>(
        QStringLiteral("ChatGPT"), QUrl(QStringLiteral("https://chatgpt.com/#settings/Connectors")),
        QStringList{
            QStringLiteral("Open ChatGPT, then Settings › Apps & Connectors › Advanced, and turn on "
                           "Developer mode."),
            QStringLiteral("Back in Apps & Connectors, tap Create. Name it Kestro, paste the link, choose "
                           "OAuth and save. Then tap Connect.")},
        *env_.defaults, env_.actions, env_.deviceWord);
    // The unique_ptrs own the cards. Explicit C++ ownership keeps the QML engine from deleting one
    // as garbage, which would end in a second delete here.
    QQmlEngine::setObjectOwnership(claude_.get(), QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(chatGPT_.get(), QQmlEngine::CppOwnership);
}

ConnectSheetModel::~ConnectSheetModel() = default;

void ConnectSheetModel::setServerLink(PhoneBridge* link) {
    // Without this a replaced link would go on triggering refresh(), and setting the same link
    // twice would connect it twice. The qualified name picks Qt's signal disconnect; tryAgain()
    // calls disconnect() on the link to drop the connection itself.
    if (link_) link_->QObject::disconnect(this);
    link_ = link;
    if (link) {
        connect(link, &PhoneBridge::stateChanged, this, &ConnectSheetModel::refresh);
        connect(link, &PhoneBridge::clientsChanged, this, &ConnectSheetModel::refresh);
        // Queued, so that refresh() runs after the link's destruction is over; link_ is null by
        // then and the sheet falls back to the state without a link.
        connect(link, &QObject::destroyed, this, &ConnectSheetModel::refresh, Qt::QueuedConnection);
    }
    refresh();
}

ConnectorLinkState ConnectSheetModel::stateOf(const PhoneBridge* link) {
    ConnectorLinkState state;
    // Without a link the default-constructed state is returned, with no clients or address copied
    // into it.
    if (!link) return state;
    switch (link->state().phase) {
        case PhoneBridge::Phase::off:
            state.phase = ConnectorLinkState::Phase::off;
            break;
        case PhoneBridge::Phase::connecting:
            state.phase = ConnectorLinkState::Phase::connecting;
            break;
        case PhoneBridge::Phase::online:
            state.phase = ConnectorLinkState::Phase::online;
            break;
        case PhoneBridge::Phase::failed:
            state.phase = ConnectorLinkState::Phase::failed;
            break;
    }
    state.clients = link->aiClients();
    state.mcpURL = link->mcpURL();
    return state;
}

// The snapshot and both cards are updated before the signal, since bindings read the getters again
// as soon as it is emitted.
void ConnectSheetModel::refresh() {
    state_ = stateOf(link_.data());
    claude_->setLink(state_);
    chatGPT_->setLink(state_);
    emit linkChanged();
}

QString ConnectSheetModel::intro() const {
    return QStringLiteral(
               "Edit your videos from Claude or ChatGPT. Your footage stays on this %1; they only see "
               "what Kestro shows them.")
        .arg(env_.deviceWord);
}

QString ConnectSheetModel::deviceStatusKind() const {
    switch (state_.phase) {
        case ConnectorLinkState::Phase::online:
            return QStringLiteral("done");
        case ConnectorLinkState::Phase::connecting:
            return QStringLiteral("waiting");
        // Off and failed share this answer; deviceBody() and summaryColour() tell the two apart.
        default:
            return QStringLiteral("problem");
    }
}

QString ConnectSheetModel::deviceStatusText() const {
    switch (state_.phase) {
        case ConnectorLinkState::Phase::online:
            return QStringLiteral("Online");
        case ConnectorLinkState::Phase::connecting:
            return QStringLiteral("Connecting…");
        default:
            return QStringLiteral("Offline");
    }
}

QString ConnectSheetModel::deviceBody() const {
    switch (state_.phase) {
        case ConnectorLinkState::Phase::online:
            return {};
        case ConnectorLinkState::Phase::off:
            return QStringLiteral("This %1 isn't set up to reach Kestro's server yet.").arg(env_.deviceWord);
        default:
            // The failure's own message is not shown here.
            return QStringLiteral("Can't reach Kestro's server. Check your internet connection.");
    }
}

QStringList ConnectSheetModel::recentClients() const {
    QStringList names;
    for (auto it = state_.clients.constBegin(); it != state_.clients.constEnd(); ++it)
        if (it.key() != QLatin1String("app")) names.append(it.key());
    // Newest first, and equal times go by name so that the order stays fixed. With A used at 10:00
    // and B and C both at 10:05, the result is B, C, A. summaryNote() relies on the first entry
    // being the latest.
    std::sort(names.begin(), names.end(), [this](const QString& a, const QString& b) {
        const QDateTime& x = state_.clients[a];
        const QDateTime& y = state_.clients[b];
        return x != y ? x > y : a < b;
    });
    return names;
}

QString ConnectSheetModel::summaryColour() const {
    switch (state_.phase) {
        case ConnectorLinkState::Phase::off:
        case ConnectorLinkState::Phase::connecting:
            return QStringLiteral("grey");
        case ConnectorLinkState::Phase::failed:
            return QStringLiteral("red");
        case ConnectorLinkState::Phase::online:
            break;
    }
    // Online alone is not enough for green: with no client besides "app" the colour stays orange.
    return recentClients().isEmpty() ? QStringLiteral("orange") : QStringLiteral("green");
}

QString ConnectSheetModel::summaryTitle() const {
    switch (state_.phase) {
        case ConnectorLinkState::Phase::off:
            return QStringLiteral("Not connected");
        case ConnectorLinkState::Phase::connecting:
            return QStringLiteral("Connecting…");
        case ConnectorLinkState::Phase::failed:
            return QStringLiteral("Offline");
        case ConnectorLinkState::Phase::online:
            break;
    }
    QStringList names = recentClients();
    if (names.isEmpty()) return QStringLiteral("Not connected to Claude or ChatGPT");
    // The list is not empty here, which takeLast() requires. The last name is split off for the
    // "and": A, B, C gives "Connected to A, B and C", and a single A gives "Connected to A".
    const QString last = names.takeLast();
    return QStringLiteral("Connected to ") +
           (names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last);
}

QString ConnectSheetModel::summaryNote() const {
    switch (state_.phase) {
        case ConnectorLinkState::Phase::off:
            return QStringLiteral("Claude and ChatGPT can't reach this %1 yet.").arg(env_.deviceWord);
        case ConnectorLinkState::Phase::connecting:
            return QStringLiteral("Reaching Kestro's server.");
        case ConnectorLinkState::Phase::failed:
            return QStringLiteral("Can't reach Kestro's server right now.");
        case ConnectorLinkState::Phase::online:
            break;
    }
    const QStringList names = recentClients();
    if (names.isEmpty())
        return agentReady() ? QStringLiteral(
                                  "The built-in Claude still works. Add Kestro as a connector in Claude "
                                  "or ChatGPT to edit from there.")
                            : QStringLiteral("Add Kestro as a connector in the Claude or ChatGPT app.");
    // The first name is the most recently used one, and the empty list has already returned above.
    // The age is worked out against now_() at each call, so setClock() decides what counts as the
    // present.
    return QStringLiteral("Last used ") +
           AppConnectCard::relativeWords(state_.clients[names.first()], now_());
}

void ConnectSheetModel::tryAgain() {
    if (!link_) return;
    // The store is fetched before the link is dropped, because start() needs it afterwards; with
    // no store the link is left as it was.
    ProjectStore* store = link_->store();
    if (!store) return;
    link_->disconnect();
    link_->start(*store);
    // Shows the new state at once, whether or not the restart has emitted a signal.
    refresh();
}

// Each call makes a new model with its own copies of the environment's values, so env_ stays
// usable for the next code.
QObject* ConnectSheetModel::makeApproval(const QString& code, bool compact) {
    ApproveConnectModel::Environment environment;
    environment.defaults = env_.defaults;
    environment.account = env_.account;
    environment.askConsent = env_.askConsent;
    environment.deviceWord = env_.deviceWord;
    environment.compact = compact;
    // As a child of this object the model lives no longer than the sheet model, even if it is
    // never closed. The explicit ownership below keeps the QML engine from collecting it while it
    // is in use.
    auto* model = new ApproveConnectModel(std::move(environment), code, this);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

}  // namespace kestrune
