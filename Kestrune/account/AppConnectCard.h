#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>

namespace kestrune {

class UserDefaults;

/// What the connector sheet knows of the server link: whether it is up, the outside assistants that
/// used the account's connector (with the time of last use) and the connector's address.
struct ConnectorLinkState {
    enum class Phase { off, connecting, online, failed };
    Phase phase = Phase::off;
    QHash<QString, QDateTime> clients;
    QString mcpURL;  ///< empty until the server has sent it
    bool operator==(const ConnectorLinkState&) const = default;
};

/// One assistant's card in the connector sheet: five steps from copying the connector link to the first
/// message, a counter of the steps done (kept in `connectSteps.<name>`, 0 to 5, only ever raised by the
/// steps' buttons), the status line, and the connected look while the server reports that the assistant
/// used the connector. Main thread.
class AppConnectCard : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(int done READ done NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString connectedNote READ connectedNote CONSTANT)
    Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(QString linkNote READ linkNote NOTIFY changed)
    Q_PROPERTY(QString waitingNote READ waitingNote NOTIFY changed)
    Q_PROPERTY(bool showsStartOver READ showsStartOver NOTIFY changed)
    Q_PROPERTY(QString message READ message CONSTANT)

public:
    struct Actions {
        std::function<void(const QString&)> copy;  ///< puts text on the clipboard
        std::function<void(const QUrl&)> open;     ///< opens a page in the browser
    };

    AppConnectCard(QString name, QUrl settingsPage, QStringList steps, UserDefaults& defaults,
                   Actions actions, QString deviceWord, QObject* parent = nullptr);

    static constexpr const char* firstMessage = "What's in my Kestro projects?";

    QString name() const { return name_; }
    QString key() const { return QStringLiteral("connectSteps.") + name_; }
    /// The counter, kept within 0 to 5.
    int done() const;
    bool connected() const { return link_.clients.contains(name_); }
    /// "done", "waiting", "next", "problem" or "idle", and its text.
    QString statusKind() const;
    QString statusText() const;
    QString connectedNote() const;
    /// Each row: `n`, `text` and `state` ("done", "current" or "later").
    QVariantList steps() const;
    QString link() const { return link_.mcpURL; }
    QString linkNote() const;
    QString waitingNote() const;
    bool showsStartOver() const { return done() >= 1; }
    QString message() const { return QString::fromLatin1(firstMessage); }
    /// The short label of step n (1 to 5): "copy the link", "open Claude", ...
    QString shortLabel(int n) const;

    void setLink(const ConnectorLinkState& state);
    /// The time "now" for the relative time of last use (tests).
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    /// Step 1 and 3's "Copy link": false (and nothing copied) while there is no link yet.
    Q_INVOKABLE bool copyLink(int step);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void addedIt();
    Q_INVOKABLE void signedIn();
    /// The approval sheet of "Use a code" closed, whatever its outcome.
    Q_INVOKABLE void codeSheetClosed();
    Q_INVOKABLE bool copyMessage();
    /// A tap on row `index` (0 to 4) that is not the current one.
    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void startOver();

    /// "in 5 minutes", "2 hours ago", "yesterday", "now": the time from `now` in words.
    static QString relativeWords(const QDateTime& when, const QDateTime& now);

signals:
    void changed();

private:
    void raise(int atLeast);
    void store(int value);

    QString name_;
    QUrl settingsPage_;
    QStringList steps_;
    UserDefaults& defaults_;
    Actions actions_;
    QString deviceWord_;
    ConnectorLinkState link_;
    std::function<QDateTime()> now_;
};

}  // namespace kestrune
