#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune {

/// Where a reader stands inside a JSON text: a chain of keys and array positions, turned into text
/// ("clips[0].media.width") only when an error is reported. Each path shares its parent's chain and owns
/// its own step, so a path stays whole however long it is kept and whatever it was made from.
class JSONPath {
public:
    JSONPath() = default;

    JSONPath member(std::string_view key) const;
    JSONPath element(std::size_t index) const;

    std::string text() const;

private:
    struct Step;
    explicit JSONPath(std::shared_ptr<const Step> last) : last_(std::move(last)) {}

    std::shared_ptr<const Step> last_;  // null at the root
};

}  // namespace kestrune
