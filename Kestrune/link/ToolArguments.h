#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kestrune {

/// The lenient readers of a device tool's JSON arguments: a key that is missing, null or of another JSON
/// type than the one read counts as absent.
struct ToolArguments {
    QJsonObject object;

    std::optional<QString> string(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    /// A number only when it is exactly a whole number that fits a signed 64-bit integer.
    std::optional<long long> wholeNumber(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    /// An array whose every element is a number; one element of another type makes the key absent.
    std::optional<std::vector<double>> numbers(const QString& key) const;
    std::optional<QStringList> strings(const QString& key) const;
    std::optional<QList<QJsonObject>> objects(const QString& key) const;
};

}  // namespace kestrune
