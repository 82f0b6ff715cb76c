/*
 * Keeps the state of a project's chat and carries a message from the input field to the start of a
 * turn. The setters that can affect canSend compare it before and after the change, so its signal
 * is sent only when the answer flips. sendMessage asks for consent, takes over the draft and the
 * imported clips, posts the user's item and starts respond; working_ then holds off further
 * messages until the reply ends. Imports run on their own and find their attachment again by id.
 * Stopping a turn or destroying the session cancels turn_, which also cuts a running pause short.
 */
#include "Kestrune/agent/ChatSession.h"

#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/agent/TurnCancel.h"
#include "Kestrune/agent/VideoQuestions.h"
#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QTimer>

namespace kestrune {

namespace {

const QString footageText = QStringLiteral("Here's my footage.");
const QString makeMyVideoRequest = QStringLiteral(
    "Make a short video from these clips in my style: the best hook first, clean cuts, Instagram-style "
    "titles, and freezes with highlights on the product labels. Follow the project settings. Check your cuts "
    "and render it.");

}  // namespace

ChatSession::ChatSession(ProjectStore& store, Services services, QObject* parent)
    : QObject(parent), store_(store), services_(std::move(services)) {}

ChatSession::~ChatSession() {
    // The turn's coroutines go on from within these calls and end at their next check.
    closing_ = true;
    // closing_ is raised first because a QPointer to this object stays set until QObject's own
    // destructor runs, which is after this body. The pointer alone would tell a coroutine resumed
    // by these calls that the session still lives.
    if (turn_) turn_->cancel();
    if (agent_) agent_->endTurns();
}

void ChatSession::setDraft(const QString& draft) {
    if (draft_ == draft) return;
    const bool could = canSend();
    draft_ = draft;
    emit draftChanged();
    if (could != canSend()) emit canSendChanged();
}

// The lists aren't compared, so pendingChanged is sent even when the new list equals the old one.
void ChatSession::setPending(const QList<Attachment>& pending) {
    const bool could = canSend();
    pending_ = pending;
    emit pendingChanged();
    if (could != canSend()) emit canSendChanged();
}

void ChatSession::setPendingVersion(std::optional<int> version) {
    if (pendingVersion_ == version) return;
    pendingVersion_ = version;
    emit pendingVersionChanged();
}

void ChatSession::setStatus(const std::optional<QString>& status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged();
}

void ChatSession::setFailure(const std::optional<QString>& failure) {
    if (failure_ == failure) return;
    failure_ = failure;
    emit failureChanged();
}

void ChatSession::setWorking(bool working) {
    if (working_ == working) return;
    const bool could = canSend();
    working_ = working;
    emit workingChanged();
    if (could != canSend()) emit canSendChanged();
}

void ChatSession::replaceItems(const QList<ChatItem>& items) {
    items_ = items;
    emit itemsReset();
    emit itemsChanged();
}

// Returns the position of the new item. Replies keep it across their waits to update their card,
// which works as long as items are added only at the end.
int ChatSession::append(ChatItem item) {
    items_.append(std::move(item));
    const int index = int(items_.size()) - 1;
    emit itemAppended(index);
    emit itemsChanged();
    return index;
}

// The new item takes over the id of the old one, so whoever looks it up by id, as answerQuestions
// does, still finds it. An index out of range is ignored.
void ChatSession::replace(int index, ChatItem item) {
    if (index < 0 || index >= items_.size()) return;
    item.id = items_[index].id;
    items_[index] = std::move(item);
    emit itemChanged(index);
    emit itemsChanged();
}

// Created on the first turn that needs it and then kept, so later turns go to the same agent. A
// chat with scripted replies alone doesn't create one.
ClaudeAgent& ChatSession::agent() {
    if (!agent_) agent_ = std::make_unique<ClaudeAgent>(model, *services_.relay, services_.tools);
    return *agent_;
}

// An attachment still importing blocks sending even if there is text. With an empty draft, one
// attachment that has its clip is enough; one whose import failed has no clip and doesn't count.
bool ChatSession::canSend() const {
    if (working_) return false;
    for (const Attachment& attachment : pending_)
        if (attachment.importing()) return false;
    if (!draft_.trimmed().isEmpty()) return true;
    for (const Attachment& attachment : pending_)
        if (attachment.clipID) return true;
    return false;
}

// Version 3 with the text "Shorter" becomes "[About version 3 of this video: get_version(3) shows
// how it was made.]", then "Shorter" on the next line. The system prompt explains this opening to
// the model, so the two have to agree.
QString ChatSession::versionNote(int version, const QString& text) {
    const QString n = QString::number(version);
    return QStringLiteral("[About version ") + n + QStringLiteral(" of this video: get_version(") + n +
           QStringLiteral(") shows how it was made.]\n") + text;
}

// Without a text it sends the draft with its attachments and version; with one, as from a chip or
// a card, it sends only that text. After consent the whole call runs again, so the draft is read
// as it is at that moment.
void ChatSession::sendMessage(std::optional<QString> text) {
    if (!services_.consent->granted()) {
        QPointer<ChatSession> self(this);
        services_.consent->ask([self, text] {
            if (self) self->sendMessage(text);
        });
        return;
    }
    const bool sendingDraft = !text.has_value();
    const QString trimmed = (sendingDraft ? draft_ : *text).trimmed();
    QList<Attachment> media;
    std::optional<int> version;
    if (sendingDraft) {
        for (const Attachment& attachment : pending_)
            if (attachment.clipID) media.append(attachment);
        version = pendingVersion_;
    }
    // The checks that can refuse a message come before anything is cleared, so a refused draft
    // stays in the input field with its attachments.
    if (working_) return;
    if (trimmed.isEmpty() && media.isEmpty()) return;
    if (sendingDraft) {
        for (const Attachment& attachment : pending_)
            if (attachment.importing()) return;
    }
    const QString message = trimmed.isEmpty() ? footageText : trimmed;

    // A chip's or a card's own text leaves what the user is typing alone.
    if (sendingDraft) {
        setDraft(QString());
        setPending({});
        setPendingVersion(std::nullopt);
    }
    store_.adoptTitle(message);

    ChatItem item;
    item.kind = ChatItem::Kind::user;
    item.text = message;
    item.media = media;
    item.version = version;
    append(std::move(item));
    sendChat(QStringLiteral("user"), message);

    QStringList clipIDs;
    for (const Attachment& attachment : media) clipIDs.append(*attachment.clipID);
    // The version note goes to the reply only; the chat and the server link get the message as the
    // user wrote it.
    const QString turnText = version ? versionNote(*version, message) : message;
    // The task isn't awaited. It starts running at once, and both kinds of reply set working_
    // before their first wait, so a second message is already refused when this call returns.
    respond(turnText, clipIDs);
}

void ChatSession::makeMyVideo() {
    if (store_.title() == ProjectStore::untitled) {
        const QString when =
            QLocale().toString(QDateTime::currentDateTime(), QStringLiteral("MMM d, h:mm AP"));
        store_.setTitle(QStringLiteral("Video \u00B7 ") + when);
    }
    sendMessage(makeMyVideoRequest);
}

void ChatSession::addFiles(const QStringList& paths) {
    NewMedia media;
    media.files = paths;
    addMedia(media);
}

void ChatSession::addMedia(const NewMedia& media) {
    for (const QString& path : media.picked)
        importAttachment([path](ProjectStore& store) { return store.importPickerItem(path); });
    for (const QString& path : media.files)
        importAttachment([path](ProjectStore& store) { return store.importFile(path, false); });
    if (media.photo) {
        const QByteArray bytes = *media.photo;
        importAttachment([bytes](ProjectStore& store) {
            return store.importData(bytes, QStringLiteral("photo"), QStringLiteral("jpg"));
        });
    }
    if (media.made) {
        const NewMedia::Made made = *media.made;
        importAttachment(
            [made](ProjectStore& store) { return store.importMadeFile(made.path, made.prefix); });
    }
}

void ChatSession::importAttachment(
    std::function<QCoro::Task<std::optional<ImportedClip>>(ProjectStore&)> import) {
    // The attachment is shown before its import starts, without a clip. Its id is what links the
    // result to it later.
    Attachment attachment;
    const QUuid id = attachment.id;
    QList<Attachment> next = pending_;
    next.append(attachment);
    setPending(next);
    QPointer<ChatSession> self(this);
    // This lambda captures nothing on purpose: the closure is a temporary that is gone after the
    // first wait, while its parameters are kept in the coroutine's own frame.
    [](QPointer<ChatSession> self, ProjectStore* store, auto import, QUuid id) -> QCoro::Task<void> {
        QCoro::Task<std::optional<ImportedClip>> task = import(*store);
        std::optional<ImportedClip> clip = co_await std::move(task);
        if (gone(self)) co_return;
        co_await self->finishAttachment(id, clip);
    }(self, &store_, std::move(import), id);
}

// Saves the picks to the settings, marks the card as answered and sends a summary as the user's
// message, which starts the next turn. It refuses while a reply runs, as sendMessage would then
// drop the summary.
void ChatSession::answerQuestions(const QUuid& item, const QMap<QString, QString>& picks) {
    if (working_) return;
    VideoSettings settings = store_.settings();
    for (auto it = picks.constBegin(); it != picks.constEnd(); ++it)
        VideoQuestions::apply(it.key(), it.value(), settings);
    settings.planUpdated = QDateTime::currentDateTimeUtc();
    store_.setSettings(settings);
    store_.save();
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (items_[i].id != item || items_[i].kind != ChatItem::Kind::questions) continue;
        ChatItem answered = items_[i];
        answered.answered = true;
        replace(int(i), answered);
        break;
    }
    sendMessage(VideoQuestions::summary(store_.settings()));
}

QCoro::Task<void> ChatSession::finishAttachment(QUuid id, std::optional<ImportedClip> clip) {
    // The list may have changed during the import, so the position is looked up by id and not
    // remembered.
    auto find = [this, id] {
        for (qsizetype i = 0; i < pending_.size(); ++i)
            if (pending_[i].id == id) return i;
        return qsizetype(-1);
    };
    qsizetype at = find();
    if (at < 0) {
        // Removed while it was importing: its clip goes again.
        if (clip) store_.removeClip(clip->id);
        co_return;
    }
    QList<Attachment> next = pending_;
    if (!clip) {
        next[at].failed = true;
        setPending(next);
        co_return;
    }
    next[at].clipID = clip->id;
    next[at].kind = clip->kind();
    if (next[at].kind == MediaKind::photo) {
        QImageReader reader(clip->file);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid()) {
            // The size is set before reading so that the picture comes out small: 4000 by 3000
            // pixels become 300 by 225.
            reader.setScaledSize(size.scaled(300, 300, Qt::KeepAspectRatio));
            next[at].thumb = reader.read();
        }
    } else if (const std::optional<ClipAnalysis> record = store_.clipAnalysis(clip->id)) {
        if (record->duration > 0) next[at].seconds = record->duration;
    }
    setPending(next);
}

// One still importing has no clip to remove yet; finishAttachment then finds it missing from the
// list and removes the clip.
void ChatSession::removeAttachment(const Attachment& attachment) {
    QList<Attachment> next;
    for (const Attachment& entry : pending_)
        if (entry.id != attachment.id) next.append(entry);
    setPending(next);
    if (attachment.clipID) store_.removeClip(*attachment.clipID);
}

// Only asks the turn to stop. working_ stays set until the reply notices and ends, so no new
// message can start in between.
void ChatSession::stop() {
    if (!working_) return;
    setStatus(QStringLiteral("Stopping\u2026"));
    if (turn_) turn_->cancel();
}

// Having no turn counts as cancelled, which is why pause can use turn_ without another check after
// asking this.
bool ChatSession::cancelled() const {
    return !turn_ || turn_->isCancelled();
}

// Passes a chat message on through the server link. Without an open link, with blank text or with
// keepChats switched off it does nothing; a missing keepChats setting counts as on.
void ChatSession::sendChat(const QString& role, const QString& text) const {
    ServerLinkService* link = AppServices::shared().serverLink;
    if (!link || !link->isOpen() || text.trimmed().isEmpty()) return;
    UserDefaults& defaults = services_.defaults ? *services_.defaults : UserDefaults::shared();
    if (!defaults.boolValue(QStringLiteral("keepChats"), true)) return;
    link->sendServerMessage(
        QJsonObject{{"type", "chat"}, {"project", store_.name()}, {"role", role}, {"text", text}});
}

QCoro::Task<void> ChatSession::pause(std::chrono::milliseconds duration) {
    // Ends early when the turn is stopped.
    if (cancelled() || duration.count() <= 0) co_return;
    // A second TurnCancel serves as the thing to wait for: the timer running out and the turn
    // being stopped both trigger it, and whichever comes first ends the pause. The connections go
    // away with these locals.
    TurnCancel over;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &over, &TurnCancel::cancel);
    QObject::connect(turn_.data(), &TurnCancel::cancelled, &over, &TurnCancel::cancel);
    timer.start(duration);
    co_await over;
}

}  // namespace kestrune
