#pragma once

#include <QObject>
#include <functional>

namespace kestrune {

class UserDefaults;

/// The app-wide gate that every path asks before it shares anything of a project with an AI. With consent
/// stored the caller's action runs at once; without, the action is held (one at a time: a later ask
/// replaces it), `asking` turns true and the consent sheet, which follows `asking`, shows. "Allow" stores
/// consent and runs the held action once the sheet has closed; "Not now" drops it. Main thread.
class AIConsent : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool granted READ granted NOTIFY grantedChanged)
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)
public:
    static inline const QString key = QStringLiteral("aiConsent.v1");

    /// The app's gate, over the app's user defaults.
    static AIConsent& shared();

    explicit AIConsent(UserDefaults& defaults, QObject* parent = nullptr);

    bool granted() const { return granted_; }
    bool asking() const { return asking_; }

    void ask(std::function<void()> action);
    /// The sheet's answer: true for "Allow", false for "Not now".
    Q_INVOKABLE void finish(bool allowed);
    /// Withdraws consent; a held action stays held.
    Q_INVOKABLE void revoke();

signals:
    void grantedChanged();
    void askingChanged();

private:
    void setAsking(bool asking);

    UserDefaults& defaults_;
    bool granted_ = false;
    bool asking_ = false;
    std::function<void()> then_;
};

}  // namespace kestrune
