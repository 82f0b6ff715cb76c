#pragma once

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "KestruneCore/document/JSONPath.h"

namespace kestrune {

class JSONWriter;

/// An untyped JSON value. Every number is held as a double. Arrays and objects are shared, immutable
/// storage, so copies are cheap and two copies of one list compare without walking it.
class JSONValue {
public:
    enum class Kind { boolean, number, string, array, object, null };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;

    JSONValue() = default;  // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool b) : value_(b) {}
    JSONValue(double d) : value_(d) {}
    JSONValue(std::string s) : value_(std::move(s)) {}
    JSONValue(const char* s) : value_(std::string(s)) {}
    JSONValue(Array a) : value_(std::make_shared<const Array>(std::move(a))) {}
    JSONValue(Object o) : value_(std::make_shared<const Object>(std::move(o))) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // Payload access; each throws std::bad_variant_access for another case.
    bool boolValue() const { return std::get<bool>(value_); }
    double number() const { return std::get<double>(value_); }
    const std::string& string() const { return std::get<std::string>(value_); }
    const Array& array() const { return *std::get<std::shared_ptr<const Array>>(value_); }
    const Object& object() const { return *std::get<std::shared_ptr<const Object>>(value_); }

    /// Reads any JSON value.
    static JSONValue read(const nlohmann::json& json, const JSONPath& path = {});
    /// Parses JSON text (DocumentError on a syntax error).
    static JSONValue parse(std::string_view text);

    /// Writes by the program's rules: whole numbers below 10^15 without a fraction; object members sorted.
    void write(JSONWriter& writer) const;
    /// The compact JSON text of the value.
    std::string text() const;

    /// Same case and equal payloads; strings compare under canonical equivalence, numbers as doubles.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    struct Null {};
    std::variant<bool, double, std::string, std::shared_ptr<const Array>, std::shared_ptr<const Object>, Null>
        value_{Null{}};
};

}  // namespace kestrune
