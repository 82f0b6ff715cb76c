/*
 * Builds compact JSON text piece by piece in `out_`. `frames_` holds one entry for each open array
 * or object, and `afterKey_` says that a key is waiting for its value; together they decide where
 * commas go and which call may come next. Inside an object, callers alternate key and value, with
 * keys in ascending order, and take() hands over the text once everything is closed. Calls out of
 * order throw std::logic_error, while data that JSON can't express throws DocumentError.
 */
#include "KestruneCore/document/JSONWriter.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "KestruneCore/document/DocumentError.h"

namespace kestrune {

namespace {

// Whole values below this are spelled as integers: 3.0 gives "3", while 1e15 itself goes the other
// way and gives "1e+15".
constexpr double kWholeLimit = 1e15;

// Appends the spelling of a double or float by the writer's rule.
template <class F>
void appendNumber(std::string& out, F value) {
    if (!std::isfinite(value)) throw DocumentError({}, "can't write a number that is not finite");
    char buf[64];
    // The magnitude test also keeps the cast to int64 within range; converting a larger double
    // would be undefined.
    if (value == std::trunc(value) && std::fabs(value) < static_cast<F>(kWholeLimit)) {
        auto whole = static_cast<std::int64_t>(value);  // -0 becomes 0
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, whole);
        out.append(buf, end);
        return;
    }
    // Without a format argument, to_chars gives the shortest text that reads back to the same
    // value of type F. A float 0.1 therefore stays "0.1" instead of showing the digits of its
    // widened double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

}  // namespace

JSONWriter::JSONWriter() {
    frames_.reserve(16);
}

// Runs before each value and writes the comma if one is due. After a key nothing is due, since
// key() has already separated the members. In an array the first value only clears `empty`, and
// later ones get a comma.
void JSONWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (f.object) throw std::logic_error("JSONWriter: a value inside an object needs a key");
    if (!f.empty) out_.push_back(',');
    f.empty = false;
}

void JSONWriter::key(std::string_view key) {
    if (frames_.empty() || !frames_.back().object || afterKey_)
        throw std::logic_error("JSONWriter: a key outside an object");
    Frame& f = frames_.back();
    if (!f.empty) {
        // Strictly ascending by bytes, so a repeated key is refused as well as a misplaced one.
        if (!(std::string_view(f.lastKey) < key))
            throw std::logic_error("JSONWriter: key \"" + std::string(key) + "\" is out of order after \"" +
                                   f.lastKey + "\"");
        out_.push_back(',');
    }
    f.empty = false;
    // Copied because the caller's view need not live until the next key.
    f.lastKey.assign(key);
    appendEscaped(key);
    out_.push_back(':');
    afterKey_ = true;
}

void JSONWriter::beginObject() {
    // Must run before the new frame is pushed: the comma belongs to the enclosing container.
    beforeValue();
    out_.push_back('{');
    frames_.push_back(Frame{true, true, {}});
}

void JSONWriter::endObject() {
    // A set `afterKey_` means the last key never got its value.
    if (frames_.empty() || !frames_.back().object || afterKey_)
        throw std::logic_error("JSONWriter: unbalanced endObject");
    frames_.pop_back();
    out_.push_back('}');
}

void JSONWriter::beginArray() {
    beforeValue();
    out_.push_back('[');
    frames_.push_back(Frame{false, true, {}});
}

void JSONWriter::endArray() {
    // No `afterKey_` test is needed: while a key waits, the innermost frame is an object, which is
    // refused here anyway.
    if (frames_.empty() || frames_.back().object) throw std::logic_error("JSONWriter: unbalanced endArray");
    frames_.pop_back();
    out_.push_back(']');
}

void JSONWriter::string(std::string_view text) {
    beforeValue();
    appendEscaped(text);
}

void JSONWriter::integer(std::int64_t value) {
    beforeValue();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
}

void JSONWriter::number(double value) {
    // Checked before beforeValue(), so a refused number leaves no stray comma behind and a waiting
    // key still waits.
    if (!std::isfinite(value)) throw DocumentError({}, "can't write a number that is not finite");
    beforeValue();
    appendNumber(out_, value);
}

void JSONWriter::number32(float value) {
    if (!std::isfinite(value)) throw DocumentError({}, "can't write a number that is not finite");
    beforeValue();
    appendNumber(out_, value);
}

void JSONWriter::boolean(bool value) {
    beforeValue();
    out_.append(value ? "true" : "false");
}

void JSONWriter::null() {
    beforeValue();
    out_.append("null");
}

// Copies an nlohmann tree by recursion, as deep as the tree nests. Integers keep their full 64
// bits instead of passing through a double.
void JSONWriter::value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::null:
        case T::discarded:
            null();
            break;
        case T::boolean:
            boolean(v.get<bool>());
            break;
        case T::number_integer:
            integer(v.get<std::int64_t>());
            break;
        case T::number_unsigned: {
            // Written directly because integer() takes a signed value and the upper half of the
            // unsigned range wouldn't fit. 24 bytes hold the longest case, 20 digits.
            beforeValue();
            char buf[24];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
            out_.append(buf, end);
            break;
        }
        case T::number_float:
            number(v.get<double>());
            break;
        case T::string:
            string(v.get_ref<const std::string&>());
            break;
        case T::binary:
            throw DocumentError({}, "can't write binary data as JSON");
        case T::array:
            beginArray();
            for (const auto& e : v) value(e);
            endArray();
            break;
        case T::object:
            beginObject();
            // Relies on nlohmann's default sorted objects; key() would throw on members in
            // insertion order.
            for (const auto& [k, e] : v.items()) {
                key(k);
                value(e);
            }
            endObject();
            break;
    }
}

void JSONWriter::field(std::string_view name, const std::vector<double>& values) {
    key(name);
    beginArray();
    for (double d : values) number(d);
    endArray();
}

void JSONWriter::field(std::string_view name, const std::vector<float>& values) {
    key(name);
    beginArray();
    // number32 keeps the single-precision spelling; widening to double would bring out extra
    // digits.
    for (float f : values) number32(f);
    endArray();
}

void JSONWriter::field(std::string_view name, const std::vector<std::string>& values) {
    key(name);
    beginArray();
    for (const auto& s : values) string(s);
    endArray();
}

std::string JSONWriter::take() {
    // Refuses while a container is open. The text is moved out rather than copied, so take it
    // once, at the end.
    if (!frames_.empty() || afterKey_) throw std::logic_error("JSONWriter: text taken before it is complete");
    return std::move(out_);
}

std::string JSONWriter::spell(double value) {
    // Spelled into a local string, so no frame or pending key is involved.
    std::string s;
    appendNumber(s, value);
    return s;
}

std::string JSONWriter::spell32(float value) {
    std::string s;
    appendNumber(s, value);
    return s;
}

// Copies stretches that need no escape in one go. For a"b, the quote at i = 1 flushes "a" and sets
// run = 2, and the final append adds "b".
void JSONWriter::appendEscaped(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out_.push_back('"');
    std::size_t run = 0;  // start of the stretch that needs no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so the bytes of multi-byte UTF-8 characters count as 0x80 and up and pass
        // unchanged; as negative chars they would fall below 0x20.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
        out_.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '/': out_.append("\\/"); break;
            case '\b': out_.append("\\b"); break;
            case '\f': out_.append("\\f"); break;
            case '\n': out_.append("\\n"); break;
            case '\r': out_.append("\\r"); break;
            case '\t': out_.append("\\t"); break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out_.append(esc, 6);
            }
        }
    }
    out_.append(text.data() + run, text.size() - run);
    out_.push_back('"');
}

}  // namespace kestrune
