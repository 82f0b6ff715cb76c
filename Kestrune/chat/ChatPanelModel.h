#pragma once

#include "Kestrune/chat/ChatTranscriptModel.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

namespace kestrune {

class ChatSession;

/// The chat panel of a project over its chat session: the transcript, and the composer's state and
/// actions (the version chip, the attachment strip, the send and stop button). Made by the panel's view.
class ChatPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* session READ sessionObject WRITE setSessionObject NOTIFY sessionChanged)
    Q_PROPERTY(QObject* transcript READ transcript CONSTANT)
    Q_PROPERTY(QVariantList pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(int version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY placeholderChanged)
    Q_PROPERTY(bool working READ working NOTIFY stateChanged)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool buttonLit READ buttonEnabled NOTIFY stateChanged)
public:
    explicit ChatPanelModel(QObject* parent = nullptr);

    QObject* sessionObject() const;
    void setSessionObject(QObject* session);
    ChatSession* session() const;
    QObject* transcript() { return &transcript_; }

    QVariantList pending() const;
    /// The version the next message is about; 0 when none.
    int version() const;
    /// "Describe your video…" before the first item, "Ask for a change…" after.
    QString placeholder() const;
    bool working() const;
    /// The send button acts while the message can go or a turn can be stopped.
    bool buttonEnabled() const;

    /// The send/stop button: stops a working turn ("Stopping…"), else sends the draft.
    Q_INVOKABLE void press();
    /// Posts a card's or a chip's own text (the draft, media and version stay for the next message).
    Q_INVOKABLE void sendText(const QString& text);
    Q_INVOKABLE void removeAttachment(const QString& id);
    Q_INVOKABLE void clearVersion();
    /// Files chosen in a dialog or dropped (copied into the project).
    Q_INVOKABLE void addFiles(const QList<QUrl>& urls);
    /// A voice recorder for the add-media menu's "Record audio": its finished take becomes an attachment
    /// of the message being written (a file the program made, named "voice-<n>" in the project); a take
    /// that no session is left to take is removed. The caller (the recorder sheet) holds it.
    Q_INVOKABLE QObject* makeRecorder();

signals:
    void sessionChanged();
    void pendingChanged();
    void versionChanged();
    void placeholderChanged();
    void stateChanged();
    /// A version was chosen for the next message: the composer takes the focus.
    void focusRequested();

private:
    QPointer<ChatSession> session_;
    ChatTranscriptModel transcript_;
};

}  // namespace kestrune
