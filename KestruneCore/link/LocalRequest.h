#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

/// One HTTP/1.1 request to the local endpoint, read and checked before anything is relayed. No Qt: the
/// fuzz build takes it alone.
struct LocalRequest {
    static constexpr std::size_t largestHead = 65'536;
    static constexpr long long largestBody = 50'000'000;

    std::string method;
    std::string target;                          ///< as sent, query included
    std::string version;                         ///< "HTTP/1.1" as sent; empty when the line has none
    std::map<std::string, std::string> headers;  ///< names lower-cased, values trimmed; the last one wins
    long long contentLength = 0;

    /// A refusal: the status and the text answered.
    struct Refusal {
        int status = 0;
        std::string text;
        bool operator==(const Refusal&) const = default;
    };

    /// What reading a head gives: a request, a malformed head to answer with 400, or a connection to close
    /// without an answer.
    enum class HeadStatus { needMore, ready, bad, drop };
    struct Head;
    /// Reads the head from the bytes received so far: needMore until CR LF CR LF has come, drop for a head
    /// over `largestHead`, a request line of fewer than two words, a method that is not an HTTP token, or a
    /// Content-Length that is negative, not a number or over `largestBody`; bad for a folded header line
    /// (one that starts with a space or a tab) and for a second Host, Content-Length, Origin, Authorization
    /// or Transfer-Encoding, which two parts of a chain could each read their own way.
    static Head readHead(std::string_view buffer);

    std::string header(const std::string& lowerName) const;
    /// Whether the client keeps the connection for another request: HTTP/1.1 unless it says
    /// "Connection: close", HTTP/1.0 only when it says "Connection: keep-alive".
    bool keepAlive() const;
    /// The checks a request passes before its body is read, in order: no Origin but exactly the endpoint's own
    /// ("http://127.0.0.1:" or "http://localhost:" and the port); a Host of
    /// 127.0.0.1 or localhost with the endpoint's port (or none); the path /mcp (any query); the bearer key,
    /// compared in constant time; header values that would be forwarded hold no control characters; no
    /// Transfer-Encoding (a body comes with its Content-Length, so that the next request on the connection
    /// starts where the endpoint thinks it does).
    std::optional<Refusal> check(const std::string& key, int port) const;

    /// Constant-time equality of two byte strings (different lengths are unequal at once).
    static bool sameBytes(std::string_view a, std::string_view b);
};

struct LocalRequest::Head {
    HeadStatus status = HeadStatus::needMore;
    std::optional<LocalRequest> request;
    std::size_t bodyStart = 0;  ///< offset of the first body byte in the buffer
};

}  // namespace kestrune
