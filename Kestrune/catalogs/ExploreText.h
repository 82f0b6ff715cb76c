#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kestrune {

/// What the search controls of every Explore gallery read: the filter menu's label and its toggles, the
/// results count, the no-results line, the colour dots of colour-named chips, and the grid's columns. Stateless; the galleries
/// hold the query, the filters and the chip.
class ExploreText : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// "Filter" with no active filter, else "Filter · n".
    Q_INVOKABLE static QString filterLabel(int active);
    /// `selected` with `name` taken out when it is there, else added at the end.
    Q_INVOKABLE static QStringList toggled(const QStringList& selected, const QString& name);
    /// "0 graphics", "1 graphic", "2 graphics".
    Q_INVOKABLE static QString countText(int count, const QString& noun);
    /// "No caption styles match".
    Q_INVOKABLE static QString noResults(const QString& what);
    /// The dot of a secondary chip named after a colour ("Yellow", "Red", "Pink", "Blue", "Green", exactly);
    /// an invalid colour for any other text.
    Q_INVOKABLE static QColor chipColour(const QString& option);
    /// The columns of a gallery's grid that fit a width: each at least 150 wide, 12 apart, at least one.
    Q_INVOKABLE static int columnsFor(double width);
};

}  // namespace kestrune
