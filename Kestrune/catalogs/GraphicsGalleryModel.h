#pragma once

#include "Kestrune/export/GraphicTemplate.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace kestrune {

/// The graphics templates of Explore: the category chip, the extra filters and the search text; from
/// them the rows the view draws one after another: a loading row while the public list is empty, the
/// "Yours" and "Kestro" headings with rows of `columns` cards, or the results header, the no-results
/// block and the cards found. The catalog is GraphicsCatalog::shared(). Main thread.
class GraphicsGalleryModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY stateChanged)
    Q_PROPERTY(QStringList extras READ extras WRITE setExtras NOTIFY stateChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY stateChanged)
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
    Q_PROPERTY(QString searchPrompt READ searchPrompt NOTIFY stateChanged)
    Q_PROPERTY(QStringList extraFilters READ extraFilters CONSTANT)
    Q_PROPERTY(QStringList categories READ categories NOTIFY stateChanged)
    Q_PROPERTY(bool filtering READ filtering NOTIFY stateChanged)
    /// The ids of the cards shown, in order.
    Q_PROPERTY(QStringList shownIds READ shownIds NOTIFY stateChanged)

public:
    enum Role { kindRole = Qt::UserRole + 1, textRole, cardsRole };

    explicit GraphicsGalleryModel(QObject* parent = nullptr);

    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    const QStringList& extras() const { return extras_; }
    void setExtras(const QStringList& extras);
    const QString& category() const { return category_; }
    void setCategory(const QString& category);
    int columns() const { return columns_; }
    void setColumns(int columns);

    /// "With a photo", "Quick (4 s or less)", "Longer (6 s+)".
    static QStringList extraFilters();
    /// "Search N graphics", N counting public and own templates before any filter.
    QString searchPrompt() const;
    /// "All", the known categories present in their fixed order, then the others by code point; from the
    /// public list only. A category spelled "All" is not offered a second time.
    QStringList categories() const;
    /// Extra filters chosen, or a query with something besides spaces and tabs.
    bool filtering() const;
    QStringList shownIds() const { return shownIds_; }

    /// Whether a template passes the extra filters and the search.
    bool matches(const GraphicTemplate& t) const;
    /// The public templates in the chosen category that match, in catalog order.
    QList<GraphicTemplate> visible() const;
    /// The own templates that match and are in the chosen category (or whose category is "Yours").
    QList<GraphicTemplate> yours() const;

    /// The results header's clear: no query, no extras, the chip back on "All".
    Q_INVOKABLE void clearFilters();
    /// Fetches the public catalog again (the page came on screen).
    Q_INVOKABLE void refresh();
    /// The template with that id as the views read it; an empty map when neither list has it.
    Q_INVOKABLE QVariantMap graphic(const QString& id) const;
    /// Deletes an own template at once, through the server link when it is open.
    Q_INVOKABLE void deleteGraphic(const QString& id);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void stateChanged();
    void columnsChanged();
    /// An own template to delete; the host hands it to the server link.
    void deleteRequested(const QString& id);

private:
    struct Row {
        QString kind;  // "loading", "title", "cards", "results", "noResults"
        QString text;
        QVariantList cards;
    };
    void rebuild();
    void appendCards(const QList<GraphicTemplate>& templates, QSet<QString>& seen);

    QString query_;
    QStringList extras_;
    QString category_ = QStringLiteral("All");
    int columns_ = 2;
    QList<Row> rows_;
    QStringList shownIds_;
};

}  // namespace kestrune
