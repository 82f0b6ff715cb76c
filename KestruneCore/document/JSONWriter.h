#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

/// The program's one JSON writer. Compact output, no indentation; a backslash before every "/" inside a
/// string; a double that is whole and below 10^15 in magnitude is spelled as an integer; other doubles in
/// their shortest round-trip spelling, single-precision values in their shortest single-precision
/// spelling. Keys of every object must be given in ascending byte order: the records write their keys
/// sorted, and the writer refuses (std::logic_error) a key that does not sort after the one before.
/// A number that is not finite cannot be written (DocumentError).
class JSONWriter {
public:
    JSONWriter();

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view key);

    void string(std::string_view text);
    void integer(std::int64_t value);
    void number(double value);
    void number32(float value);
    void boolean(bool value);
    void null();
    /// Any untyped value; object members come out sorted.
    void value(const nlohmann::json& value);

    // Members of an object, by type. The bool overload only takes a real bool, so that a string literal
    // never turns into `true`.
    void field(std::string_view name, std::string_view text) { key(name), string(text); }
    void field(std::string_view name, const char* text) { key(name), string(text); }
    void field(std::string_view name, const std::string& text) { key(name), string(text); }
    void field(std::string_view name, std::int64_t value) { key(name), integer(value); }
    void field(std::string_view name, double value) { key(name), number(value); }
    void field(std::string_view name, float value) { key(name), number32(value); }
    template <std::same_as<bool> B>
    void field(std::string_view name, B value) {
        key(name), boolean(value);
    }
    void field(std::string_view name, const std::vector<double>& values);
    void field(std::string_view name, const std::vector<float>& values);
    void field(std::string_view name, const std::vector<std::string>& values);

    /// Writes the member only when the value is present.
    template <class T>
    void optionalField(std::string_view name, const std::optional<T>& value) {
        if (value) field(name, *value);
    }

    /// A nested record: anything with `void write(JSONWriter&) const`.
    template <class R>
    void record(std::string_view name, const R& rec) {
        key(name);
        rec.write(*this);
    }
    template <class R>
    void optionalRecord(std::string_view name, const std::optional<R>& rec) {
        if (rec) record(name, *rec);
    }
    template <class R>
    void records(std::string_view name, const std::vector<R>& list) {
        key(name);
        beginArray();
        for (const R& r : list) r.write(*this);
        endArray();
    }
    template <class R>
    void optionalRecords(std::string_view name, const std::optional<std::vector<R>>& list) {
        if (list) records(name, *list);
    }

    const std::string& text() const { return out_; }
    std::string take();

    /// The compact text of one record (anything with `void write(JSONWriter&) const`).
    template <class R>
    static std::string textOf(const R& rec) {
        JSONWriter w;
        rec.write(w);
        return w.take();
    }

    /// The spelling the writer gives a double / a float (no quotes), for callers that need it alone.
    static std::string spell(double value);
    static std::string spell32(float value);

private:
    struct Frame {
        bool object;
        bool empty = true;
        std::string lastKey;
    };
    void beforeValue();
    void appendEscaped(std::string_view text);

    std::string out_;
    std::vector<Frame> frames_;
    bool afterKey_ = false;
};

}  // namespace kestrune
