#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantList>

namespace kestrune {

class ChatSession;
struct Attachment;

/// The chat session's items as a list for the transcript's view, one row per item, following the
/// session's appends and in-place changes.
class ChatTranscriptModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        itemIdRole = Qt::UserRole + 1,
        kindRole,
        textRole,
        mediaRole,
        versionRole,
        titleRole,
        stepsRole,
        sectionsRole,
        previewVideoRole,
        previewThumbsRole,
        captionRole,
        chipsRole,
        framesRole,
        questionsRole,
        answeredRole,
    };

    explicit ChatTranscriptModel(QObject* parent = nullptr);

    void setSession(ChatSession* session);
    int count() const { return rowCount(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// An attachment as the tiles read it: id, kind, thumb (URL or empty), seconds ("m:ss" or empty),
    /// importing, failed, imported.
    static QVariantMap attachmentMap(const Attachment& attachment);
    static QString kindName(int kind);

signals:
    void countChanged();

private:
    QPointer<ChatSession> session_;
    int rows_ = 0;
};

}  // namespace kestrune
