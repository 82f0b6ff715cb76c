/*
 * Presents the model's sections to a list view, reading their content from the model on demand and
 * keeping only the identities of the rows the view was last told about. After the sections, marks
 * or notes change, refresh() must run: it compares identities and either updates rows in place or
 * resets the list.
 */
#include "Kestrune/transcript/TranscriptSections.h"

#include "Kestrune/transcript/TranscriptModel.h"

namespace kestrune {

TranscriptSections::TranscriptSections(TranscriptModel& model) : QAbstractListModel(&model), model_(model) {}

// Counts the remembered identities, not the model's current sections, so the count changes only
// inside the reset in refresh(), as Qt's views require.
int TranscriptSections::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(identities_.size());
}

QVariant TranscriptSections::data(const QModelIndex& index, int role) const {
    const QList<TranscriptSection>& sections = model_.sectionList();
    if (!index.isValid() || index.row() >= sections.size()) return {};
    const TranscriptSection& section = sections[index.row()];
    if (role == identityRole) return section.identity();
    if (role == rowRole) return model_.sectionRow(section);
    return {};
}

QHash<int, QByteArray> TranscriptSections::roleNames() const {
    return {{rowRole, "row"}, {identityRole, "identity"}};
}

// A line inside a cut run gives the row of the whole run: with line A, a run of B and C, then line
// D, asking for C gives 1 and for D gives 2.
int TranscriptSections::rowOfLine(const QString& lineId) const {
    const QList<TranscriptSection>& sections = model_.sectionList();
    for (int k = 0; k < int(sections.size()); ++k) {
        const TranscriptSection& section = sections[k];
        if (const auto* line = std::get_if<TLine>(&section.value)) {
            if (line->id == lineId) return k;
        } else {
            for (const TLine& inner : std::get<TranscriptSection::Cut>(section.value).lines)
                if (inner.id == lineId) return k;
        }
    }
    return -1;
}

void TranscriptSections::refresh() {
    QStringList identities;
    identities.reserve(model_.sectionList().size());
    for (const TranscriptSection& section : model_.sectionList()) identities.append(section.identity());
    if (identities == identities_) {
        // No roles are named, which tells the view that every role may have changed. The empty
        // list is left out because it has no first or last index.
        if (!identities_.isEmpty()) emit dataChanged(index(0), index(int(identities_.size()) - 1));
        return;
    }
    beginResetModel();
    identities_ = std::move(identities);
    endResetModel();
}

}  // namespace kestrune
