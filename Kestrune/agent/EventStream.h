#pragma once

// The reader of the relay's streamed reply (server-sent events of the model service's messages stream).
// Plain C++ without Qt, so that it can be fuzzed on its own.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrune {

/// Reads the byte stream of one reply as it arrives, in pieces of any size (a line, an event or a UTF-8
/// character may be split across pieces), and rebuilds the reply's content blocks. Reply text and the
/// activity of the relay's own tools are reported as they come.
///
/// Only lines beginning with "data: " count; each holds one JSON object whose `type` decides. Blank lines,
/// event-name lines, `ping`, unknown event types and unknown delta types are passed over. A delta for a
/// block index that no `content_block_start` opened is refused (passed over without effect or event), so
/// that the shown text and the stored reply never differ. A tool call's input is gathered from its
/// `input_json_delta` pieces and parsed when its block stops; no pieces keep the input it started with,
/// and pieces that do not parse give an empty object.
class EventStream {
public:
    struct Event {
        enum class Kind { text, toolStarted, toolFinished };
        Kind kind = Kind::text;
        std::string text;      ///< text
        std::string id;        ///< toolStarted, toolFinished
        std::string name;      ///< toolStarted
        nlohmann::json input;  ///< toolStarted: an object
        bool error = false;    ///< toolFinished
    };
    using Sink = std::function<void(const Event&)>;

    /// What a reply came to.
    struct Reply {
        nlohmann::json blocks = nlohmann::json::array();  ///< in ascending order of index
        std::string stopReason;                           ///< the last `message_delta`'s, else "end_turn"
    };

    /// The stream said it failed (an `error` event), or it broke off. `truncated` for a body that ended
    /// before `message_stop`.
    class Failure : public std::runtime_error {
    public:
        Failure(const std::string& message, bool truncated = false)
            : std::runtime_error(message), truncated_(truncated) {}
        bool truncated() const { return truncated_; }

    private:
        bool truncated_;
    };

    /// The longest line taken (a line of a picture result may be large); a longer one fails the stream.
    static constexpr std::size_t largestLine = 64 * 1024 * 1024;
    static inline const std::string truncatedMessage = "The reply broke off before it was complete.";
    /// The failure of a server that has no model service to relay to (its `not_configured_error`).
    static inline const std::string noModelMessage =
        "The AI isn't available on this server. You can still make this video through the projects folder "
        "or with Claude on this computer, and edit it by hand.";

    explicit EventStream(Sink sink = {});

    /// Takes the next piece of the body. Throws Failure on an `error` event or a line past `largestLine`;
    /// the blocks read so far are dropped then, and later pieces are ignored.
    void feed(std::string_view bytes);
    /// The body has ended: a last line without its line break is read, then the reply is returned. Throws
    /// Failure (truncated) when `message_stop` never came.
    Reply finish();

    /// Reads a text delta written exactly as the model service writes it ({"type":"content_block_delta",
    /// "index":N,"delta":{"type":"text_delta","text":"..."}}) without building a JSON value; false for
    /// anything else, which is then read in full. Both readings agree wherever this one answers.
    static bool quickTextDelta(std::string_view json, long long& index, std::string& text);

    /// Whether `message_stop` came.
    bool stopped() const { return stopped_; }
    /// Deltas passed over because their block was never opened.
    int refusedDeltas() const { return refusedDeltas_; }

private:
    void line(std::string_view line);
    void handle(const nlohmann::json& object);
    void delta(long long index, const nlohmann::json& delta);
    void textDelta(long long index, const std::string& text);
    void stopBlock(long long index);
    void fail(const std::string& message);

    Sink sink_;
    std::string pending_;  ///< bytes of a line not yet ended
    std::map<long long, nlohmann::json> blocks_;
    std::map<long long, std::string> partialInput_;
    std::string stopReason_ = "end_turn";
    bool stopped_ = false;
    bool failed_ = false;
    int refusedDeltas_ = 0;
    std::string scratch_;
    std::string* openText_ = nullptr;  ///< the text of block `openTextIndex_`, while no block starts
    long long openTextIndex_ = -1;
    Event textEvent_;
};

}  // namespace kestrune
