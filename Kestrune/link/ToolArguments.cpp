/*
 * Reads typed values out of a tool call's JSON and returns nullopt where a value doesn't fit,
 * leaving the caller to choose a default or an error. Nothing is converted: the text "5" is not
 * read as the number 5. The list readers are all or nothing, so one unfit element makes the list
 * absent. An empty array still counts as present and gives an empty list, which callers must test
 * for themselves.
 */
#include "Kestrune/link/ToolArguments.h"

#include <cmath>

namespace kestrune {

std::optional<QString> ToolArguments::string(const QString& key) const {
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<double> ToolArguments::number(const QString& key) const {
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<long long> ToolArguments::wholeNumber(const QString& key) const {
    const std::optional<double> value = number(key);
    // 4.0 passes and gives 4, while 4.5 counts as absent and is not rounded.
    if (!value || std::trunc(*value) != *value) return std::nullopt;
    // 2^63 itself does not fit; every double below it that is whole does.
    if (*value >= 9223372036854775808.0 || *value < -9223372036854775808.0) return std::nullopt;
    // The range check has to come first: casting a double that doesn't fit is undefined behaviour.
    // -2^63 itself fits and is let through.
    return static_cast<long long>(*value);
}

std::optional<bool> ToolArguments::boolean(const QString& key) const {
    const QJsonValue value = object.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

std::optional<std::vector<double>> ToolArguments::numbers(const QString& key) const {
    const QJsonValue value = object.value(key);
    if (!value.isArray()) return std::nullopt;
    std::vector<double> out;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isDouble() || !std::isfinite(element.toDouble())) return std::nullopt;
        out.push_back(element.toDouble());
    }
    return out;
}

std::optional<QStringList> ToolArguments::strings(const QString& key) const {
    const QJsonValue value = object.value(key);
    if (!value.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        out.push_back(element.toString());
    }
    return out;
}

std::optional<QList<QJsonObject>> ToolArguments::objects(const QString& key) const {
    const QJsonValue value = object.value(key);
    if (!value.isArray()) return std::nullopt;
    QList<QJsonObject> out;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject()) return std::nullopt;
        out.push_back(element.toObject());
    }
    return out;
}

}  // namespace kestrune
