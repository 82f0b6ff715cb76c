#pragma once

#include "server/FakeServer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QWebSocket;

namespace kestrune {

/// The server's side of the device link, `/phone`: a WebSocket per signed-in device. It acknowledges the
/// device's hello, records every message the device sends, joins split ("part") messages, and relays tool
/// calls to the device, handing back its "result" (and its "editSaved" for an edit sent with an id). The device that said hello last is the one tool calls go
/// to.
class PhoneRoutes : public QObject {
    Q_OBJECT
public:
    struct Device {
        QString id;        ///< the "device" query value
        QString name;      ///< "name"
        QString platform;  ///< "platform"
        QByteArray authorization;
        QPointer<QWebSocket> socket;
    };
    /// A tool call's outcome: the device's content blocks, or its error text.
    struct Result {
        QJsonArray content;
        QString error;
        bool failed = false;
    };
    using ResultHandler = std::function<void(const Result&)>;

    static constexpr qsizetype largestJoined = 64 * 1024 * 1024;

    explicit PhoneRoutes(FakeServer& server, QObject* parent = nullptr);

    /// Whether a device is connected and has said hello.
    bool online() const;
    const QList<Device>& devices() const { return devices_; }
    /// Every whole message the devices sent, in arrival order (pieces joined).
    const QList<QJsonObject>& received() const { return received_; }
    QList<QJsonObject> receivedOfType(const QString& type) const;
    /// Sends a message to the current device; false when none is connected.
    bool send(const QJsonObject& message);
    /// Relays a tool call to the current device; `done` is called once, with the device's answer, or with a
    /// failure when no device is connected, it goes away or the time runs out.
    void call(const QString& tool, const QJsonObject& arguments, ResultHandler done,
              std::chrono::milliseconds timeout = std::chrono::seconds(120));
    /// Sends an edit of a project to the current device, naming an "id" the device answers with "editSaved";
    /// `done` is called once, with whether the device wrote it (and why not), or with a failure when no
    /// device is connected, it goes away or the time runs out.
    void sendEdit(const QString& project, const QJsonObject& document, ResultHandler done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Whether a "transcriptCut" is applied and answered as the server does; off, the test answers it (or not).
    bool answerTranscriptCuts = true;
    /// Whether a "removeBackground" is applied and answered as the server does; off, the test answers it (or not).
    bool answerBackgroundRemovals = true;
    /// Whether an "addGraphic" is applied and answered as the server does: the filled-in template joins the
    /// edit's graphics page (GraphicPages), placed as asked, and the edit goes to the device.
    bool answerGraphicAdds = true;
    /// The edit document of a project as last sent to the device ("edit") or reported with an ordinary rendered
    /// version ("version"), or an empty object.
    QJsonObject edit(const QString& project) const { return edits_.value(project); }
    /// Runs the event loop until a message of that type has arrived (counting those already there).
    bool waitForMessage(const QString& type, int count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

signals:
    void messageReceived(const QJsonObject& message);
    void deviceConnected();
    void deviceDisconnected();

private:
    void accept(const FakeServer::Request& request, QWebSocket* socket);
    void addGraphic(const QJsonObject& message);
    /// A video heard of in a "bundle" or "meta" that has no clips and no rendered version becomes known with an
    /// empty edit of the size its settings say, so that a graphic can be added to it.
    void learnVideo(const QJsonObject& message);
    void handle(QWebSocket* socket, const QString& text);
    void finish(const QString& id, const Result& result);
    /// Sends the message with a new "id" to the current device; `done` takes the answer of that id.
    void ask(QJsonObject message, ResultHandler done, std::chrono::milliseconds timeout);
    /// A cut made on the transcript: the plan's pieces become the project's edit, as the server applies it.
    void transcriptCut(const QJsonObject& message);
    /// A background removal asked for on the computer: the layer item that cuts the person out goes first in
    /// the edit's frames (earlier removals dropped), or every removal goes ("off"); the edit goes back.
    void removeBackground(const QJsonObject& message);
    QWebSocket* current() const;

    struct Pending {
        ResultHandler done;
        QPointer<QWebSocket> socket;
    };

    FakeServer& server_;
    QList<Device> devices_;
    QList<QJsonObject> received_;
    QHash<QString, Pending> pending_;
    QHash<QString, QHash<int, QString>> parts_;
    QHash<QString, QJsonObject> edits_;
    QHash<QString, QJsonArray> steps_;  ///< the history the stand-in made of transcript cuts
};

}  // namespace kestrune
