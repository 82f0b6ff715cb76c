#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

/// Where a reader stands inside a JSON text: a chain of keys and array positions kept on the stack of the
/// readers, turned into text ("clips[0].media.width") only when an error is reported.
class JSONPath {
public:
    JSONPath() = default;
    JSONPath(const JSONPath& parent, std::string_view key) : parent_(&parent), key_(key) {}
    JSONPath(const JSONPath& parent, std::size_t index) : parent_(&parent), index_(index), isIndex_(true) {}

    JSONPath member(std::string_view key) const { return JSONPath(*this, key); }
    JSONPath element(std::size_t index) const { return JSONPath(*this, index); }

    std::string text() const;

private:
    const JSONPath* parent_ = nullptr;
    std::string_view key_;
    std::size_t index_ = 0;
    bool isIndex_ = false;
};

}  // namespace kestrune
