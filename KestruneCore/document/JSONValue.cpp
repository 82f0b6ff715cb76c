/*
 * Turns nlohmann's JSON into the program's own immutable value tree, writes it back and compares
 * trees. Text goes through JSONReader::parse, which limits the nesting, and then through the
 * recursive read. Writing walks the tree the same way and hands each piece to a JSONWriter.
 */
#include "KestruneCore/document/JSONValue.h"

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/Unicode.h"

namespace kestrune {

JSONValue JSONValue::read(const nlohmann::json& json, const JSONPath& path) {
    using T = nlohmann::json::value_t;
    switch (json.type()) {
        case T::null:
        case T::discarded: return JSONValue();
        case T::boolean: return JSONValue(json.get<bool>());
        case T::number_integer:
        case T::number_unsigned:
        // Integers become doubles too, so those beyond 2^53 may be rounded: 9007199254740993 reads
        // as 9007199254740992.
        case T::number_float: return JSONValue(JSONReader::asDouble(json, path));
        case T::string: return JSONValue(json.get<std::string>());
        case T::array: {
            Array a;
            a.reserve(json.size());
            std::size_t i = 0;
            for (const auto& e : json) a.push_back(read(e, path.element(i++)));
            return JSONValue(std::move(a));
        }
        case T::object: {
            Object o;
            // nlohmann's default object iterates in sorted key order, so each member belongs at
            // the end and the hint spares a tree search.
            for (const auto& [k, e] : json.items()) o.emplace_hint(o.end(), k, read(e, path.member(k)));
            return JSONValue(std::move(o));
        }
        case T::binary: break;
    }
    JSONReader::typeMismatch(path, "a JSON value");
}

JSONValue JSONValue::parse(std::string_view text) {
    return read(JSONReader::parse(text));
}

void JSONValue::write(JSONWriter& w) const {
    // kind() is the variant's index cast to Kind, so the enum must keep the order of the variant's
    // alternatives.
    switch (kind()) {
        case Kind::boolean: w.boolean(boolValue()); break;
        case Kind::number: w.number(number()); break;
        case Kind::string: w.string(string()); break;
        case Kind::array:
            w.beginArray();
            for (const auto& e : array()) e.write(w);
            w.endArray();
            break;
        case Kind::object:
            w.beginObject();
            // The map iterates in ascending byte order without duplicates, which is what
            // JSONWriter::key demands.
            for (const auto& [k, e] : object()) {
                w.key(k);
                e.write(w);
            }
            w.endObject();
            break;
        case Kind::null: w.null(); break;
    }
}

std::string JSONValue::text() const {
    return JSONWriter::textOf(*this);
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case JSONValue::Kind::boolean: return a.boolValue() == b.boolValue();
        case JSONValue::Kind::number: return a.number() == b.number();
        case JSONValue::Kind::string: return Unicode::canonicallyEqual(a.string(), b.string());
        case JSONValue::Kind::array: {
            const auto& x = a.array();
            const auto& y = b.array();
            // Copies share their storage, so the same address settles the matter without walking
            // the list.
            if (&x == &y) return true;
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i])) return false;
            return true;
        }
        case JSONValue::Kind::object: {
            const auto& x = a.object();
            const auto& y = b.object();
            if (&x == &y) return true;
            if (x.size() != y.size()) return false;
            // With equal sizes and unique keys, finding each key of `x` in `y` proves the key sets
            // match; no second pass is needed.
            for (const auto& [k, v] : x) {
                auto it = y.find(k);
                if (it == y.end() || !(v == it->second)) return false;
            }
            return true;
        }
        case JSONValue::Kind::null: return true;
    }
    return false;
}

}  // namespace kestrune
