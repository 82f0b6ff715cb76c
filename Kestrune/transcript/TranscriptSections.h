#pragma once

#include <QAbstractListModel>
#include <QStringList>

namespace kestrune {

class TranscriptModel;

/// The transcript's sections as a list for the view: one row per line or folded run, each row's content
/// (`row`, a map) made when the view asks for it. Rows keep their places while the sections keep their
/// identities, so a change of marks or notes refreshes the rows shown without rebuilding the list.
class TranscriptSections : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { rowRole = Qt::UserRole + 1, identityRole };

    explicit TranscriptSections(TranscriptModel& model);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The row of the section whose identity is that, or of the line inside an unfolded run; -1 if none.
    Q_INVOKABLE int rowOfLine(const QString& lineId) const;

    void refresh();

private:
    TranscriptModel& model_;
    QStringList identities_;
};

}  // namespace kestrune
