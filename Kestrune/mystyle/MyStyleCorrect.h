#pragma once

#include "Kestrune/mystyle/MyStyleCard.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace kestrune {

/// The correction of one row of the learned style: the sheet's values prefilled from the card, and the
/// patch that Save sends. Rows: "pace", "color", "type", "layout", "music", "voice".
class MyStyleCorrect {
public:
    /// The sheet's values: shot, trim, camera, exposure, contrast, zoom, layout, music, weight, voice; from
    /// the card where it has them (exposure and contrast always start at 0 and 1).
    static QVariantMap prefill(const std::optional<MyStyleCard>& card);
    /// The patch of `row` for the sheet's `values`; empty for "type" and for a row it does not know.
    static QJsonObject patch(const QString& row, const QVariantMap& values);
    /// The sheet's title: the row with its first letter in upper case.
    static QString title(const QString& row);
};

}  // namespace kestrune
