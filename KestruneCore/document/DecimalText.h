#pragma once

#include <string>

namespace kestrune {

/// A double as the shortest decimal text that reads back as the same double, with at least one digit
/// after the point when it would have none: 12 is "12.0", 0.1 is "0.1", 1e21 is "1e+21", and the
/// values that are not numbers read "nan", "inf" and "-inf".
std::string decimalText(double value);

}  // namespace kestrune
