#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace kestrune {

class AIConsent;
class PhoneBridge;
class ProjectStore;

/// The make-with sheet: make the video with the in-app assistant, or hand a request that names the project
/// to the user's own Claude or ChatGPT (copied, recorded with the keep-alive, and opened in the browser
/// after the AI-sharing consent). Main thread.
class MakeWithSheetModel : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("Kestrune/storage/ProjectStore.h")
    Q_PROPERTY(kestrune::ProjectStore* store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(bool remake MEMBER remake_ NOTIFY changed)
    Q_PROPERTY(bool working MEMBER working_ NOTIFY changed)
    /// The server link whose connected assistants `connected` follows (a PhoneBridge; none: `connected` as
    /// set).
    Q_PROPERTY(QObject* link READ linkObject WRITE setLinkObject NOTIFY changed)
    /// The assistants the server last reported as connected to the account, by name ("Claude", "ChatGPT").
    Q_PROPERTY(QStringList connected MEMBER connected_ NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
    Q_PROPERTY(QString request READ request NOTIFY changed)

public:
    /// What the hand-off uses of the desktop; tests record them.
    struct Environment {
        std::function<void(const QString&)> copy;  ///< default: the clipboard
        std::function<void(const QUrl&)> open;     ///< default: the browser
        AIConsent* consent = nullptr;              ///< default: the app's gate
        QString claudeHost = QStringLiteral("https://claude.ai");
        QString chatGPTHost = QStringLiteral("https://chatgpt.com");
    };

    explicit MakeWithSheetModel(QObject* parent = nullptr);
    void setEnvironment(Environment environment) { env_ = std::move(environment); }

    ProjectStore* store() const { return store_; }
    void setStore(ProjectStore* store);
    bool copied() const { return copied_; }
    QObject* linkObject() const;
    void setLinkObject(QObject* link);
    const QStringList& connected() const { return connected_; }

    /// "Using Kestro, make my new video (project p1). Follow its Plan (get_project), check your cuts, and
    /// render it." with the quoted title when the video has one.
    QString request() const;
    /// The assistant's new-chat address with the request as its `q`.
    QUrl link(const QString& assistant) const;
    Q_INVOKABLE bool isConnected(const QString& assistant) const { return connected_.contains(assistant); }
    Q_INVOKABLE QString title(const QString& assistant) const;
    Q_INVOKABLE QString subtitle(const QString& assistant) const;

    /// Copies the request.
    Q_INVOKABLE void copyRequest();
    /// A connected assistant: after consent, copies, records, closes the sheet and opens the link 1.2 s
    /// later. Not connected: asks the view to show how to connect.
    Q_INVOKABLE void chooseAssistant(const QString& assistant);

signals:
    void changed();
    void closeRequested();
    void connectRequested(const QString& assistant);

private:
    /// Takes the link's connected assistants.
    void followLink();

    Environment env_;
    QPointer<ProjectStore> store_;
    QPointer<PhoneBridge> link_;
    bool remake_ = false;
    bool working_ = false;
    bool copied_ = false;
    QStringList connected_;
};

}  // namespace kestrune
