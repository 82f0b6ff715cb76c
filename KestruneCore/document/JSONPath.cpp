#include "KestruneCore/document/JSONPath.h"

namespace kestrune {

std::string JSONPath::text() const {
    if (!parent_) return {};
    std::string head = parent_->text();
    if (isIndex_) return head + "[" + std::to_string(index_) + "]";
    if (head.empty()) return std::string(key_);
    return head + "." + std::string(key_);
}

}  // namespace kestrune
