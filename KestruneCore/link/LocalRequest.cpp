/*
 * Turns the bytes received on a connection into a request and decides whether it may go on.
 * Reading works on views into the buffer and copies what it keeps into the request, so the buffer
 * need not outlive it. Checking is a separate step on the finished request: it returns the first
 * refusal that applies, or nothing when the request passes, and it relies on the lower-case names
 * and trimmed values that reading leaves behind.
 */
#include "KestruneCore/link/LocalRequest.h"

#include <string>

#include "KestruneCore/link/HttpText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace kestrune {

namespace {

const char* const keyText =
    "Wrong or missing key. Copy it from Kestro \u203a Account \u203a Let Claude on this computer control "
    "Kestro.";

using httpText::hasControl;
using httpText::hasToken;
using httpText::lower;
using httpText::trimmed;

bool isToken(std::string_view text) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

/// "127.0.0.1" or "localhost", with no port or the endpoint's, written as clients write it (no leading zeros).
bool loopbackAuthority(std::string_view authority, int port) {
    // For port 8080, "localhost:8080" and "localhost" pass, while "localhost:" and
    // "localhost:08080" do not, as the port is compared as text. An empty authority, which a
    // request without a Host gives, fails on the name.
    std::string_view name = authority;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        name = authority.substr(0, colon);
        if (authority.substr(colon + 1) != std::to_string(port)) return false;
    }
    return name == "127.0.0.1" || name == "localhost";
}

/// Headers that decide where a request goes, who sent it and where it ends: one of each at most.
bool isSingleHeader(const std::string& name) {
    return name == "host" || name == "content-length" || name == "origin" || name == "authorization" ||
           name == "transfer-encoding";
}

}  // namespace

bool LocalRequest::sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Differing bits are gathered over the whole length with no early exit, so the time taken does
    // not tell where the first difference lies.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}

// An absent header and an empty one look the same here; code that must tell them apart searches
// `headers` itself.
std::string LocalRequest::header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

LocalRequest::Head LocalRequest::readHead(std::string_view buffer) {
    Head head;
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // Until the separator could still end a head within the limit, more may come.
        if (buffer.size() >= largestHead + 4) head.status = HeadStatus::drop;
        return head;
    }
    // `end` does not count the separator, so a head of exactly 65,536 bytes is still read.
    if (end > largestHead) {
        head.status = HeadStatus::drop;
        return head;
    }
    // Set in advance, so that each plain return below drops the connection; only the header loop
    // changes it to bad, and only the end to ready.
    head.status = HeadStatus::drop;
    const std::string_view text = buffer.substr(0, end);
    std::vector<std::string_view> lines;
    // The text ends before the separator, so its last line has no CR LF and is added before the
    // loop stops. There is thus at least one line, if only an empty one, and front() below is
    // valid.
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find("\r\n", at);
        lines.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) break;
        at = next + 2;
    }
    std::vector<std::string_view> words;
    const std::string_view first = lines.front();
    for (std::size_t at = 0; at < first.size();) {
        const std::size_t space = first.find(' ', at);
        const std::size_t stop = space == std::string_view::npos ? first.size() : space;
        // Runs of spaces give no empty words: "GET  /mcp HTTP/1.1" still has three.
        if (stop > at) words.push_back(first.substr(at, stop - at));
        at = stop + 1;
    }
    if (words.size() < 2 || !isToken(words[0]) || hasControl(words[1])) return head;

    LocalRequest request;
    request.method = std::string(words[0]);
    request.target = std::string(words[1]);
    if (words.size() > 2) request.version = std::string(words[2]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            head.status = HeadStatus::bad;
            return head;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Lowered before the lookup, so that "Host" and "HOST" count as the same header.
        std::string name = lower(line.substr(0, colon));
        if (request.headers.count(name) != 0 && isSingleHeader(name)) {
            head.status = HeadStatus::bad;
            return head;
        }
        request.headers[std::move(name)] = trimmed(line.substr(colon + 1));
    }
    if (const auto length = request.headers.find("content-length"); length != request.headers.end()) {
        const std::string& value = length->second;
        long long parsed = 0;
        // The whole value must be the number: "12a" stops early, an empty value or "+5" does not
        // parse, and one too large for long long sets the error code. Without the header the
        // length stays 0.
        const auto [stop, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (ec != std::errc() || stop != value.data() + value.size() || parsed < 0 || parsed > largestBody)
            return head;
        request.contentLength = parsed;
    }
    head.status = HeadStatus::ready;
    head.request = std::move(request);
    // Skips the four separator bytes: a head of 100 bytes puts the body at 104, which may be the
    // buffer's end if no body byte has come yet.
    head.bodyStart = end + 4;
    return head;
}

bool LocalRequest::keepAlive() const {
    if (version == "HTTP/1.1") return !hasToken(header("connection"), "close");
    if (version == "HTTP/1.0") return hasToken(header("connection"), "keep-alive");
    // Any other version, or none, closes the connection after the answer.
    return false;
}

std::optional<LocalRequest::Refusal> LocalRequest::check(const std::string& key, int port) const {
    // A web page in the user's browser must not reach the endpoint, even by a name that resolves here.
    // Only a page of the endpoint itself may name its origin; "null" (a sandboxed or local page) and the
    // host without the port are other pages.
    if (const auto origin = headers.find("origin"); origin != headers.end()) {
        const std::string own = ":" + std::to_string(port);
        const std::string& value = origin->second;
        if (value != "http://127.0.0.1" + own && value != "http://localhost" + own)
            return Refusal{403, "Not from a web page"};
    }
    if (!loopbackAuthority(header("host"), port)) return Refusal{403, "This computer only"};
    // Without a "?" find gives npos and the whole target is the path; "/mcp?x=1" gives "/mcp".
    const std::string path = target.substr(0, target.find('?'));
    if (path != "/mcp") return Refusal{404, "Use /mcp"};
    const auto authorization = headers.find("authorization");
    // An empty key refuses every request, whatever it sends. The scheme must be written "Bearer",
    // in that case and with one space.
    if (key.empty() || authorization == headers.end() || !sameBytes(authorization->second, "Bearer " + key))
        return Refusal{401, keyText};
    if (headers.count("transfer-encoding") != 0) return Refusal{411, "Send the body with a Content-Length"};
    for (const char* name :
         {"content-type", "accept", "mcp-session-id", "mcp-protocol-version", "last-event-id"})
        if (hasControl(header(name))) return Refusal{400, "Bad request"};
    return std::nullopt;
}

}  // namespace kestrune
