/*
 * Drives the sign-in form: it passes the typed fields to the account and turns each outcome into
 * an error line or a note. Email actions are bracketed by begin and end, which keep a count of
 * those running. The browser sign-in stays outside that count and is tracked by an attempt number
 * instead, so a late answer from a replaced or cancelled attempt is ignored.
 */
#include "Kestrune/account/SignInModel.h"

#include "Kestrune/account/Account.h"

namespace kestrune {

SignInModel::SignInModel(Account& account, QObject* parent) : QObject(parent), account_(&account) {}

void SignInModel::setEmail(const QString& email) {
    if (email == email_) return;
    email_ = email;
    emit changed();
}

void SignInModel::setPassword(const QString& password) {
    if (password == password_) return;
    password_ = password;
    emit changed();
}

QString SignInModel::primaryText() const {
    return creating_ ? QStringLiteral("Create account") : QStringLiteral("Sign in");
}

QString SignInModel::appleText() const {
    return creating_ ? QStringLiteral("Sign up with Apple") : QStringLiteral("Sign in with Apple");
}

QString SignInModel::switchText() const {
    return creating_ ? QStringLiteral("I have an account") : QStringLiteral("Create an account");
}

void SignInModel::begin() {
    ++busy_;
    error_.clear();
    note_.clear();
    emit changed();
}

// A success leaves the error line alone, since a reset may overlap another action whose error is
// already showing.
void SignInModel::end(const QString& error) {
    if (!error.isEmpty()) error_ = error;
    if (busy_ > 0) --busy_;
    emit changed();
}

void SignInModel::submit() {
    if (!canSubmit() || !account_) return;
    // The email wins over a browser sign-in still waiting: its answer would sign in someone else.
    cancelBrowser();
    begin();
    // The screen may close before the answer comes; the guarded pointer is then null and the
    // outcome is dropped.
    QPointer<SignInModel> self(this);
    auto task = creating_ ? account_->createAccount(email_, password_) : account_->signIn(email_, password_);
    std::move(task).then([self](Account::Outcome outcome) {
        if (self) self->end(outcome.error);
    });
}

void SignInModel::forgotPassword() {
    if (!canReset() || !account_) return;
    begin();
    QPointer<SignInModel> self(this);
    account_->sendPasswordReset(email_).then([self](Account::Outcome outcome) {
        if (!self) return;
        if (outcome.ok())
            self->note_ = QStringLiteral("Check ") + self->email_ +
                          QStringLiteral(" for a link to reset your password.");
        self->end(outcome.error);
    });
}

void SignInModel::signInWithApple() {
    if (!account_) return;
    // If attempt 1 is waiting and a second starts, the counter becomes 2 and the first one's
    // answer no longer matches.
    const int attempt = ++browserAttempt_;
    waitingForBrowser_ = true;
    error_.clear();
    note_.clear();
    emit changed();
    QPointer<SignInModel> self(this);
    account_->signInWithAppleWeb().then([self, attempt](Account::Outcome outcome) {
        if (!self || attempt != self->browserAttempt_) return;  // a newer one took its place
        self->waitingForBrowser_ = false;
        if (!outcome.error.isEmpty()) self->error_ = outcome.error;
        emit self->changed();
    });
}

void SignInModel::cancelBrowser() {
    if (!waitingForBrowser_) return;
    // Raised before the account is told to cancel, so the cancelled attempt's outcome can't show
    // as an error.
    ++browserAttempt_;
    waitingForBrowser_ = false;
    emit changed();
    if (account_) account_->cancelWebSignIn();
}

void SignInModel::toggleMode() {
    creating_ = !creating_;
    error_.clear();
    emit changed();
}

}  // namespace kestrune
