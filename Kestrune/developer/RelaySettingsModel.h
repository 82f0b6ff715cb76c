#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrune {

class PhoneBridge;
class ProjectStore;
class RelayClient;
class UserDefaults;

/// The developer's connection settings: the connector server's address and device token, the model
/// relay's address and token, the server link's state with Reconnect, and the relay test that times one
/// streamed answer. The fields start from what is stored and are stored as typed on Done, Reconnect and
/// Test relay. Main thread.
class RelaySettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString connectorURL MEMBER connectorURL_ NOTIFY changed)
    Q_PROPERTY(QString phoneToken MEMBER phoneToken_ NOTIFY changed)
    Q_PROPERTY(QString url MEMBER url_ NOTIFY changed)
    Q_PROPERTY(QString token MEMBER token_ NOTIFY changed)
    Q_PROPERTY(QString reply READ reply NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)

public:
    static constexpr const char* model = "claude-haiku-5-5";
    static constexpr int maxTokens = 400;
    static inline const QString prompt =
        QStringLiteral("In one sentence, what makes a clean jump cut in a talking-head video?");

    /// `bridge`: the server link (none: its status reads "off" and Reconnect only stores).
    RelaySettingsModel(UserDefaults& defaults, RelayClient& relay, PhoneBridge* bridge, ProjectStore* store,
                       QString builtInBase, QObject* parent = nullptr);

    QString reply() const { return reply_; }
    QString status() const { return status_; }
    QString statusText() const;
    /// The Status row's text for a link state ("off", "connecting…", "online · 3 calls answered", ...).
    static QString statusFor(int phase, const QString& message, int calls);
    /// "OK · first text 0.42 s · done 1.30 s".
    static QString finishedStatus(double firstText, double done);

    Q_INVOKABLE void save();
    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void testRelay();

signals:
    void changed();

private:
    /// The test's stream; it runs to its end even when the sheet closes first, and then writes nowhere.
    QCoro::Task<void> runTest(int run);

    UserDefaults& defaults_;
    RelayClient& relay_;
    QPointer<PhoneBridge> bridge_;
    QPointer<ProjectStore> store_;
    QString connectorURL_, phoneToken_, url_, token_;
    QString reply_, status_;
    int run_ = 0;  // the latest test: each writes the same reply and status
};

}  // namespace kestrune
