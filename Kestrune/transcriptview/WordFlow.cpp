/*
 * Breaks a list of word sizes into rows in one greedy pass and measures the result. A row's width
 * already includes the gaps between its words.
 */
#include "Kestrune/transcriptview/WordFlow.h"

#include <algorithm>

namespace kestrune {

QList<WordFlow::Row> WordFlow::rows(const QList<QSizeF>& sizes, double maxWidth) const {
    QList<Row> result(1);
    for (int n = 0; n < int(sizes.size()); ++n) {
        const double w = sizes[n].width();
        const double h = sizes[n].height();
        Row* row = &result.last();
        // With spacing 2 and a width of 80, words 40, 30 and 50 wide give x 0 and 42 in a row 72
        // wide; the third would need 124 and starts a new row.
        if (!row->items.isEmpty() && maxWidth < row->width + spacing + w) {
            const double y = row->y + row->height + lineSpacing;
            result.append(Row{});
            row = &result.last();
            row->y = y;
        }
        const double x = row->items.isEmpty() ? 0 : row->width + spacing;
        row->items.append({n, x});
        row->height = std::max(row->height, h);
        row->width = x + w;
    }
    return result;
}

QSizeF WordFlow::size(const QList<Row>& rows) {
    if (rows.isEmpty()) return {};
    double widest = 0;
    for (const Row& row : rows) widest = std::max(widest, row.width);
    return {widest, rows.last().y + rows.last().height};
}

}  // namespace kestrune
