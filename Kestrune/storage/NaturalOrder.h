#pragma once

#include <QString>

namespace kestrune {

/// The order in which file browsers list names: letter case ignored, runs of digits compared by their
/// value ("trip 2" before "Trip 10"), other characters in the locale's order. Negative when `a` comes
/// first, positive when `b` does, 0 for names that compare as the same.
int naturalCompare(const QString& a, const QString& b);

}  // namespace kestrune
