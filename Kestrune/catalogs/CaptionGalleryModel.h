#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QUrl>
#include <QVariantMap>

namespace kestrune {

class UserDefaults;

/// The caption styles gallery of Explore: the search text, the looks chosen in the filter menu, the section
/// chip and, while the original sources are shown (`showCaptionSources`), the source and category chips;
/// from them, the rows the gallery draws, one after another: section titles, rows of `columns` tiles, the
/// results header and the no-results block. Every rule of what shows lives here; the view lays it out.
/// The catalog is CaptionCatalog::shared(), read afresh on every change. Main thread.
class CaptionGalleryModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY stateChanged)
    Q_PROPERTY(QStringList looks READ looks WRITE setLooks NOTIFY stateChanged)
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY stateChanged)
    Q_PROPERTY(QString source READ source NOTIFY stateChanged)
    Q_PROPERTY(QString sourceCategory READ sourceCategory NOTIFY stateChanged)
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
    Q_PROPERTY(bool showSources READ showSources NOTIFY stateChanged)
    Q_PROPERTY(QString searchPrompt READ searchPrompt NOTIFY stateChanged)
    Q_PROPERTY(QStringList allTags READ allTags NOTIFY stateChanged)
    Q_PROPERTY(QStringList sectionNames READ sectionNames NOTIFY stateChanged)
    Q_PROPERTY(QStringList sources READ sources NOTIFY stateChanged)
    /// "All" and the categories of the chosen source.
    Q_PROPERTY(QStringList categoryChips READ categoryChips NOTIFY stateChanged)
    Q_PROPERTY(bool filtering READ filtering NOTIFY stateChanged)
    /// The detail's backdrop, "black", "white" or "green" (`captionPreviewBackdrop`; any other stored text
    /// reads as black). Stored at once.
    Q_PROPERTY(QString backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)
    /// The styles the rows show, in order (for the tiles' count and tests).
    Q_PROPERTY(QStringList shownIds READ shownIds NOTIFY stateChanged)

public:
    enum Role { kindRole = Qt::UserRole + 1, textRole, detailRole, stylesRole };

    explicit CaptionGalleryModel(QObject* parent = nullptr);

    /// The settings `showCaptionSources`, the backdrop and the server are read from (default: the catalog's).
    void setDefaults(UserDefaults* defaults);

    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    const QStringList& looks() const { return looks_; }
    void setLooks(const QStringList& looks);
    const QString& section() const { return section_; }
    void setSection(const QString& section);
    const QString& source() const { return source_; }
    const QString& sourceCategory() const { return sourceCategory_; }
    int columns() const { return columns_; }
    void setColumns(int columns);
    bool showSources() const;
    QString searchPrompt() const;
    QStringList allTags() const;
    QStringList sectionNames() const;
    QStringList sources() const;
    QStringList categoryChips() const;
    bool filtering() const;
    QStringList shownIds() const { return shownIds_; }

    Q_INVOKABLE void tapSource(const QString& source);
    Q_INVOKABLE void tapCategory(const QString& category);
    /// The results header's "Clear filters": no query, no looks, the chip back on "All".
    Q_INVOKABLE void clearFilters();
    /// Fetches the catalog again (the gallery came on screen).
    Q_INVOKABLE void refresh();
    /// The style with that id, as the views read it.
    Q_INVOKABLE QVariantMap style(const QString& id) const;
    /// Where the copy-prompt button fetches a style's prompt: `/captions/prompt?id=` under the server base.
    Q_INVOKABLE QUrl promptUrl(const QString& id) const;

    QString backdrop() const;
    void setBackdrop(const QString& backdrop);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void stateChanged();
    void columnsChanged();
    void backdropChanged();

private:
    struct Row {
        QString kind;  // "title", "sourceTitle", "tiles", "results", "noResults"
        QString text;
        QString detail;
        QVariantList styles;
    };
    void rebuild();
    void appendTiles(const QList<struct CaptionStyle>& styles);

    UserDefaults* defaults_ = nullptr;
    QString query_;
    QStringList looks_;
    QString section_ = QStringLiteral("All");
    QString source_;
    QString sourceCategory_ = QStringLiteral("All");
    int columns_ = 2;
    QList<Row> rows_;
    QStringList shownIds_;
};

}  // namespace kestrune
