/*
 * Shows the items of a chat session as list rows, one row per item. The items stay in the session
 * and `data` reads them there at each call; the model itself holds just the row count. The
 * session's signals drive that count, which moves only between the begin and end calls of a reset
 * or insertion, so views never see a size that was not announced.
 */
#include "Kestrune/chat/ChatTranscriptModel.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/chat/ChatText.h"

#include <QUrl>

namespace kestrune {

namespace {

// An empty path stays an empty text, which the view can read as "no picture".
QString fileURL(const QString& path) {
    return path.isEmpty() ? QString() : QUrl::fromLocalFile(path).toString();
}

}  // namespace

ChatTranscriptModel::ChatTranscriptModel(QObject* parent) : QAbstractListModel(parent) {}

void ChatTranscriptModel::setSession(ChatSession* session) {
    if (session_ == session) return;
    // The reset spans the whole exchange, since both the row count and the items behind `data`
    // change with the session.
    beginResetModel();
    if (session_) disconnect(session_, nullptr, this, nullptr);
    session_ = session;
    // Kept apart from the session's own count, so `rowCount` can go on giving the old number until
    // a change has been announced to the views.
    rows_ = session_ ? int(session_->items().size()) : 0;
    if (session_) {
        connect(session_, &ChatSession::itemAppended, this, [this](int index) {
            // The session names the position of the one new row; the count is taken over before
            // `endInsertRows`, when views start to ask for the row.
            beginInsertRows({}, index, index);
            rows_ = int(session_->items().size());
            endInsertRows();
            emit countChanged();
        });
        connect(session_, &ChatSession::itemsReset, this, [this] {
            beginResetModel();
            rows_ = int(session_->items().size());
            endResetModel();
            emit countChanged();
        });
        // No roles are named in the signal, so views read all roles of that row again.
        connect(session_, &ChatSession::itemChanged, this,
                [this](int index) { emit dataChanged(this->index(index), this->index(index)); });
    }
    endResetModel();
    emit countChanged();
}

int ChatTranscriptModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: no row has children.
    return parent.isValid() ? 0 : rows_;
}

QString ChatTranscriptModel::kindName(int kind) {
    // Indexed by the number of the item's kind, so the order must follow that enum: 0 gives "user"
    // and 3 gives "plan". A kind added or moved there needs the same change here.
    static const char* names[] = {"user",  "agent",  "steps",     "plan",        "preview",
                                  "chips", "frames", "questions", "livePreview", "beatPlan"};
    // A number outside the table gives an empty name instead of a read past its end.
    return kind >= 0 && kind < int(std::size(names)) ? QString::fromLatin1(names[kind]) : QString();
}

// Static, so that the panel's strip of pending attachments and the media of sent messages use one
// format.
QVariantMap ChatTranscriptModel::attachmentMap(const Attachment& a) {
    // In the order of the attachment's kind enum; a number outside the table falls back to
    // "video".
    static const char* kinds[] = {"video", "photo", "audio"};
    const int k = int(a.kind);
    // An unknown duration gives an empty text and not "0:00", which would read as a real length.
    return {
        {"id", a.id.toString(QUuid::WithoutBraces)},
        {"kind", k >= 0 && k < 3 ? QString::fromLatin1(kinds[k]) : QStringLiteral("video")},
        {"thumb", ChatText::imageURL(a.thumb)},
        {"seconds", a.seconds ? ChatText::minutesSecondsText(*a.seconds) : QString()},
        {"importing", a.importing()},
        {"failed", a.failed},
        {"imported", a.clipID.has_value()},
    };
}

QVariant ChatTranscriptModel::data(const QModelIndex& index, int role) const {
    // Without a session, or with a row past the items, the answer is an invalid value.
    if (!session_ || !index.isValid() || index.row() >= session_->items().size()) return {};
    const ChatItem& item = session_->items()[index.row()];
    switch (role) {
        case itemIdRole:
            return item.id.toString(QUuid::WithoutBraces);
        case kindRole:
            return kindName(int(item.kind));
        case textRole:
            return item.text;
        case mediaRole: {
            QVariantList list;
            for (const Attachment& a : item.media) list.append(attachmentMap(a));
            return list;
        }
        case versionRole:
            // 0 stands for "no version", as in the panel model.
            return item.version.value_or(0);
        case titleRole:
            return item.title;
        case stepsRole: {
            QVariantList list;
            for (const ChatItem::Step& s : item.steps)
                list.append(QVariantMap{{"label", s.label}, {"done", s.done}});
            return list;
        }
        case sectionsRole: {
            QVariantList list;
            // The length is sent as finished text ("2.0s"), and a section without a thumb gets an
            // empty URL.
            for (const ChatItem::Section& s : item.sections)
                list.append(QVariantMap{{"title", s.title},
                                        {"line", s.line},
                                        {"length", ChatText::sectionLength(s.seconds)},
                                        {"thumb", fileURL(s.thumb.value_or(QString()))}});
            return list;
        }
        case previewVideoRole:
            return fileURL(item.preview.video.value_or(QString()));
        case previewThumbsRole: {
            QStringList urls;
            for (const QString& t : item.preview.thumbs) urls.append(fileURL(t));
            return urls;
        }
        case captionRole:
            // A preview item keeps its caption with the preview data, other kinds on the item
            // itself; one role covers both, so a delegate need not know the difference.
            return item.kind == ChatItem::Kind::preview ? item.preview.caption : item.caption;
        case chipsRole:
            return item.chips;
        case framesRole: {
            // Only the sizes: the pictures stay with the item and are drawn from it (FramePicture).
            QVariantList sizes;
            for (const QImage& frame : item.frames)
                sizes.append(QVariantMap{{"width", frame.width()}, {"height", frame.height()}});
            return sizes;
        }
        case questionsRole:
            return item.questions;
        case answeredRole:
            return item.answered;
    }
    return {};
}

QHash<int, QByteArray> ChatTranscriptModel::roleNames() const {
    // Delegates reach the values by these names, so renaming one here breaks the views that use
    // it.
    return {{itemIdRole, "itemId"},
            {kindRole, "kind"},
            {textRole, "text"},
            {mediaRole, "media"},
            {versionRole, "version"},
            {titleRole, "title"},
            {stepsRole, "steps"},
            {sectionsRole, "sections"},
            {previewVideoRole, "previewVideo"},
            {previewThumbsRole, "previewThumbs"},
            {captionRole, "caption"},
            {chipsRole, "chips"},
            {framesRole, "frames"},
            {questionsRole, "questions"},
            {answeredRole, "answered"}};
}

}  // namespace kestrune
