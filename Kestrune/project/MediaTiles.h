#pragma once

#include <QAbstractListModel>
#include <QVariantList>

namespace kestrune {

/// The media grid's tiles as a list model that changes row by row: a clip whose analysis moves on changes
/// its own row, an import that starts or ends inserts or removes one, and nothing resets the list, so the
/// grid keeps its scroll position and the tiles it has made. Each row is a map with a unique "id" (the
/// grid's delegates read it whole as `entry`). Main thread.
class MediaTiles : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { tileRole = Qt::UserRole + 1, idRole };

    explicit MediaTiles(QObject* parent = nullptr);

    /// Shows these rows: rows whose id is kept are changed in place (only when their content differs),
    /// the others removed or inserted where they stand. A list whose kept ids come in another order than
    /// before is shown anew (a reset), which no caller of the grid does today.
    void update(const QVariantList& rows);

    int count() const { return int(rows_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QVariantList rows_;
};

}  // namespace kestrune
