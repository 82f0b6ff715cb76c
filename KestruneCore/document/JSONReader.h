#pragma once

// Reading helpers for the records' readers. This header brings in nlohmann's full header: include it from
// source files only.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONPath.h"

namespace kestrune {

namespace JSONReader {

/// Deepest nesting of arrays and objects a text may have; deeper texts fail to parse.
inline constexpr int kMaxDepth = 512;

/// Parses JSON text. Syntax errors, nesting deeper than kMaxDepth and numbers too large for a double
/// fail with DocumentError (empty coding path).
nlohmann::json parse(std::string_view text);

// A value of a given type, or DocumentError naming `path`. Numbers: any JSON number reads as a double;
// an integer must be whole-valued and fit 64 bits; a float is a double narrowed to single precision.
double asDouble(const nlohmann::json& v, const JSONPath& path);
float asFloat(const nlohmann::json& v, const JSONPath& path);
std::int64_t asInteger(const nlohmann::json& v, const JSONPath& path);
bool asBool(const nlohmann::json& v, const JSONPath& path);
std::string asString(const nlohmann::json& v, const JSONPath& path);
std::vector<double> asDoubles(const nlohmann::json& v, const JSONPath& path);
std::vector<float> asFloats(const nlohmann::json& v, const JSONPath& path);
std::vector<std::string> asStrings(const nlohmann::json& v, const JSONPath& path);

/// What a reader function `F(const nlohmann::json&, const JSONPath&)` gives.
template <class F>
using ReadResult = std::decay_t<std::invoke_result_t<F, const nlohmann::json&, const JSONPath&>>;

/// Fails with "expected <what>" at `path`.
[[noreturn]] void typeMismatch(const JSONPath& path, std::string_view what);

/// A JSON object being read as a record. `find` treats a missing key and `null` alike.
class Object {
public:
    /// Fails unless `value` is an object.
    Object(const nlohmann::json& value, const JSONPath& path);

    const JSONPath& path() const { return path_; }
    const nlohmann::json& json() const { return value_; }

    /// The member's value, or nullptr when the key is missing or holds null.
    const nlohmann::json* find(std::string_view key) const;
    /// The member's value; fails with "missing key" when it is missing or null.
    const nlohmann::json& require(std::string_view key) const;

    double requiredDouble(std::string_view key) const { return asDouble(require(key), path_.member(key)); }
    float requiredFloat(std::string_view key) const { return asFloat(require(key), path_.member(key)); }
    std::int64_t requiredInteger(std::string_view key) const {
        return asInteger(require(key), path_.member(key));
    }
    bool requiredBool(std::string_view key) const { return asBool(require(key), path_.member(key)); }
    std::string requiredString(std::string_view key) const {
        return asString(require(key), path_.member(key));
    }
    std::vector<double> requiredDoubles(std::string_view key) const {
        return asDoubles(require(key), path_.member(key));
    }
    std::vector<std::string> requiredStrings(std::string_view key) const {
        return asStrings(require(key), path_.member(key));
    }

    std::optional<double> optionalDouble(std::string_view key) const { return optional(key, asDouble); }
    std::optional<float> optionalFloat(std::string_view key) const { return optional(key, asFloat); }
    std::optional<std::int64_t> optionalInteger(std::string_view key) const {
        return optional(key, asInteger);
    }
    std::optional<bool> optionalBool(std::string_view key) const { return optional(key, asBool); }
    std::optional<std::string> optionalString(std::string_view key) const { return optional(key, asString); }
    std::optional<std::vector<double>> optionalDoubles(std::string_view key) const {
        return optional(key, asDoubles);
    }
    std::optional<std::vector<std::string>> optionalStrings(std::string_view key) const {
        return optional(key, asStrings);
    }

    /// `read(const nlohmann::json&, const JSONPath&)` applied to a required member.
    template <class F>
    auto required(std::string_view key, F read) const {
        return read(require(key), path_.member(key));
    }
    /// Absent when the key is missing or null; otherwise `read` must succeed.
    template <class F>
    auto optional(std::string_view key, F read) const -> std::optional<ReadResult<F>> {
        const nlohmann::json* v = find(key);
        if (!v) return std::nullopt;
        return read(*v, path_.member(key));
    }
    /// An array member whose every element reads with `read`.
    template <class F>
    auto requiredArray(std::string_view key, F read) const {
        return arrayOf(require(key), path_.member(key), read);
    }
    template <class F>
    auto optionalArray(std::string_view key, F read) const
        -> std::optional<std::vector<ReadResult<F>>> {
        const nlohmann::json* v = find(key);
        if (!v) return std::nullopt;
        return arrayOf(*v, path_.member(key), read);
    }
    /// Lenient form: an empty list when the key is missing or null.
    template <class F>
    auto arrayOr(std::string_view key, F read) const {
        const nlohmann::json* v = find(key);
        if (!v) return std::vector<ReadResult<F>>{};
        return arrayOf(*v, path_.member(key), read);
    }

    /// Every element of an array value read with `read`; fails unless `v` is an array.
    template <class F>
    static auto arrayOf(const nlohmann::json& v, const JSONPath& path, F read)
        -> std::vector<ReadResult<F>> {
        if (!v.is_array()) typeMismatch(path, "an array");
        std::vector<ReadResult<F>> out;
        out.reserve(v.size());
        std::size_t i = 0;
        for (const auto& e : v) {
            out.push_back(read(e, path.element(i)));
            ++i;
        }
        return out;
    }

private:
    const nlohmann::json& value_;
    JSONPath path_;
};

/// Adapts a record type with `static T read(const nlohmann::json&, const JSONPath&)` for the helpers above.
template <class T>
T record(const nlohmann::json& v, const JSONPath& path) {
    return T::read(v, path);
}

}  // namespace JSONReader

}  // namespace kestrune
