#pragma once

// Small readers of the untyped JSON tree shared by the hand editor's conversions.

#include "KestruneCore/document/JSONWriter.h"

#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::handeditjson {

using json = nlohmann::json;

/// The member of an object, or null when the value is no object or lacks the key.
inline const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
inline const json* member(const json* object, std::string_view key) {
    return object ? member(*object, key) : nullptr;
}

/// A JSON number (not a boolean).
inline std::optional<double> numberOf(const json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}
inline std::optional<double> numberAt(const json& object, std::string_view key) {
    return numberOf(member(object, key));
}

inline std::optional<std::string> stringAt(const json& object, std::string_view key) {
    const json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

inline const json& emptyList() {
    static const json empty = json::array();
    return empty;
}
inline const json& emptyObject() {
    static const json empty = json::object();
    return empty;
}

/// The member when it is a list, else an empty list.
inline const json& listAt(const json& object, std::string_view key) {
    const json* v = member(object, key);
    return v && v->is_array() ? *v : emptyList();
}
/// The objects of the member when it is a list (other entries left out), else an empty list.
inline json objectsAt(const json& object, std::string_view key) {
    json out = json::array();
    const json* v = member(object, key);
    if (v && v->is_array())
        for (const json& e : *v)
            if (e.is_object()) out.push_back(e);
    return out;
}
/// The member when it is an object, else an empty object.
inline const json& objectAt(const json& object, std::string_view key) {
    const json* v = member(object, key);
    return v && v->is_object() ? *v : emptyObject();
}

inline bool isTrue(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

/// Rounded half away from zero to a multiple of 1 / scale (scale 1000: the millisecond of seconds).
inline double roundTo(double value, double scale) { return std::round(value * scale) / scale; }

/// The program's text of a value: sorted keys, whole numbers without a fraction (3 and 3.0 alike); nothing
/// when it cannot be written (a number that is not finite).
inline std::optional<std::string> canonicalText(const json& value) {
    try {
        JSONWriter w;
        w.value(value);
        return w.take();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kestrune::handeditjson
