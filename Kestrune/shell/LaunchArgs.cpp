#include "Kestrune/shell/LaunchArgs.h"

namespace kestrune {

std::optional<QString> LaunchArgs::value(const QString& flag) const {
    const qsizetype at = arguments_.indexOf(flag);
    if (at < 0 || at + 1 >= arguments_.size()) return std::nullopt;
    return arguments_.at(at + 1);
}

std::optional<QString> LaunchArgs::url() const {
    for (qsizetype i = 1; i < arguments_.size(); ++i)
        if (arguments_.at(i).startsWith(QLatin1String("kestrune:"), Qt::CaseInsensitive))
            return arguments_.at(i);
    return std::nullopt;
}

}  // namespace kestrune
