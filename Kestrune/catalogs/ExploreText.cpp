/*
 * Small stateless helpers that turn counts, selections and widths into what the Explore galleries
 * show.
 */
#include "Kestrune/catalogs/ExploreText.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace kestrune {

QString ExploreText::filterLabel(int active) {
    return active <= 0 ? QStringLiteral("Filter") : QStringLiteral("Filter · %1").arg(active);
}

QStringList ExploreText::toggled(const QStringList& selected, const QString& name) {
    QStringList out = selected;
    // Works on a copy and takes out every occurrence, so a name listed twice is gone after one
    // toggle.
    if (out.contains(name))
        out.removeAll(name);
    else
        out.append(name);
    return out;
}

QString ExploreText::countText(int count, const QString& noun) {
    return QStringLiteral("%1 %2%3").arg(count).arg(noun, count == 1 ? QString() : QStringLiteral("s"));
}

QString ExploreText::noResults(const QString& what) {
    return QStringLiteral("No ") + what + QStringLiteral(" match");
}

QColor ExploreText::chipColour(const QString& option) {
    static const QHash<QString, QColor> colours = {
        {QStringLiteral("Yellow"), QColor::fromRgbF(1.0f, 0.85f, 0.1f)},
        {QStringLiteral("Red"), QColor::fromRgbF(0.95f, 0.25f, 0.25f)},
        {QStringLiteral("Pink"), QColor::fromRgbF(1.0f, 0.35f, 0.75f)},
        {QStringLiteral("Blue"), QColor::fromRgbF(0.3f, 0.55f, 1.0f)},
        {QStringLiteral("Green"), QColor::fromRgbF(0.25f, 0.85f, 0.4f)},
    };
    // A name outside the table gives a default QColor, which is invalid.
    return colours.value(option);
}

}  // namespace kestrune

namespace kestrune {

int ExploreText::columnsFor(double width) {
    // Adding one gap to the width lets each column count as 162. Width 640 gives 652 / 162, so 4
    // columns, which take 4 × 150 + 3 × 12 = 636.
    return std::max(1, int(std::floor((width + 12) / (150 + 12))));
}

}  // namespace kestrune
