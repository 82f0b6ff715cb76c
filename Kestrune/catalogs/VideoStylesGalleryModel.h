#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace kestrune {

struct VideoStyle;

/// The video styles of Explore, and of the video style picker: the search text, the looks chosen in the
/// filter menu and the group chip; from them, the rows the view draws one after another: a loading row
/// while the catalog is empty, group titles and rows of `columns` tiles, or the results header, the
/// no-results block and the results. With `withNone` (the picker) the first group shown under "All" starts
/// with the None tile. The catalog is VideoStyleCatalog::shared(). Main thread.
class VideoStylesGalleryModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY stateChanged)
    Q_PROPERTY(QStringList looks READ looks WRITE setLooks NOTIFY stateChanged)
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY stateChanged)
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
    Q_PROPERTY(bool withNone READ withNone WRITE setWithNone NOTIFY stateChanged)
    Q_PROPERTY(QString searchPrompt READ searchPrompt NOTIFY stateChanged)
    Q_PROPERTY(QStringList allTags READ allTags NOTIFY stateChanged)
    Q_PROPERTY(QStringList sectionNames READ sectionNames NOTIFY stateChanged)
    Q_PROPERTY(bool filtering READ filtering NOTIFY stateChanged)
    /// The ids the rows show, in order ("" for the None tile).
    Q_PROPERTY(QStringList shownIds READ shownIds NOTIFY stateChanged)

public:
    enum Role { kindRole = Qt::UserRole + 1, textRole, stylesRole };

    explicit VideoStylesGalleryModel(QObject* parent = nullptr);

    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    const QStringList& looks() const { return looks_; }
    void setLooks(const QStringList& looks);
    const QString& section() const { return section_; }
    void setSection(const QString& section);
    int columns() const { return columns_; }
    void setColumns(int columns);
    bool withNone() const { return withNone_; }
    void setWithNone(bool withNone);
    QString searchPrompt() const;
    QStringList allTags() const;
    QStringList sectionNames() const;
    /// Looks chosen, or a query with something besides spaces and tabs.
    bool filtering() const;
    QStringList shownIds() const { return shownIds_; }

    /// The results header's "Clear filters": no query, no looks, the chip back on "All".
    Q_INVOKABLE void clearFilters();
    /// Fetches the catalog again (the view came on screen).
    Q_INVOKABLE void refresh();
    /// The style with that id as the views read it; an empty map when the catalog has none.
    Q_INVOKABLE QVariantMap style(const QString& id) const;
    /// The name of the caption style a video style names ("Captions: " and this).
    Q_INVOKABLE static QString captionName(const QString& captionStyleId);
    /// The picker's Select title for a choice (null for no style): "Select My Style", "Select " and the
    /// style's name, or "No style" for none and for an id the catalog lacks.
    Q_INVOKABLE static QString selectTitle(const QVariant& choice);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void stateChanged();
    void columnsChanged();

private:
    struct Row {
        QString kind;  // "loading", "title", "tiles", "results", "noResults"
        QString text;
        QVariantList styles;
    };
    void rebuild();
    void appendTiles(QVariantList tiles);

    QString query_;
    QStringList looks_;
    QString section_ = QStringLiteral("All");
    int columns_ = 2;
    bool withNone_ = false;
    QList<Row> rows_;
    QStringList shownIds_;
};

}  // namespace kestrune
