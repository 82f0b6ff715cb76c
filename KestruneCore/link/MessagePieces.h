#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace kestrune {

/// Joins the "part" pieces of long server-link messages. Pieces are kept per message id until all n have
/// come; bounded in the number of unfinished messages and in the bytes they hold, so that pieces that never
/// complete cannot grow without end. Not thread-safe.
class MessagePieces {
public:
    static constexpr std::size_t largestMessage = 64 * 1024 * 1024;
    static constexpr std::size_t largestUnfinished = 32;
    static constexpr long long mostPieces = 4096;

    /// Adds piece `i` of `n` of message `id`; the whole message text once its last piece has come. A piece
    /// with an index outside 0 .. n - 1, or a count below 1 or above `mostPieces`, is dropped. A repeated
    /// index replaces the earlier text.
    std::optional<std::string> add(const std::string& id, long long i, long long n, const std::string& data);
    std::size_t unfinished() const { return pieces_.size(); }
    std::size_t heldBytes() const { return bytes_; }

private:
    struct Message {
        long long n = 0;
        std::map<long long, std::string> pieces;
        std::size_t bytes = 0;
        unsigned long long order = 0;
    };
    void forgetOldest();

    std::map<std::string, Message> pieces_;
    std::size_t bytes_ = 0;
    unsigned long long counter_ = 0;
};

}  // namespace kestrune
