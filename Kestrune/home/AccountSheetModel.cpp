#include "Kestrune/home/AccountSheetModel.h"

#include "Kestrune/account/Account.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/UserDefaults.h"

namespace kestrune {

AccountSheetModel::AccountSheetModel(Account& account, ProjectLibrary& library, UserDefaults& defaults,
                                     QObject* parent)
    : QObject(parent), account_(&account), library_(&library), defaults_(defaults) {
    connect(&account, &Account::userChanged, this, &AccountSheetModel::accountChanged);
    connect(&defaults_, &UserDefaults::changed, this, &AccountSheetModel::settingsChanged);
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
    return defaults_.boolValue(QStringLiteral("aiConsent.v1"));
}

void AccountSheetModel::turnOffSharing() {
    defaults_.setValue(QStringLiteral("aiConsent.v1"), false);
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
}

bool AccountSheetModel::localConnection() const {
    return defaults_.boolValue(QStringLiteral("localConnection"));
}

void AccountSheetModel::setLocalConnection(bool on) {
    defaults_.setValue(QStringLiteral("localConnection"), on);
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
        // The server has removed the account's data: the videos on this computer go with it.
        if (erased && self->library_) self->library_->eraseEverything(false);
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
