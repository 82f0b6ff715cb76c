/*
 * Turns the bytes of an HTTP/1 answer into a head and a body, however the feeds split them. `feed`
 * collects bytes in `pending_` until `readHead` can parse a whole head and choose the framing;
 * `readBody` and `readChunks` then append to the caller's string until that framing ends. `close`
 * settles an answer that the connection's end cut off or completed. Done and failed are final
 * states, so each answer needs its own reader.
 */
#include "KestruneCore/link/ResponseReader.h"

#include "KestruneCore/link/HttpText.h"

#include <algorithm>
#include <charconv>

namespace kestrune {

namespace {

// 2^40 bytes; a larger chunk size is refused even though it would fit in a long long.
constexpr long long largestChunk = 1LL << 40;

using httpText::hasControl;
using httpText::hasToken;
using httpText::lower;
using httpText::trimmed;

}  // namespace

std::string ResponseReader::Head::header(const std::string& lowerName) const {
    // An absent header and one with an empty value look the same to the caller.
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

// The first reason stays, as nothing is parsed after a failure. Body bytes already appended to the
// caller's string are not taken back.
ResponseReader::State ResponseReader::fail(std::string why) {
    state_ = State::failed;
    problem_ = std::move(why);
    pending_.clear();
    return state_;
}

bool ResponseReader::reusable() const {
    return state_ == State::done && keepAlive_ && !extra_ && framing_ != Framing::close;
}

ResponseReader::State ResponseReader::feed(std::string_view bytes, std::string& body) {
    switch (state_) {
        case State::failed:
            return state_;
        case State::done:
            if (!bytes.empty()) extra_ = true;
            return state_;
        case State::body:
            readBody(bytes, body);
            return state_;
        case State::head:
            break;
    }
    pending_.append(bytes);
    // After an informational answer `readHead` returns true with the state still at head, so a 100
    // and a 200 that come in one feed are both read in this call.
    while (state_ == State::head) {
        if (!readHead()) return state_;
    }
    if (state_ == State::body) {
        // The bytes after the head are moved out first, because `readChunks` keeps its own
        // unfinished lines in `pending_`. A moved-from string has no certain content, hence the
        // clear.
        const std::string rest = std::move(pending_);
        pending_.clear();
        readBody(rest, body);
    } else if (state_ == State::done && !pending_.empty()) {
        extra_ = true;
        pending_.clear();
    }
    return state_;
}

bool ResponseReader::readHead() {
    const std::size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) {
        // The 3 spare bytes allow for a CR LF CR after a head of exactly `largestHead`: at 65,539
        // bytes the last LF may still come, at 65,540 the head is surely too long.
        if (pending_.size() > largestHead + 3) fail("the answer's head is too long");
        return false;
    }
    if (end > largestHead) {
        fail("the answer's head is too long");
        return false;
    }
    // A copy, so that the views taken below stay valid after `pending_` is cut. What remains there
    // is the body's start or the next head.
    const std::string text = pending_.substr(0, end);
    pending_.erase(0, end + 4);

    Head head;
    bool lengthSeen = false;
    std::string length;
    const std::size_t firstEnd = std::min(text.find("\r\n"), text.size());
    const std::string_view statusLine = std::string_view(text).substr(0, firstEnd);
    // "HTTP/1.x 200 Reason"
    if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' ')) {
        fail("the answer is not HTTP/1");
        return false;
    }
    const std::string_view code = statusLine.substr(9, 3);
    // The first digit must be 1 to 5, so 099 and 600 both fail.
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) || code[0] == '0' ||
        code[0] > '5') {
        fail("the answer's status is not a number");
        return false;
    }
    head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    head.reason = statusLine.size() > 13 ? std::string(statusLine.substr(13)) : std::string();
    if (hasControl(head.reason)) head.reason.clear();
    const bool oneOne = statusLine[7] == '1';

    for (std::size_t at = firstEnd; at < text.size();) {
        // `at` stands on the CR LF that ended the line before; the last line has none and runs to
        // the end of the text.
        at += 2;
        const std::size_t next = std::min(text.find("\r\n", at), text.size());
        const std::string_view line = std::string_view(text).substr(at, next - at);
        at = next;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') {
            fail("the answer has a broken header line");
            return false;
        }
        const std::string name = lower(trimmed(line.substr(0, colon)));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (hasControl(name) || hasControl(value)) {
            fail("the answer has a header with control characters");
            return false;
        }
        if (name == "content-length") {
            // Compared as text: 5 given twice passes, 5 and 05 fail.
            if (lengthSeen && value != length) {
                fail("the answer gives two lengths");
                return false;
            }
            lengthSeen = true;
            length = std::string(value);
        }
        head.headers[name] = std::string(value);
    }

    if (head.status < 200) {
        // 100 Continue and other informational answers come before the real one; a protocol switch is
        // never asked for.
        if (head.status == 101) {
            fail("the server switched protocols");
            return false;
        }
        return true;  // read the next head
    }
    // Informational answers never get this far, so `head_` holds the final answer's headers alone.
    head_ = std::move(head);
    const std::string connection = head_.header("connection");
    // Set before the framing is chosen, as the branches below may still turn it off.
    keepAlive_ = oneOne ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");

    // Checked before the length headers, which may describe a body that is not sent.
    if (headRequest_ || head_.status == 204 || head_.status == 304) {
        framing_ = Framing::none;
        state_ = State::done;
        return true;
    }
    if (const std::string coding = head_.header("transfer-encoding"); !coding.empty()) {
        // The last coding decides how the body ends: "gzip, chunked" is read in chunks, with the
        // gzip left on the bytes, while "chunked, gzip" runs to the close.
        const std::size_t comma = coding.rfind(',');
        const std::string last = lower(trimmed(std::string_view(coding).substr(comma == std::string::npos ? 0 : comma + 1)));
        if (last == "chunked") {
            framing_ = Framing::chunked;
            chunkPart_ = ChunkPart::size;
            // A length beside chunks is ignored, and the connection is not trusted with another request.
            if (lengthSeen) keepAlive_ = false;
        } else {
            framing_ = Framing::close;
            keepAlive_ = false;
        }
        state_ = State::body;
        return true;
    }
    if (lengthSeen) {
        long long parsed = -1;
        const auto [stop, ec] = std::from_chars(length.data(), length.data() + length.size(), parsed);
        // The whole value must be digits: 12x stops too early, a value too large sets `ec`, and -0
        // would parse as 0, so the sign is checked by itself.
        if (ec != std::errc() || stop != length.data() + length.size() || parsed < 0 || length.empty() ||
            length.front() == '+' || length.front() == '-') {
            fail("the answer's length is not a number");
            return false;
        }
        framing_ = Framing::length;
        // `length_` keeps the total for `contentLength`; `remaining_` counts down.
        length_ = remaining_ = parsed;
        state_ = parsed == 0 ? State::done : State::body;
        return true;
    }
    framing_ = Framing::close;
    keepAlive_ = false;
    state_ = State::body;
    return true;
}

void ResponseReader::readBody(std::string_view bytes, std::string& body) {
    switch (framing_) {
        case Framing::length: {
            // With 10 bytes left and 15 come, 10 are appended and the other 5 only set `extra_`.
            const auto n = static_cast<std::size_t>(std::min<long long>(remaining_, static_cast<long long>(bytes.size())));
            body.append(bytes.substr(0, n));
            remaining_ -= static_cast<long long>(n);
            if (remaining_ == 0) {
                state_ = State::done;
                if (n < bytes.size()) extra_ = true;
            }
            return;
        }
        case Framing::close:
            body.append(bytes);
            return;
        case Framing::chunked:
            readChunks(bytes, body);
            return;
        case Framing::none:
            if (!bytes.empty()) extra_ = true;
            return;
    }
}

void ResponseReader::readChunks(std::string_view bytes, std::string& body) {
    std::size_t at = 0;
    // "5", "hello", an empty line, "0" and an empty line take `chunkPart_` from size through data,
    // dataEnd, size and trailer to done. The part is kept between calls, so a feed may end
    // anywhere.
    while (at < bytes.size() && state_ == State::body) {
        if (chunkPart_ == ChunkPart::data) {
            const auto n = static_cast<std::size_t>(
                std::min<long long>(remaining_, static_cast<long long>(bytes.size() - at)));
            body.append(bytes.substr(at, n));
            at += n;
            remaining_ -= static_cast<long long>(n);
            if (remaining_ == 0) chunkPart_ = ChunkPart::dataEnd;
            continue;
        }
        const std::size_t lineEnd = bytes.find('\n', at);
        if (lineEnd == std::string_view::npos) {
            pending_.append(bytes.substr(at));
            if (pending_.size() > largestLine + 1) fail("a chunk line is too long");  // its CR may still come
            return;
        }
        // Joins the line to what earlier feeds left of it. The length is checked again below,
        // since a line completed in this feed skips the check above.
        pending_.append(bytes.substr(at, lineEnd - at));
        at = lineEnd + 1;
        std::string line = std::move(pending_);
        pending_.clear();
        // Done on the joined line, as the CR may have come in an earlier feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > largestLine) {
            fail("a chunk line is too long");
            return;
        }
        switch (chunkPart_) {
            case ChunkPart::dataEnd:
                if (!line.empty()) {
                    fail("a chunk is longer than it says");
                    return;
                }
                chunkPart_ = ChunkPart::size;
                break;
            case ChunkPart::trailer:
                // Trailer fields are passed over; an empty line ends the answer.
                if (line.empty()) {
                    state_ = State::done;
                    if (at < bytes.size()) extra_ = true;
                }
                break;
            case ChunkPart::size: {
                // An extension after the semicolon is ignored: "1A;x=1" gives 26.
                const std::string_view digits = trimmed(std::string_view(line).substr(0, line.find(';')));
                long long size = 0;
                const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
                if (digits.empty() || ec != std::errc() || stop != digits.data() + digits.size() || size < 0 ||
                    size > largestChunk || digits.front() == '-' || digits.front() == '+') {
                    fail("a chunk's size is not a number");
                    return;
                }
                if (size == 0) {
                    // The zero chunk has no data and so no line end of its own; dataEnd is
                    // skipped.
                    chunkPart_ = ChunkPart::trailer;
                } else {
                    remaining_ = size;
                    chunkPart_ = ChunkPart::data;
                }
                break;
            }
            case ChunkPart::data:
                break;
        }
    }
}

ResponseReader::State ResponseReader::close() {
    // Only this framing takes the close as the body's end; with a length or chunks still owed, the
    // answer was cut short.
    if (state_ == State::body && framing_ == Framing::close) {
        state_ = State::done;
        return state_;
    }
    if (state_ == State::head || state_ == State::body)
        return fail(state_ == State::head ? "the server closed the connection without an answer"
                                          : "the server closed the connection in the middle of the answer");
    return state_;
}

}  // namespace kestrune
