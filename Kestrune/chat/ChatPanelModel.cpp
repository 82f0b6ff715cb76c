/*
 * Connects the composer and the transcript to one chat session that can be exchanged at run time.
 * State is read from the session on demand, and the session's signals are passed on as this
 * model's own, so the view binds to one object whichever session is set. Actions go straight to
 * the session and do nothing when there is none.
 */
#include "Kestrune/chat/ChatPanelModel.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/agent/NewMedia.h"
#include "Kestrune/project/VoiceRecorder.h"

#include <QFile>

namespace kestrune {

ChatPanelModel::ChatPanelModel(QObject* parent) : QObject(parent) {}

ChatSession* ChatPanelModel::session() const {
    return session_.data();
}

QObject* ChatPanelModel::sessionObject() const {
    return session_.data();
}

void ChatPanelModel::setSessionObject(QObject* object) {
    // An object of another type becomes null here, which detaches the panel just as passing null
    // does.
    auto* session = qobject_cast<ChatSession*>(object);
    if (session_ == session) return;
    // Without this the former session would go on triggering updates for a panel that no longer
    // shows it.
    if (session_) disconnect(session_, nullptr, this, nullptr);
    session_ = session;
    // The transcript is switched before any signal goes out, so a handler of `sessionChanged`
    // finds both on the same session.
    transcript_.setSession(session);
    if (session_) {
        connect(session_, &ChatSession::pendingChanged, this, &ChatPanelModel::pendingChanged);
        connect(session_, &ChatSession::pendingVersionChanged, this, [this] {
            emit versionChanged();
            // Clearing the version also arrives here, but must not pull the focus to the composer.
            if (session_->pendingVersion()) emit focusRequested();
        });
        connect(session_, &ChatSession::itemsChanged, this, &ChatPanelModel::placeholderChanged);
        connect(session_, &ChatSession::workingChanged, this, &ChatPanelModel::stateChanged);
        connect(session_, &ChatSession::canSendChanged, this, &ChatPanelModel::stateChanged);
    }
    // Every property below depends on the session, so all are announced at once.
    emit sessionChanged();
    emit pendingChanged();
    emit versionChanged();
    emit placeholderChanged();
    emit stateChanged();
}

QVariantList ChatPanelModel::pending() const {
    QVariantList list;
    if (session_)
        for (const Attachment& a : session_->pending()) list.append(ChatTranscriptModel::attachmentMap(a));
    return list;
}

int ChatPanelModel::version() const {
    return session_ ? session_->pendingVersion().value_or(0) : 0;
}

QString ChatPanelModel::placeholder() const {
    return session_ && !session_->items().isEmpty() ? QStringLiteral("Ask for a change\u2026")
                                                    : QStringLiteral("Describe your video\u2026");
}

bool ChatPanelModel::working() const {
    return session_ && session_->working();
}

bool ChatPanelModel::buttonEnabled() const {
    return session_ && (session_->working() || session_->canSend());
}

void ChatPanelModel::press() {
    if (!session_) return;
    // Checked first, because the button is also enabled during a turn, where a press means stop
    // and must not send the draft.
    if (session_->working()) {
        session_->stop();
        return;
    }
    session_->sendMessage();
}

void ChatPanelModel::sendText(const QString& text) {
    if (session_) session_->sendMessage(text);
}

void ChatPanelModel::removeAttachment(const QString& id) {
    if (!session_) return;
    for (const Attachment& a : session_->pending())
        if (a.id == QUuid::fromString(id)) {
            // The copy stays valid while the session changes the list that `a` refers into; for
            // the same reason the loop ends right after the removal.
            const Attachment copy = a;
            session_->removeAttachment(copy);
            return;
        }
}

void ChatPanelModel::clearVersion() {
    if (session_) session_->setPendingVersion(std::nullopt);
}

void ChatPanelModel::addFiles(const QList<QUrl>& urls) {
    if (!session_) return;
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    if (!paths.isEmpty()) session_->addFiles(paths);
}

QObject* ChatPanelModel::makeRecorder() {
    auto* recorder = new VoiceRecorder;
    // The recorder belongs to its caller and can outlive this model, so the handler is tied to the
    // recorder and checks the model and its session when the take ends.
    QPointer<ChatPanelModel> self(this);
    connect(recorder, &VoiceRecorder::finished, recorder, [self](const QString& path) {
        if (path.isEmpty()) return;
        if (!self || !self->session_) {
            // Nobody is left to take the recording, so its file would stay behind on disk.
            QFile::remove(path);
            return;
        }
        NewMedia media;
        media.made = NewMedia::Made{path, QStringLiteral("voice")};
        self->session_->addMedia(media);
    });
    return recorder;
}

}  // namespace kestrune
