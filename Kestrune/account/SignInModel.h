#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrune {

class Account;

/// The sign-in screen's state and actions: the two fields as typed, sign-in or create mode, the busy
/// flag, the one error line and the one confirmation note. A new model per showing of the screen.
class SignInModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool waitingForBrowser READ waitingForBrowser NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(bool canReset READ canReset NOTIFY changed)
    Q_PROPERTY(QString primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(QString appleText READ appleText NOTIFY changed)
    Q_PROPERTY(QString switchText READ switchText NOTIFY changed)

public:
    explicit SignInModel(Account& account, QObject* parent = nullptr);

    QString email() const { return email_; }
    void setEmail(const QString& email);
    QString password() const { return password_; }
    void setPassword(const QString& password);
    bool creating() const { return creating_; }
    /// An email action (sign-in, account, reset) is under way.
    bool busy() const { return busy_ > 0; }
    /// A sign-in in the browser waits for its answer; the email form stays usable meanwhile.
    bool waitingForBrowser() const { return waitingForBrowser_; }
    QString error() const { return error_; }
    QString note() const { return note_; }
    bool canSubmit() const { return !busy() && !email_.isEmpty() && !password_.isEmpty(); }
    bool canReset() const { return !creating_ && !email_.isEmpty(); }
    QString primaryText() const;
    QString appleText() const;
    QString switchText() const;

    Q_INVOKABLE void submit();
    Q_INVOKABLE void forgotPassword();
    Q_INVOKABLE void signInWithApple();
    /// Stops waiting for the browser's sign-in (the person closed the page or gave up there).
    Q_INVOKABLE void cancelBrowser();
    Q_INVOKABLE void toggleMode();

signals:
    void changed();

private:
    void begin();
    void end(const QString& error);

    QPointer<Account> account_;
    QString email_;
    QString password_;
    bool creating_ = false;
    int busy_ = 0;  // actions running; each ends its own
    bool waitingForBrowser_ = false;
    int browserAttempt_ = 0;  // the newest browser sign-in; an older one's end changes nothing
    QString error_;
    QString note_;
};

}  // namespace kestrune
