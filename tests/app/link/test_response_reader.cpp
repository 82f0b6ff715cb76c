// The local endpoint's reader of the server's answers: framing by length, chunks or the close, informational
// answers passed over, whether the connection may be reused, and broken answers refused.
#include "KestruneCore/link/ResponseReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

using State = ResponseReader::State;
using Framing = ResponseReader::Framing;

// The defaults describe a run in which nothing was fed. status stays 0 when the reader ends in the
// head or fails, because readAll asks for the head only outside those two states.
struct Read {
    State state = State::head;
    int status = 0;
    std::string body;
    bool reusable = false;
    Framing framing = Framing::none;
};

/// Feeds the answer in pieces of `piece` bytes (all at once for 0), then the close when `closed`.
Read readAll(const std::string& bytes, std::size_t piece, bool closed = false, bool headRequest = false) {
    ResponseReader reader(headRequest);
    Read read;
    // With a piece of 0 the step is the whole length, so the loop feeds once. With a piece of 7, a
    // 45-byte answer goes in as six pieces of 7 and a last one of 3, since substr stops at the
    // end.
    const std::size_t step = piece == 0 ? std::max<std::size_t>(bytes.size(), 1) : piece;
    // Each feed gets the same body string, so the reader has to append to it and not start it
    // afresh. The loop does not look at the state, so bytes that follow a finished answer still
    // reach the reader.
    for (std::size_t at = 0; at < bytes.size(); at += step) reader.feed(std::string_view(bytes).substr(at, step), read.body);
    if (closed) reader.close();
    read.state = reader.state();
    if (read.state != State::head && read.state != State::failed) read.status = reader.head().status;
    read.reusable = reader.reusable();
    read.framing = reader.framing();
    return read;
}

TEST(ResponseReader, FindsTheEndOfEachKindOfAnswerInAnyPieces) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closed;
        bool headRequest;
        int status;
        std::string body;
        bool reusable;
        Framing framing;
    };
    // Reuse is refused for five reasons here: the close ended the body, the server asked to close,
    // HTTP/1.0 came without keep-alive, bytes followed the answer, or a length stood beside
    // chunked coding. In that last case the chunks decide the body, "x", not the length of 3. The
    // extension case joins chunks of 5 and 9 bytes into the 14 of "hello, world!\n" and drops
    // ";x=1" and the trailer "T: 1".
    const std::vector<Case> cases{
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: x\r\n\r\nhello", false, false, 200, "hello", true,
         Framing::length},
        {"empty length", "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", false, false, 202, "", true,
         Framing::length},
        {"chunks with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n9\r\n, world!\n\r\n0\r\nT: 1\r\n\r\n",
         false, false, 200, "hello, world!\n", true, Framing::chunked},
        {"to the close", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n", true, false, 200,
         "data: 1\n\n", false, Framing::close},
        {"continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false,
         200, "ok", true, Framing::length},
        {"head request", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false, true, 200, "", true, Framing::none},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, false, 204, "", true, Framing::none},
        {"asked to close", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, close\r\nContent-Length: 1\r\n\r\nx", false,
         false, 200, "x", false, Framing::length},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, false, 200, "x", false, Framing::length},
        {"HTTP/1.0 kept", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx", false, false, 200,
         "x", true, Framing::length},
        {"bytes after the answer", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP", false, false, 200, "x", false,
         Framing::length},
        {"chunks and a length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         false, false, 200, "x", false, Framing::chunked},
    };
    for (const Case& c : cases) {
        // Single bytes split every line end, chunk size and header name, and sevens make
        // boundaries fall at uneven places. The result must match the answer given whole, so the
        // reader has to keep its place between feeds.
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            const Read read = readAll(c.bytes, piece, c.closed, c.headRequest);
            EXPECT_EQ(read.state, State::done);
            EXPECT_EQ(read.status, c.status);
            EXPECT_EQ(read.body, c.body);
            EXPECT_EQ(read.reusable, c.reusable);
            EXPECT_EQ(read.framing, c.framing);
        }
    }
    // Not done before its end.
    EXPECT_EQ(readAll("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhell", 0).state, State::body);
    // All five bytes of the chunk have come, yet only a chunk of size zero ends a chunked body, so
    // the reader must go on waiting.
    EXPECT_EQ(readAll("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 0).state, State::body);
    // With neither a length nor chunks, only the close can end the body, and readAll is not told
    // of one here.
    EXPECT_EQ(readAll("HTTP/1.1 200 OK\r\n\r\ndata", 0).state, State::body);
}

TEST(ResponseReader, RefusesBrokenAnswers) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closed;
    };
    // The last three cases are merely incomplete until the close turns them into failures; the
    // others must fail on their bytes alone. A 101 is refused although a 100 is passed over. The
    // 70,000-byte header never reaches a blank line, so its size alone must stop it. In "chunk
    // longer than it says" the size is 1, so "y" stands where the line end belongs.
    const std::vector<Case> cases{
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false},
        {"status no number", "HTTP/1.1 2x0 OK\r\n\r\n", false},
        {"status out of range", "HTTP/1.1 600 OK\r\nContent-Length: 0\r\n\r\n", false},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx", false},
        {"length no number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nx", false},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false},
        {"bare line feed in a header", "HTTP/1.1 200 OK\r\nContent-Type: a\nSet-Cookie: b\r\nContent-Length: 0\r\n\r\n",
         false},
        {"folded header", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 0\r\n\r\n", false},
        {"chunk size no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
        {"chunk longer than it says", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n", false},
        {"protocol switch", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false},
        {"head too long", "HTTP/1.1 200 OK\r\nX: " + std::string(70'000, 'a'), false},
        {"closed before an answer", "HTTP/1.1 200", true},
        {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true},
        {"closed mid-chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseReader reader;
        std::string body;
        // The answer goes in as one piece, and what body holds after a failure is not checked, so
        // nothing is promised about it.
        reader.feed(c.bytes, body);
        if (c.closed) reader.close();
        EXPECT_EQ(reader.state(), State::failed);
        // A failed reader must also give a reason, and its connection may not carry another
        // request.
        EXPECT_FALSE(reader.problem().empty());
        EXPECT_FALSE(reader.reusable());
    }
}

}  // namespace
}  // namespace kestrune
