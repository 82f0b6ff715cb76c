/*
 * Builds JSON locations as linked steps that point to their parents, and spells them out only on
 * request.
 */
#include "KestruneCore/document/JSONPath.h"

#include <vector>

namespace kestrune {

struct JSONPath::Step {
    std::shared_ptr<const Step> parent;
    std::string key;
    std::size_t index = 0;
    bool isIndex = false;
};

JSONPath JSONPath::member(std::string_view key) const {
    // The new step shares the existing chain through `last_`, so sibling paths reuse one parent
    // and this path is unchanged.
    return JSONPath(std::make_shared<const Step>(Step{last_, std::string(key), 0, false}));
}

JSONPath JSONPath::element(std::size_t index) const {
    return JSONPath(std::make_shared<const Step>(Step{last_, {}, index, true}));
}

std::string JSONPath::text() const {
    std::vector<const Step*> steps;
    // The chain runs from leaf to root, so the steps are collected first and then spelled in
    // reverse. The root path gives an empty string.
    for (const Step* s = last_.get(); s; s = s->parent.get()) steps.push_back(s);
    std::string out;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const Step& s = **it;
        if (s.isIndex) {
            out += '[';
            out += std::to_string(s.index);
            out += ']';
        } else {
            if (!out.empty()) out += '.';
            out += s.key;
        }
    }
    return out;
}

}  // namespace kestrune
