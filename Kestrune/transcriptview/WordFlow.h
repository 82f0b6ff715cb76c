#pragma once

#include <QList>
#include <QPair>
#include <QSizeF>
#include <limits>

namespace kestrune {

/// Lays words out like text: left to right at their own sizes, a new row when the next would not fit the
/// width, rows top-aligned `lineSpacing` apart. The first word of a row never wraps, so one wider than the
/// width has a row of its own and sticks out.
struct WordFlow {
    /// One row: for each word in it, its index and its x from the row's start; the row's width (first
    /// word's left edge to last word's right edge), its top, and its tallest word.
    struct Row {
        QList<QPair<int, double>> items;
        double width = 0;
        double y = 0;
        double height = 0;
    };

    double spacing = 2;
    double lineSpacing = 3;

    /// The rows of words of these sizes in a width; always at least one (empty) row.
    QList<Row> rows(const QList<QSizeF>& sizes, double maxWidth = std::numeric_limits<double>::infinity()) const;
    /// The size the rows take: the widest row, and the last row's bottom.
    static QSizeF size(const QList<Row>& rows);
};

}  // namespace kestrune
