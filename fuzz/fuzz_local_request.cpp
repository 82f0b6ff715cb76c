// The local endpoint's request heads from arbitrary bytes: reading never crashes or hangs; the head read
// from the bytes a piece at a time gives what the whole gives (a head is never judged before it is whole);
// a head that is read has a bounded body length and no folded line; and a request that passes the checks
// is to /mcp on this computer with the key and at most the endpoint's own origin, so nothing else is ever
// relayed. The same bytes as the server's answer, whole and in two pieces: the
// reader never crashes, never gives more body than it was given, and both ways agree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KestruneCore/link/LocalRequest.h"
#include "KestruneCore/link/ResponseReader.h"

namespace {

void readAnswer(std::string_view bytes) {
    kestrune::ResponseReader whole;
    std::string wholeBody;
    whole.feed(bytes, wholeBody);
    whole.close();
    kestrune::ResponseReader split;
    std::string splitBody;
    const std::size_t half = bytes.size() / 2;
    split.feed(bytes.substr(0, half), splitBody);
    split.feed(bytes.substr(half), splitBody);
    split.close();
    if (wholeBody.size() > bytes.size() || whole.state() != split.state()) std::abort();
    if (whole.state() == kestrune::ResponseReader::State::done && wholeBody != splitBody) std::abort();
}

/// The head as the endpoint reads it, the bytes arriving in pieces: the first answer that is not needMore.
kestrune::LocalRequest::Head readInPieces(std::string_view bytes, std::size_t piece) {
    using kestrune::LocalRequest;
    for (std::size_t have = piece;; have += piece) {
        const std::size_t n = have < bytes.size() ? have : bytes.size();
        LocalRequest::Head head = LocalRequest::readHead(bytes.substr(0, n));
        if (head.status != LocalRequest::HeadStatus::needMore || n == bytes.size()) return head;
    }
}

bool sameHead(const kestrune::LocalRequest::Head& a, const kestrune::LocalRequest::Head& b) {
    if (a.status != b.status || a.bodyStart != b.bodyStart || a.request.has_value() != b.request.has_value())
        return false;
    if (!a.request) return true;
    return a.request->method == b.request->method && a.request->target == b.request->target &&
           a.request->headers == b.request->headers && a.request->contentLength == b.request->contentLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kestrune::LocalRequest;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readAnswer(bytes);
    const LocalRequest::Head head = LocalRequest::readHead(bytes);
    // Read a piece at a time, as it comes off a connection, the same head comes out (a byte at a time
    // only for small inputs, to keep each run short).
    if (!sameHead(head, readInPieces(bytes, size <= 512 ? 1 : 97))) std::abort();
    if (head.status != LocalRequest::HeadStatus::ready) return 0;
    const LocalRequest& request = *head.request;
    if (head.bodyStart > size || request.contentLength < 0 || request.contentLength > LocalRequest::largestBody)
        std::abort();
    // No line of a head that is read continues the one before it.
    const std::string_view text = bytes.substr(0, head.bodyStart);
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2))
        if (at + 2 < text.size() && (text[at + 2] == ' ' || text[at + 2] == '\t')) std::abort();
    const std::string key = "kvml_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
    if (request.check(key, 47321)) return 0;
    const std::string host = request.header("host");
    if (host != "127.0.0.1" && host != "localhost" && host != "127.0.0.1:47321" && host != "localhost:47321")
        std::abort();
    if (request.target.substr(0, request.target.find('?')) != "/mcp") std::abort();
    if (request.header("authorization") != "Bearer " + key) std::abort();
    const std::string origin = request.header("origin");
    if (request.headers.count("origin") != 0 && origin != "http://127.0.0.1:47321" &&
        origin != "http://localhost:47321")
        std::abort();
    return 0;
}
