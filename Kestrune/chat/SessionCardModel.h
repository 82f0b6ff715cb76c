#pragma once

#include <QObject>
#include <QPointer>

namespace kestrune {

class ChatSession;

/// The base of the chat cards' models that work on one chat session: the `session` the view sets, and
/// `changed` whenever the session, its working state or its project's settings change. Main thread.
class SessionCardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* session READ sessionObject WRITE setSessionObject NOTIFY changed)
public:
    explicit SessionCardModel(QObject* parent = nullptr);

    QObject* sessionObject() const;
    /// Follows that chat session (anything else counts as none).
    void setSessionObject(QObject* session);

signals:
    void changed();

protected:
    /// The followed chat session, or null.
    ChatSession* session() const;

private:
    QPointer<ChatSession> session_;
};

}  // namespace kestrune
