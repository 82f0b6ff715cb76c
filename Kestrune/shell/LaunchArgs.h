#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

/// The program's launch arguments as they were given (read before Qt takes its own out): a flag is found
/// by a whole-string match, and its value is the next argument, whatever it looks like. The first
/// occurrence wins.
class LaunchArgs {
public:
    LaunchArgs() = default;
    explicit LaunchArgs(QStringList arguments) : arguments_(std::move(arguments)) {}

    bool has(const QString& flag) const { return arguments_.contains(flag); }
    std::optional<QString> value(const QString& flag) const;
    /// The first argument that is a `kestrune:` URL or a web address, if any: how the desktop hands over a
    /// deep link, and how a web link to the program is passed on its command line.
    std::optional<QString> url() const;
    const QStringList& all() const { return arguments_; }

private:
    QStringList arguments_;
};

}  // namespace kestrune
