#pragma once

#include "Kestrune/export/RenderVersion.h"
#include "Kestrune/export/VersionLink.h"
#include "Kestrune/link/ChatNote.h"
#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/HistoryStep.h"
#include "Kestrune/link/ServerRequests.h"
#include "Kestrune/storage/AppServices.h"
#include "KestruneCore/link/MessagePieces.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace kestrune {

class Exporter;
class IdentityTokenProvider;
class ProjectStore;
class UserDefaults;

/// The one WebSocket link from this computer to the server's `/phone` while a user is signed in. It greets
/// the server with the device's projects and preferences, mirrors the open project (bundle, meta), applies
/// what the server pushes (edits, history, activity), runs the device tools for the server's "call"
/// messages and answers each with a "result". Incoming messages are handled strictly one at a time. It
/// pings every 25 s and reconnects after a failure with a back-off from 1 s doubling to 30 s. Main thread.
class PhoneBridge : public QObject, public ServerLinkService, public VersionLink {
    Q_OBJECT
public:
    enum class Phase { off, connecting, online, failed };
    struct State {
        Phase phase = Phase::off;
        QString text;  ///< why, for `failed`
        bool operator==(const State&) const = default;
    };
    /// A request from a tool that the user records voice lines.
    using RecordingRequest = DeviceTools::RecordingRequest;

    struct Options {
        UserDefaults* defaults = nullptr;           ///< `connectorURL`, `deviceID`, `keepChats`; required
        IdentityTokenProvider* identity = nullptr;  ///< none: nobody counts as signed in
        std::chrono::milliseconds retryBase{
            1000};  ///< the first reconnect delay; it doubles up to 30 times it
        std::chrono::milliseconds pingInterval{25'000};
        /// A request waits at most 40 rounds of this for the link to open.
        std::chrono::milliseconds linkWaitRound{200};
        std::chrono::milliseconds graphicTimeout{15'000};  ///< also the background removal's
        std::chrono::milliseconds cutTimeout{20'000};
        std::function<QStringList()> projectNames;  ///< none: the projects root's folders
        /// The render queue whose versions the bundle carries and whose tools run (not owned); none:
        /// `Exporter::shared()`.
        Exporter* renderQueue = nullptr;
    };

    explicit PhoneBridge(Options options, QObject* parent = nullptr);
    ~PhoneBridge() override;

    const State& state() const { return state_; }
    DeviceTools& tools() { return tools_; }
    /// The edit history of each project, as the server sent it last.
    const QHash<QString, QList<HistoryStep>>& history() const { return history_; }
    /// The kept conversation of each project, as the server sent it last.
    const QHash<QString, QList<ChatNote>>& conversation() const { return conversation_; }
    const std::optional<RecordingRequest>& recordingRequest() const { return recordingRequest_; }
    /// Replaces the recording request (the recorder view clears it with none).
    void setRecordingRequest(std::optional<RecordingRequest> request);
    QString activeApp() const { return activeApp_; }
    /// The outside assistant apps connected to the account, each with the time the server gave.
    const QHash<QString, QDateTime>& aiClients() const { return aiClients_; }
    /// The address of the account's tool server, as the server last gave it.
    QString mcpURL() const { return mcpURL_; }
    QString activeTool() const { return activeTool_; }
    int calls() const { return calls_; }
    /// The delay before the next reconnect.
    std::chrono::milliseconds retryDelay() const { return retry_; }

    // ServerLinkService
    bool isOpen() const override;
    void sendServerMessage(const QJsonObject& message) override;
    void sendMeta(ProjectStore& store) override;
    void sendBundle() override;
    void disconnect() override;
    void start(ProjectStore& store) override;

    /// One turn of a chat ("user" or "assistant") for the server's copy of the conversation; nothing when
    /// the link is not open, chats are not kept, or the text is only white space. The text goes as given.
    void sendChat(const QString& project, const QString& role, const QString& text);

    // VersionLink: the render queue announces its versions here once the app installs the link.
    /// A rendered version with its edit (the JSON text of its edit file); nothing when the link is closed or
    /// the edit is not JSON.
    void sendVersion(const QString& project, const RenderVersion& version, std::int64_t number,
                     const QByteArray& edit) override;
    /// The project's whole version list as version records; nothing when the link is closed.
    void sendVersions(const QString& project, const std::vector<RenderVersion>& versions) override;
    /// Removes one of the user's own graphic templates: the catalog drops it (`graphicDeleted`) whether the
    /// link is open or not, and the server is told when it is.
    void deleteGraphic(const QString& id);

    /// The server's record of a version of a list (newest first): an unnumbered version counts down from
    /// the list's length by its index.
    static QJsonObject versionRecord(std::size_t index, const RenderVersion& version,
                                     const std::vector<RenderVersion>& list);
    static QJsonArray versionRecords(const std::vector<RenderVersion>& versions);
    /// The edit file of a version ("v<number>.edit.json" beside its movie), or none when it can't be read or
    /// is no regular file inside the project's folder (links resolved).
    static std::optional<QByteArray> versionEditData(const QString& movie, std::int64_t number,
                                                     const QString& projectDir);

    /// Requests the server carries out, each answered by its reply or by a time-out; they wait a few seconds
    /// for the link to open first. None throws.
    QCoro::Task<ServerReply> addGraphic(QString project, QString templateID, QJsonObject fields,
                                        QJsonValue at, std::optional<QString> position);
    QCoro::Task<ServerReply> removeBackground(QString project, std::optional<QJsonObject> background,
                                              std::optional<double> from, std::optional<double> to, bool off);
    QCoro::Task<TranscriptCutReply> transcriptCut(QString project, QList<QJsonObject> base,
                                                  QList<QJsonObject> pieces, QList<QJsonObject> cuts,
                                                  QList<QJsonObject> restores);
    /// Requests waiting for a reply, by kind ("addGraphic", "removeBackground", "transcriptCut").
    qsizetype waitingRequests(const QString& kind) const;

    /// The project the link mirrors and the tools work on, or null.
    ProjectStore* store() const;
    /// This computer's identifier: a UUID made once and kept in `deviceID`.
    QString deviceID() const;
    bool keepChats() const;
    /// The keep-chats preference to the server now; nothing while the link is not open (the next
    /// connection's greeting carries it).
    void sendPrefs();

    /// The JSON text of a message, split into "part" messages when it is longer than 512 KiB.
    static QStringList frames(const QJsonObject& message);

signals:
    void stateChanged();
    void historyChanged();
    void recordingRequestChanged();
    void activityChanged();
    void clientsChanged();
    /// Messages for the app-wide stores that the app connects to the link: the user's own graphic
    /// templates (the "graphics" list as it came), the starred sounds (only while the device has no unsent
    /// change of its own), the My Style profile message (whole, after `MyStyleStore::shared()` has applied
    /// it), and a version's summary.
    void graphicsReceived(const QJsonArray& templates);
    void favoriteSoundsReceived(const QStringList& sounds);
    void myStyleReceived(const QJsonObject& message);
    void versionSummaryReceived(const QString& project, qint64 number, const QString& summary);
    /// The user deleted one of their own graphic templates.
    void graphicDeleted(const QString& id);
    /// An incoming message has been handled (tests wait for it).
    void messageHandled(const QString& type);

private:
    void setState(Phase phase, const QString& text = {});
    QCoro::Task<void> connectWithToken(quint64 generation);
    void openSocket(const QUrl& url, const QString& identityToken);
    /// Ends every request still waiting for a reply: the link that would carry it has gone.
    void abandonRequests();
    void failed(const QString& text);
    void scheduleRetry();
    void received(QWebSocket* socket, const QString& text);
    /// Handles the queued messages of that socket one at a time; it ends once the socket is no longer the
    /// link's, leaving a newer socket's messages to a drain of their own.
    QCoro::Task<void> drain(QPointer<QWebSocket> socket);
    QCoro::Task<void> handle(QJsonObject message, QPointer<QWebSocket> socket);
    /// Writes the edit the message carries; the reason when nothing was written. An edit that names an
    /// "id" is answered with "editSaved" (that id, "ok", and "error" when it wasn't written).
    std::optional<QString> applyEdit(const QJsonObject& message);
    /// "plan", "beatPlan", "captionSetting" and "videoStyle": the settings of the project they name.
    void applySettings(const QString& type, const QJsonObject& message);
    void applyClients(const QJsonObject& message);
    QCoro::Task<ServerReply> request(QJsonObject message, ServerRequests* table,
                                     std::chrono::milliseconds timeout);
    void applyReply(ServerRequests& table, const QJsonObject& message);
    QJsonObject bundle(ProjectStore& store) const;
    Exporter& renderQueue() const;
    /// The render queue's versions when it holds those of `store`, else null.
    const std::vector<RenderVersion>* openVersions(const ProjectStore& store) const;
    /// Each numbered version without a summary, oldest first, with its edit file.
    void sendVersionEdits(const ProjectStore& store);
    QJsonObject meta(ProjectStore& store) const;
    QStringList projects() const;
    void send(QWebSocket* socket, const QJsonObject& message);

    Options options_;
    DeviceTools tools_;
    State state_;
    QPointer<ProjectStore> store_;
    QWebSocket* socket_ = nullptr;
    quint64 generation_ = 0;  ///< raised by every disconnect: a token fetch of an older one opens nothing
    bool connecting_ = false;
    std::chrono::milliseconds retry_;
    QTimer keepAlive_;
    QTimer retryTimer_;
    bool awaitingPong_ = false;
    struct Incoming {
        QPointer<QWebSocket> socket;  ///< the socket it came on
        QJsonObject message;
    };
    QQueue<Incoming> inbox_;
    QPointer<QWebSocket> drainingFor_;  ///< the socket whose messages a drain is handling, or none
    MessagePieces pieces_;
    QHash<QString, QList<HistoryStep>> history_;
    QHash<QString, QList<ChatNote>> conversation_;
    std::optional<RecordingRequest> recordingRequest_;
    QString activeApp_;
    QHash<QString, QDateTime> aiClients_;
    ServerRequests graphicReplies_;
    ServerRequests backgroundReplies_;
    ServerRequests cutReplies_;
    QString mcpURL_;
    QString activeTool_;
    int calls_ = 0;
};

}  // namespace kestrune
