/*
 * Holds the session a card works on and merges the signals of that session and its store into one
 * changed signal for derived models.
 */
#include "Kestrune/chat/SessionCardModel.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/storage/ProjectStore.h"

namespace kestrune {

SessionCardModel::SessionCardModel(QObject* parent) : QObject(parent) {}

QObject* SessionCardModel::sessionObject() const {
    return session_.data();
}

ChatSession* SessionCardModel::session() const {
    return session_.data();
}

void SessionCardModel::setSessionObject(QObject* object) {
    auto* session = qobject_cast<ChatSession*>(object);
    if (session_ == session) return;
    // Both sources are dropped before the switch. Otherwise the old session or its store would go
    // on triggering updates for a card that no longer shows it.
    if (session_) {
        disconnect(session_, nullptr, this, nullptr);
        disconnect(&session_->store(), nullptr, this, nullptr);
    }
    session_ = session;
    if (session_) {
        connect(session_, &ChatSession::workingChanged, this, &SessionCardModel::changed);
        connect(&session_->store(), &ProjectStore::settingsChanged, this, &SessionCardModel::changed);
    }
    emit changed();
}

}  // namespace kestrune
