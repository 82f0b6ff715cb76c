/*
 * Feeds server-sent event text to EventStream and compares the events it reports, the reply it
 * returns or the failure it throws. Small builders make the JSON, stream() frames it as lines, and
 * cases() pairs each body with the expected Outcome. read() takes one body through feed() and
 * finish(), and the first test repeats that for each list of piece sizes from splittings(), since
 * the result must not depend on where the bytes are cut. The second test goes on using a reader
 * that has thrown. The warning is off because expected rows leave out trailing Outcome fields.
 */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "Kestrune/agent/EventStream.h"

#include <random>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using nlohmann::json;

/// A stream of "data: " lines, each ended with a line break, with event-name lines between them.
std::string stream(const std::vector<std::string>& data, const std::string& lineEnd = "\n") {
    std::string text;
    for (const std::string& line : data) {
        // A line that already has its field name, or is empty, goes in as it stands, so a case can
        // supply broken framing of its own. Bare JSON gets the full framing below.
        if (line.rfind("data: ", 0) == 0 || line.empty() || line.rfind("event:", 0) == 0 ||
            line.rfind("data:", 0) == 0) {
            text += line + lineEnd;
        } else {
            // The event name is x whatever the JSON holds, so the cases pass only if the reader
            // goes by the "type" inside the data.
            text += "event: x" + lineEnd + "data: " + line + lineEnd + lineEnd;
        }
    }
    return text;
}

const std::string start = R"({"type":"message_start","message":{"id":"m1","content":[]}})";
const std::string stop = R"({"type":"message_stop"})";
const std::string ping = R"({"type":"ping"})";

// The block is pasted in as raw JSON, so callers pass a complete object, not a plain string.
std::string startBlock(int index, const std::string& block) {
    return R"({"type":"content_block_start","index":)" + std::to_string(index) + R"(,"content_block":)" +
           block + "}";
}
std::string delta(int index, const std::string& change) {
    return R"({"type":"content_block_delta","index":)" + std::to_string(index) + R"(,"delta":)" + change +
           "}";
}
// dump() quotes and escapes the text but leaves characters beyond ASCII as UTF-8 bytes, which is
// what lets a cut fall inside a character.
std::string text(int index, const std::string& t) {
    return delta(index, R"({"type":"text_delta","text":)" + json(t).dump() + "}");
}
// The piece is a fragment of JSON carried as a JSON string: {"cl is sent as "{\"cl". It need not
// parse by itself, only the joined pieces do.
std::string inputPiece(int index, const std::string& piece) {
    return delta(index, R"({"type":"input_json_delta","partial_json":)" + json(piece).dump() + "}");
}
std::string stopBlock(int index) {
    return R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}";
}
// The reason is put between the quotes unescaped, so it must be a plain word such as tool_use.
std::string stopReason(const std::string& reason) {
    return R"({"type":"message_delta","delta":{"stop_reason":")" + reason + R"("}})";
}

// The cases fill this by position, so the order of the fields matters. After a failure, blocks
// stays null and stopReason empty, while events keeps what was reported before it.
struct Outcome {
    std::vector<std::string> events;  // "text:<t>", "started:<id>:<name>:<input>", "finished:<id>:<error>"
    json blocks;
    std::string stopReason;
    std::string failure;  // empty: none
    bool truncated = false;
};

/// Reads the body handed over in pieces cut at the given sizes (cycled); 0 means all at once.
Outcome read(const std::string& body, std::vector<std::size_t> cuts) {
    Outcome outcome;
    // The callback writes straight into the outcome, so events reported before a throw are not
    // lost with the reply.
    EventStream reader([&outcome](const EventStream::Event& event) {
        switch (event.kind) {
            case EventStream::Event::Kind::text:
                outcome.events.push_back("text:" + event.text);
                break;
            case EventStream::Event::Kind::toolStarted:
                outcome.events.push_back("started:" + event.id + ":" + event.name + ":" + event.input.dump());
                break;
            case EventStream::Event::Kind::toolFinished:
                outcome.events.push_back("finished:" + event.id + ":" + (event.error ? "1" : "0"));
                break;
        }
    });
    // Both calls are inside the try because either may throw: an error event fails in feed(),
    // while a missing message_stop can only be known once finish() says that no more bytes will
    // come.
    try {
        // It is the empty list that hands over the whole body in one call; a 0 inside a list is
        // raised to 1 below.
        if (cuts.empty()) {
            reader.feed(body);
        } else {
            std::size_t at = 0;
            for (std::size_t i = 0; at < body.size(); ++i) {
                // At least one byte is taken each time, or the loop would never end. With sizes 3,
                // 7, 1, 13 a body of 20 bytes is fed as 3, 7, 1 and 9, since substr stops at the
                // end of the body.
                const std::size_t size = std::max<std::size_t>(1, cuts[i % cuts.size()]);
                reader.feed(std::string_view(body).substr(at, size));
                at += size;
            }
        }
        EventStream::Reply reply = reader.finish();
        outcome.blocks = reply.blocks;
        outcome.stopReason = reply.stopReason;
    } catch (const EventStream::Failure& failure) {
        outcome.failure = failure.what();
        outcome.truncated = failure.truncated();
    }
    return outcome;
}

/// The splittings every case is read with: whole, byte by byte, and pieces of changing sizes.
std::vector<std::vector<std::size_t>> splittings() {
    // Size 1 separates the bytes of each character and each "\r\n" pair, the hardest case for a
    // reader that has to keep unfinished lines.
    std::vector<std::vector<std::size_t>> all{{}, {1}, {2}, {3, 7, 1, 13}};
    // The fixed seed gives the same sizes on each run, so a failing split can be repeated. The
    // sizes run from 1 to 40, short enough to cut most JSON lines here more than once.
    std::mt19937 random(7);
    for (int i = 0; i < 4; ++i) {
        std::vector<std::size_t> cuts;
        for (int j = 0; j < 16; ++j) cuts.push_back(1 + random() % 40);
        all.push_back(cuts);
    }
    return all;
}

struct Case {
    const char* name;
    std::string body;
    Outcome expected;
};

// An expected row lists events, blocks, stop reason, failure and truncated, in that order. Rows
// that fail give json() and "" for the reply, which the test does not compare. Text already
// present in a content_block_start belongs to the block but is not reported: "a" followed by the
// delta "b" gives the one event "b" and the block "ab".
std::vector<Case> cases() {
    const std::string heart =
        "caf\xC3\xA9 \xE2\x9D\xA4 \xF0\x9F\x8E\xAC";  // two-, three- and four-byte characters
    // Input pieces are joined before parsing: {"cl, ip":"A","times":[1.5 and ]} become one object
    // with clip and times. If the joined text does not parse, the input is {}, and even the
    // {"keep":1} from the block's start is gone. In the case with the service's own key order,
    // four deltas for block 2 count, the last despite a space after its JSON. Three are dropped:
    // index 7 was never opened, 02 is not a JSON number, and a lone C3 byte is not UTF-8.
    return {
        {"text in two deltas",
         stream({start, startBlock(0, R"({"type":"text","text":""})"), text(0, "Hel"), text(0, "lo"),
                 stopBlock(0), stopReason("end_turn"), stop}),
         {{"text:Hel", "text:lo"}, json::parse(R"([{"type":"text","text":"Hello"}])"), "end_turn"}},
        {"characters of several bytes split across reads",
         stream({start, startBlock(0, R"({"type":"text","text":""})"), text(0, heart), stopBlock(0), stop}),
         {{"text:" + heart}, json::array({{{"type", "text"}, {"text", heart}}}), "end_turn"}},
        {"pings anywhere, carriage returns and unknown events passed over",
         stream({ping, start, ping, startBlock(0, R"({"type":"text","text":"a"})"), ping, text(0, "b"),
                 R"({"type":"brand_new_event","index":0})", delta(0, R"({"type":"citations_delta","x":1})"),
                 stopBlock(0), ping, stop},
                "\r\n"),
         {{"text:b"}, json::parse(R"([{"type":"text","text":"ab"}])"), "end_turn"}},
        {"no message_delta gives end_turn",
         stream({start, startBlock(0, R"({"type":"text","text":"x"})"), stopBlock(0), stop}),
         {{}, json::parse(R"([{"type":"text","text":"x"}])"), "end_turn"}},
        {"tool input assembled from its pieces, parsed at the block's stop",
         stream({start, startBlock(1, R"({"type":"tool_use","id":"t1","name":"get_frames","input":{}})"),
                 inputPiece(1, R"({"cl)"), inputPiece(1, R"(ip":"A","times":[1.5)"), inputPiece(1, "]}"),
                 stopBlock(1), stopReason("tool_use"), stop}),
         {{},
          json::parse(
              R"([{"type":"tool_use","id":"t1","name":"get_frames","input":{"clip":"A","times":[1.5]}}])"),
          "tool_use"}},
        {"empty tool input is an empty object",
         stream({start, startBlock(0, R"({"type":"tool_use","id":"t1","name":"export"})"), stopBlock(0),
                 stopReason("tool_use"), stop}),
         {{}, json::parse(R"([{"type":"tool_use","id":"t1","name":"export","input":{}}])"), "tool_use"}},
        {"tool input that does not parse is an empty object",
         stream({start, startBlock(0, R"({"type":"tool_use","id":"t1","name":"x","input":{"keep":1}})"),
                 inputPiece(0, R"({"clip": )"), stopBlock(0), stop}),
         {{}, json::parse(R"([{"type":"tool_use","id":"t1","name":"x","input":{}}])"), "end_turn"}},
        {"deltas for a block never opened are refused",
         stream({start, text(3, "ghost"), inputPiece(4, "{}"), startBlock(0, R"({"type":"text","text":""})"),
                 text(0, "real"), stopBlock(0), stop}),
         {{"text:real"}, json::parse(R"([{"type":"text","text":"real"}])"), "end_turn"}},
        {"blocks returned in index order; thinking appended, signature replaced",
         stream({start, startBlock(1, R"({"type":"text","text":""})"),
                 startBlock(0, R"({"type":"thinking","thinking":""})"),
                 delta(0, R"({"type":"thinking_delta","thinking":"hm"})"),
                 delta(0, R"({"type":"thinking_delta","thinking":"m"})"),
                 delta(0, R"({"type":"signature_delta","signature":"s1"})"),
                 delta(0, R"({"type":"signature_delta","signature":"s2"})"), text(1, "ok"), stopBlock(0),
                 stopBlock(1), stop}),
         {{"text:ok"},
          json::parse(
              R"([{"type":"thinking","thinking":"hmm","signature":"s2"},{"type":"text","text":"ok"}])"),
          "end_turn"}},
        {"server-run tools report their start and result",
         stream(
             {start,
              startBlock(0, R"({"type":"mcp_tool_use","id":"s1","name":"set_edit","input":{"why":"cut"}})"),
              stopBlock(0), startBlock(1, R"({"type":"mcp_tool_result","tool_use_id":"s1","is_error":true})"),
              stopBlock(1), stop}),
         {{R"(started:s1:set_edit:{"why":"cut"})", "finished:s1:1"},
          json::parse(R"([{"type":"mcp_tool_use","id":"s1","name":"set_edit","input":{"why":"cut"}},
                         {"type":"mcp_tool_result","tool_use_id":"s1","is_error":true}])"),
          "end_turn"}},
        {"malformed lines skipped: no space after the colon, not JSON, not an object, no type",
         stream({"data:" + stop, "data: {not json", "data: [1,2]", "data: {}", R"(data: {"type":7})",
                 "data: " + start, "data: " + stop}),
         {{}, json::array(), "end_turn"}},
        {"an error event after the answer began",
         stream({start, startBlock(0, R"({"type":"text","text":""})"), text(0, "par"),
                 R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", stop}),
         {{"text:par"}, json(), "", "Overloaded"}},
        {"a server without a model service is said in the program's words, not the operator's",
         stream({start, R"({"type":"error","error":{"type":"not_configured_error","message":"No model is configured on this kestrune-server. Start it with KESTRUNE_MODEL_URL"}})"}),
         {{}, json(), "", EventStream::noModelMessage}},
        {"an error event without a message",
         stream({start, R"({"type":"error","error":"boom"})"}),
         {{}, json(), "", "stream error"}},
        {"a stream that ends without message_stop is a truncated reply",
         stream({start, startBlock(0, R"({"type":"text","text":""})"), text(0, "half")}),
         {{"text:half"}, json(), "", EventStream::truncatedMessage, true}},
        {"text deltas in the service's own key order, with escapes and characters of several bytes",
         stream(
             {start, startBlock(2, R"({"type":"text","text":""})"),
              R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"a\"b\\c\/\n\t"}})",
              R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":")" + heart +
                  R"("}})",
              R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"\u00e9"}})",
              R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"ghost"}})",
              R"({"type":"content_block_delta","index":02,"delta":{"type":"text_delta","text":"bad number"}})",
              "{\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"text_delta\",\"text\":"
              "\"\xC3\"}}",
              R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"x"}} )",
              stopBlock(2), stop}),
         {{"text:a\"b\\c/\n\t", "text:" + heart, "text:\xC3\xA9", "text:x"},
          json::array({{{"type", "text"}, {"text", "a\"b\\c/\n\t" + heart + "\xC3\xA9x"}}}),
          "end_turn"}},
        {"a last line without its line break still counts",
         stream({start}) + "data: " + stop,
         {{}, json::array(), "end_turn"}},
    };
}

TEST(EventStream, ReadsEveryCaseWhateverTheSplitting) {
    for (const Case& c : cases()) {
        for (const std::vector<std::size_t>& cuts : splittings()) {
            // The trace gives only the first size of the list, and 0 stands for the whole body at
            // once.
            SCOPED_TRACE(std::string(c.name) + " / pieces " + std::to_string(cuts.empty() ? 0 : cuts[0]));
            const Outcome got = read(c.body, cuts);
            // Number and order count as well: a delta cut across several reads must still give one
            // event, and "Hel" and "lo" must stay two. Events are compared for failing cases too,
            // as text shown before an error stays reported.
            EXPECT_EQ(got.events, c.expected.events);
            EXPECT_EQ(got.failure, c.expected.failure);
            EXPECT_EQ(got.truncated, c.expected.truncated);
            // A failed read returns no reply, so there are no blocks or stop reason to compare.
            if (c.expected.failure.empty()) {
                EXPECT_EQ(got.blocks, c.expected.blocks);
                EXPECT_EQ(got.stopReason, c.expected.stopReason);
            }
        }
    }
}

TEST(EventStream, NothingAfterAFailureIsRead) {
    std::vector<std::string> events;
    EventStream reader([&events](const EventStream::Event& event) { events.push_back(event.text); });
    // Block 0 is opened first, so that the late delta below would be reported if the reader were
    // still reading.
    reader.feed(stream({start, startBlock(0, R"({"type":"text","text":""})")}));
    EXPECT_THROW(reader.feed(stream({R"({"type":"error","error":{"message":"x"}})"})), EventStream::Failure);
    // Feeding after the failure must neither throw nor report. An exception here would fail the
    // test, as nothing catches it.
    reader.feed(stream({text(0, "late"), stop}));
    EXPECT_TRUE(events.empty());
    // The failure lasts: finish() throws although a message_stop was fed after the error, so a
    // caller cannot take the partial answer for a complete one.
    EXPECT_THROW(reader.finish(), EventStream::Failure);
}

}  // namespace
}  // namespace kestrune
