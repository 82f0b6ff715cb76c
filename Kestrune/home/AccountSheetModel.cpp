#include "Kestrune/home/AccountSheetModel.h"

#include "Kestrune/account/Account.h"
#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace kestrune {

AccountSheetModel::AccountSheetModel(Services services, QObject* parent)
    : QObject(parent),
      account_(services.account),
      library_(services.library),
      defaults_(*services.defaults),
      consent_(*services.consent),
      local_(*services.localConnection) {
    connect(account_, &Account::userChanged, this, &AccountSheetModel::accountChanged);
    connect(&defaults_, &UserDefaults::changed, this, &AccountSheetModel::settingsChanged);
    connect(&consent_, &AIConsent::grantedChanged, this, &AccountSheetModel::settingsChanged);
    connect(&local_, &LocalConnection::endpointChanged, this, &AccountSheetModel::localChanged);
}

void AccountSheetModel::setServerLink(PhoneBridge* link) {
    link_ = link;
}

QString AccountSheetModel::nameLine() const {
    const QString name = account_ ? account_->name() : QString();
    return name.isEmpty() ? QStringLiteral("Signed in") : name;
}

QString AccountSheetModel::email() const {
    return account_ ? account_->email() : QString();
}

void AccountSheetModel::setProblem(const QString& problem) {
    if (problem == problem_) return;
    problem_ = problem;
    emit problemChanged();
}

bool AccountSheetModel::aiSharing() const {
    return consent_.granted();
}

void AccountSheetModel::turnOffSharing() {
    // Through the gate itself: the next AI action anywhere asks again.
    consent_.revoke();
}

bool AccountSheetModel::keepChats() const {
    const QVariant value = defaults_.value(QStringLiteral("keepChats"));
    // On unless switched off: a missing or non-Boolean value reads as on.
    const QString text = value.toString();
    return !(value.isValid() &&
             (text == QLatin1String("false") || (value.typeId() == QMetaType::Bool && !value.toBool())));
}

void AccountSheetModel::setKeepChats(bool on) {
    defaults_.setValue(QStringLiteral("keepChats"), on);
    defaults_.sync();
    // The server hears of it now; offline, the next connection's greeting carries it.
    if (link_) link_->sendPrefs();
}

bool AccountSheetModel::localConnection() const {
    return defaults_.boolValue(QStringLiteral("localConnection"));
}

void AccountSheetModel::setLocalConnection(bool on) {
    defaults_.setValue(QStringLiteral("localConnection"), on);
    defaults_.sync();
    if (on) {
        local_.start();
    } else {
        local_.stop();
    }
}

QString AccountSheetModel::localAddress() const {
    return local_.address();
}

bool AccountSheetModel::localRunning() const {
    return local_.running();
}

QString AccountSheetModel::localStatus() const {
    if (local_.running()) return QStringLiteral("On at ") + local_.address();
    if (!local_.problem().isEmpty()) return local_.problem();
    return QStringLiteral("Starting\u2026");
}

bool AccountSheetModel::localPortTaken() const {
    return !local_.running() && local_.portTaken();
}

void AccountSheetModel::copy(const QString& title, const QString& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    if (copied_ != title) {
        copied_ = title;
        emit copiedChanged();
    }
    // Each click has its own timer; an earlier one clears the mark only while it is still its own.
    QTimer::singleShot(copiedMilliseconds, this, [this, title] {
        if (copied_ != title) return;
        copied_.clear();
        emit copiedChanged();
    });
}

void AccountSheetModel::copyCommand() {
    if (localPortTaken()) return;
    copy(copyCommandTitle, local_.command());
}

void AccountSheetModel::copyKey() {
    if (localPortTaken()) return;
    copy(copyKeyTitle, local_.key());
}

void AccountSheetModel::newKey() {
    local_.newKey();
}

bool AccountSheetModel::showCaptionSources() const {
    return defaults_.boolValue(QStringLiteral("showCaptionSources"));
}

void AccountSheetModel::setShowCaptionSources(bool on) {
    defaults_.setValue(QStringLiteral("showCaptionSources"), on);
}

void AccountSheetModel::signOut() {
    if (account_) account_->signOut();
}

void AccountSheetModel::deleteAccount() {
    if (deleting_ || !account_) return;
    deleting_ = true;
    emit deletingChanged();
    QPointer<AccountSheetModel> self(this);
    account_->deleteAccount().then([self](Account::Outcome outcome) {
        if (!self) return;
        const bool erased = outcome.ok() || outcome.error.startsWith(QLatin1String("Your videos"));
        // The server has removed the account's data: the videos on this computer go with it, and so do the
        // account's settings and secrets, so that nothing of it reaches the next account.
        if (erased && self->library_) {
            self->local_.stop();
            self->library_->eraseEverything(true);
            // The key given out to tools of the old account opens nothing any more.
            self->local_.newKey();
        }
        self->deleting_ = false;
        emit self->deletingChanged();
        if (!outcome.ok()) self->setProblem(outcome.error);
    });
}

void AccountSheetModel::watchIntro() {
    defaults_.setValue(QStringLiteral("onboarded"), false);
    emit introRequested();
}

}  // namespace kestrune
