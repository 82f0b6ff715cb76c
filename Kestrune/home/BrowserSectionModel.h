#pragma once

#include <QSortFilterProxyModel>
#include <QString>

namespace kestrune {

/// The videos of one group of the projects browser with folders: the rows of the browser's list whose
/// `section` is this group's (a folder's id, or empty for the videos outside every folder), in the
/// browser's order. It follows the browser as videos are moved, renamed, added or removed.
class BrowserSectionModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)

public:
    explicit BrowserSectionModel(QObject* parent = nullptr);

    QString section() const { return section_; }
    void setSection(const QString& section);

signals:
    void sectionChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString section_;
};

}  // namespace kestrune
