#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace kestrune {

/// An HTTP/1.1 answer read as its bytes arrive, as the local endpoint reads the tool server's answers:
/// informational answers (1xx) are passed over, then the head is read, then the body by its
/// Content-Length, in chunks, or up to the end of the connection. No Qt: the fuzz build takes it alone.
class ResponseReader {
public:
    static constexpr std::size_t largestHead = 65'536;
    static constexpr std::size_t largestLine = 4'096;  ///< a chunk's size line or a trailer line

    enum class State { head, body, done, failed };
    /// How the body's end is known.
    enum class Framing { none, length, chunked, close };

    struct Head {
        int status = 0;
        std::string reason;
        std::map<std::string, std::string> headers;  ///< names lower-cased, values trimmed; the last one wins
        std::string header(const std::string& lowerName) const;
    };

    /// `headRequest`: the answer to a HEAD request, which has no body whatever its head says.
    explicit ResponseReader(bool headRequest = false) : headRequest_(headRequest) {}

    /// Reads more of the answer, appending the body's bytes (chunk framing taken off) to `body`. Bytes
    /// after the end of the answer are not taken (see `reusable`).
    State feed(std::string_view bytes, std::string& body);
    /// The connection closed: an answer whose body runs to the close is done; any other unfinished one
    /// fails.
    State close();

    State state() const { return state_; }
    Framing framing() const { return framing_; }
    /// The head once the state is past `head`.
    const Head& head() const { return head_; }
    /// The body's length when the head gives it (Framing::length).
    long long contentLength() const { return framing_ == Framing::length ? length_ : -1; }
    /// Whether the connection may carry another request: the answer is done, came whole by its own framing,
    /// did not ask to close, and nothing came after it.
    bool reusable() const;
    /// What went wrong, once failed.
    const std::string& problem() const { return problem_; }

private:
    State fail(std::string why);
    /// Reads the head from `pending_` once it is whole; false when it is not whole yet or failed.
    bool readHead();
    void readBody(std::string_view bytes, std::string& body);
    void readChunks(std::string_view bytes, std::string& body);

    bool headRequest_ = false;
    State state_ = State::head;
    Framing framing_ = Framing::none;
    Head head_;
    bool keepAlive_ = false;
    bool extra_ = false;
    std::string pending_;     ///< bytes of a head or a chunk line not yet whole
    long long length_ = 0;    ///< Content-Length
    long long remaining_ = 0;  ///< of the body or of the current chunk
    enum class ChunkPart { size, data, dataEnd, trailer } chunkPart_ = ChunkPart::size;
    std::string problem_;
};

}  // namespace kestrune
