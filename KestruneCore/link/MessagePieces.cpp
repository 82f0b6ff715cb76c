/*
 * Keeps numbered text pieces under a message id until the count is full, then returns them joined
 * in index order and forgets the id. `add` calls `forgetOldest` to make room. Both keep `bytes_`
 * equal to the sum of the kept messages' `bytes`, so an erase must subtract first.
 */
#include "KestruneCore/link/MessagePieces.h"

namespace kestrune {

void MessagePieces::forgetOldest() {
    auto oldest = pieces_.begin();
    // `order` is set by a message's first piece and not refreshed by later ones.
    for (auto it = pieces_.begin(); it != pieces_.end(); ++it)
        if (it->second.order < oldest->second.order) oldest = it;
    if (oldest == pieces_.end()) return;
    bytes_ -= oldest->second.bytes;
    pieces_.erase(oldest);
}

std::optional<std::string> MessagePieces::add(const std::string& id, long long i, long long n,
                                              const std::string& data) {
    if (n < 1 || n > mostPieces || i < 0 || i >= n) return std::nullopt;
    auto found = pieces_.find(id);
    if (found != pieces_.end() && found->second.n != n) {
        // The same id with another count: the earlier pieces belong to something else.
        bytes_ -= found->second.bytes;
        pieces_.erase(found);
        found = pieces_.end();
    }
    if (found == pieces_.end()) {
        while (pieces_.size() >= largestUnfinished) forgetOldest();
        found = pieces_.emplace(id, Message{n, {}, 0, ++counter_}).first;
    }
    Message& message = found->second;
    auto& slot = message.pieces[i];
    // A repeated index gives back its old size here; a new slot is empty and gives back 0.
    message.bytes -= slot.size();
    bytes_ -= slot.size();
    slot = data;
    message.bytes += data.size();
    bytes_ += data.size();
    if (message.bytes > largestMessage) {
        bytes_ -= message.bytes;
        pieces_.erase(found);
        return std::nullopt;
    }
    while (bytes_ > largestMessage && pieces_.size() > 1) {
        forgetOldest();
        // The message being filled may itself be the oldest; once it is erased, `message` dangles.
        if (pieces_.find(id) == pieces_.end()) return std::nullopt;
    }
    if (static_cast<long long>(message.pieces.size()) < n) return std::nullopt;
    std::string joined;
    joined.reserve(message.bytes);
    for (const auto& [index, text] : message.pieces) joined += text;
    bytes_ -= message.bytes;
    pieces_.erase(id);
    return joined;
}

}  // namespace kestrune
