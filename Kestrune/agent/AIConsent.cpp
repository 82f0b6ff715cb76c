#include "Kestrune/agent/AIConsent.h"

#include "Kestrune/storage/UserDefaults.h"

#include <QTimer>

namespace kestrune {

AIConsent& AIConsent::shared() {
    static AIConsent* consent = new AIConsent(UserDefaults::shared());
    return *consent;
}

AIConsent::AIConsent(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), granted_(defaults.boolValue(key, false)) {
    // Consent taken away elsewhere (the account deleted with its settings) ends at once, not at the next start.
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& changed) {
        if (changed != key || !granted_ || defaults_.boolValue(key, false)) return;
        granted_ = false;
        emit grantedChanged();
    });
}

void AIConsent::ask(std::function<void()> action) {
    if (granted_) {
        if (action) action();
        return;
    }
    then_ = std::move(action);
    setAsking(true);
}

void AIConsent::finish(bool allowed) {
    std::function<void()> action = std::move(then_);
    then_ = nullptr;
    setAsking(false);
    if (!allowed) return;
    if (!granted_) {
        granted_ = true;
        emit grantedChanged();
    }
    defaults_.setValue(key, true);
    defaults_.sync();
    // The held action runs once the sheet has gone, not inside its button's handler.
    if (action) QTimer::singleShot(0, this, std::move(action));
}

void AIConsent::revoke() {
    if (granted_) {
        granted_ = false;
        emit grantedChanged();
    }
    defaults_.setValue(key, false);
    defaults_.sync();
}

void AIConsent::setAsking(bool asking) {
    if (asking_ == asking) return;
    asking_ = asking;
    emit askingChanged();
}

}  // namespace kestrune
