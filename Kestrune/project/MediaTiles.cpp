/*
 * Keeps a list of row maps in step with a new list by comparing their ids. update() first decides
 * whether the kept rows hold their order; if so it removes, then inserts or changes single rows,
 * otherwise it resets the model. Each change to rows_ is paired with its model signal, and
 * countChanged comes once at the end, only when the count differs.
 */
#include "Kestrune/project/MediaTiles.h"

#include <QSet>

namespace kestrune {

namespace {
QString idOf(const QVariant& row) {
    return row.toMap().value(QStringLiteral("id")).toString();
}
}  // namespace

MediaTiles::MediaTiles(QObject* parent) : QAbstractListModel(parent) {}

void MediaTiles::update(const QVariantList& rows) {
    const int before = count();
    QStringList wanted;
    wanted.reserve(rows.size());
    for (const QVariant& row : rows) wanted.append(idOf(row));
    const QSet<QString> wantedSet(wanted.begin(), wanted.end());

    QStringList kept;
    for (const QVariant& row : rows_)
        if (wantedSet.contains(idOf(row))) kept.append(idOf(row));
    QStringList keptInNewOrder;
    const QSet<QString> keptSet(kept.begin(), kept.end());
    for (const QString& id : wanted)
        if (keptSet.contains(id)) keptInNewOrder.append(id);
    // Going from a, b, c to c, a keeps a, c but wants c, a, so the model resets. Repeated ids make
    // the set smaller than the list and reset too, since the steps below match rows by id alone.
    if (kept != keptInNewOrder || wantedSet.size() != wanted.size()) {
        beginResetModel();
        rows_ = rows;
        endResetModel();
        if (count() != before) emit countChanged();
        return;
    }

    // Rows that go, from the end so that the indexes stay true.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        if (wantedSet.contains(idOf(rows_[i]))) continue;
        beginRemoveRows({}, i, i);
        rows_.removeAt(i);
        endRemoveRows();
    }
    // Rows that come, where they stand; the kept ones are already in their order.
    for (int i = 0; i < int(rows.size()); ++i) {
        // Rows before i already match the new list, so another id here means wanted[i] is new.
        // From a, b, c to b, d, c: a was removed, b matches, d is inserted at 1, c matches at 2.
        if (i < int(rows_.size()) && idOf(rows_[i]) == wanted[i]) {
            if (rows_[i] != rows[i]) {
                rows_[i] = rows[i];
                emit dataChanged(index(i), index(i));
            }
            continue;
        }
        beginInsertRows({}, i, i);
        rows_.insert(i, rows[i]);
        endInsertRows();
    }
    if (count() != before) emit countChanged();
}

int MediaTiles::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant MediaTiles::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    if (role == tileRole) return rows_[index.row()];
    if (role == idRole) return idOf(rows_[index.row()]);
    return {};
}

QHash<int, QByteArray> MediaTiles::roleNames() const {
    return {{tileRole, "entry"}, {idRole, "entryId"}};
}

}  // namespace kestrune
