/*
 * Finds values in the start arguments by position: what follows a flag is its value, and a link
 * counts only where it is not such a value.
 */
#include "Kestrune/shell/LaunchArgs.h"

namespace kestrune {

std::optional<QString> LaunchArgs::value(const QString& flag) const {
    const qsizetype at = arguments_.indexOf(flag);
    // A flag in last place has no value: with two arguments and the flag at 1, 1 + 1 >= 2 gives
    // nothing.
    if (at < 0 || at + 1 >= arguments_.size()) return std::nullopt;
    return arguments_.at(at + 1);
}

std::optional<QString> LaunchArgs::url() const {
    // A flag's value is not a link, even when it looks like one ("-server https://…").
    static const QStringList valueFlags = {"-project",    "-connectorURL", "-server",    "-relayURL",
                                           "-phoneToken", "-relayToken",   "-attachDir", "-draft",
                                           "-demoPrompt", "-quality"};
    // Starts at 1, so that `i - 1` exists and the program's own name is passed over.
    for (qsizetype i = 1; i < arguments_.size(); ++i) {
        if (valueFlags.contains(arguments_.at(i - 1))) continue;
        const QString& argument = arguments_.at(i);
        for (const char* scheme : {"kestrune:", "https://", "http://"})
            if (argument.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) return argument;
    }
    return std::nullopt;
}

}  // namespace kestrune
