#include "KestruneCore/document/JSONReader.h"

#include <cmath>
#include <limits>
#include <string>

namespace kestrune::JSONReader {

namespace {

// The nesting depth of a JSON text, counted outside strings. Cheap enough to run before every parse, so
// that no reader or writer of the program ever recurses deeper than kMaxDepth.
bool nestingWithinLimit(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > kMaxDepth) return false;
                break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
    return true;
}

const char* typeName(const nlohmann::json& v) {
    return v.type_name();
}

}  // namespace

nlohmann::json parse(std::string_view text) {
    // nlohmann's reader takes a NUL byte for the end of the input, so "123" followed by NUL and more would
    // read as 123. No JSON text holds a NUL byte (not even inside a string, where it must be escaped), so
    // one anywhere makes the whole text invalid.
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        throw DocumentError({}, "not valid JSON: a NUL byte at offset " + std::to_string(nul));
    if (!nestingWithinLimit(text)) throw DocumentError({}, "JSON nests too deeply");
    try {
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end());
        return value;
    } catch (const nlohmann::json::exception& e) {
        throw DocumentError({}, std::string("not valid JSON: ") + e.what());
    }
}

[[noreturn]] void typeMismatch(const JSONPath& path, std::string_view what) {
    throw DocumentError(path.text(), "expected " + std::string(what));
}

double asDouble(const nlohmann::json& v, const JSONPath& path) {
    if (!v.is_number()) typeMismatch(path, std::string("a number, found ") + typeName(v));
    double d = v.get<double>();
    if (!std::isfinite(d)) throw DocumentError(path.text(), "number out of range");
    return d;
}

float asFloat(const nlohmann::json& v, const JSONPath& path) {
    double d = asDouble(v, path);
    if (std::fabs(d) > std::numeric_limits<float>::max())
        throw DocumentError(path.text(), "number out of range for single precision");
    return static_cast<float>(d);
}

std::int64_t asInteger(const nlohmann::json& v, const JSONPath& path) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::number_integer: return v.get<std::int64_t>();
        case T::number_unsigned: {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw DocumentError(path.text(), "integer out of range");
            return static_cast<std::int64_t>(u);
        }
        case T::number_float: {
            double d = v.get<double>();
            // Whole-valued numbers written with a fraction or exponent (2.0, 1e3) are integers too.
            if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
                d < 9223372036854775808.0)
                return static_cast<std::int64_t>(d);
            throw DocumentError(path.text(), "expected an integer, found a fractional number");
        }
        default: typeMismatch(path, std::string("an integer, found ") + typeName(v));
    }
}

bool asBool(const nlohmann::json& v, const JSONPath& path) {
    if (!v.is_boolean()) typeMismatch(path, std::string("true or false, found ") + typeName(v));
    return v.get<bool>();
}

std::string asString(const nlohmann::json& v, const JSONPath& path) {
    if (!v.is_string()) typeMismatch(path, std::string("a string, found ") + typeName(v));
    return v.get_ref<const std::string&>();
}

std::vector<double> asDoubles(const nlohmann::json& v, const JSONPath& path) {
    return Object::arrayOf(v, path, asDouble);
}

std::vector<float> asFloats(const nlohmann::json& v, const JSONPath& path) {
    return Object::arrayOf(v, path, asFloat);
}

std::vector<std::string> asStrings(const nlohmann::json& v, const JSONPath& path) {
    return Object::arrayOf(v, path, asString);
}

Object::Object(const nlohmann::json& value, const JSONPath& path) : value_(value), path_(path) {
    if (!value.is_object()) typeMismatch(path, std::string("an object, found ") + typeName(value));
}

const nlohmann::json* Object::find(std::string_view key) const {
    auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
}

const nlohmann::json& Object::require(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v) throw DocumentError(path_.member(key).text(), "missing key");
    return *v;
}

}  // namespace kestrune::JSONReader
