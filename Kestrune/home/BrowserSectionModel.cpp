/*
 * Narrows the projects browser's list to the rows whose section text equals section_ exactly.
 */
#include "Kestrune/home/BrowserSectionModel.h"

#include "Kestrune/home/ProjectsBrowserModel.h"

namespace kestrune {

BrowserSectionModel::BrowserSectionModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setFilterRole(ProjectsBrowserModel::sectionRole);
    setDynamicSortFilter(true);
}

void BrowserSectionModel::setSection(const QString& section) {
    if (section == section_) return;
    section_ = section;
    // The filter reads section_, so the new value has to be stored before the rows are tested
    // again.
    invalidateRowsFilter();
    emit sectionChanged();
}

bool BrowserSectionModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QAbstractItemModel* source = sourceModel();
    if (!source) return false;
    // A row without a section value reads as empty text here and so falls into the empty section.
    return source->index(sourceRow, 0, sourceParent).data(ProjectsBrowserModel::sectionRole).toString() ==
           section_;
}

}  // namespace kestrune
