/*
 * Turns the bytes of a streamed reply into content blocks and live events. feed cuts the bytes
 * into lines and keeps an unfinished one in pending_; line passes a data line through
 * quickTextDelta first and through a full JSON parse only when that declines; handle then acts on
 * the event's type. Blocks grow in blocks_, tool input gathers in partialInput_ until its block
 * stops, and the sink hears of text and tools on the way. finish comes after the last feed and
 * moves the blocks out. A failure empties this state before it throws.
 */
#include "Kestrune/agent/EventStream.h"

#include <utility>

namespace kestrune {

namespace {

// The space belongs to the prefix: a line that starts with "data:{" is passed over.
constexpr std::string_view dataPrefix = "data: ";

// The pointer looks into `object` itself, so it holds only while that value lives and the member
// is not removed.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A missing member and one of another kind both come back as an empty string. Callers that must
// tell these apart, such as those reading an id, use member instead.
std::string stringMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

/// Appends to a string member of a block; a member of another kind counts as empty.
void append(nlohmann::json& block, const char* key, const std::string& text) {
    // The [] creates the member as null when it is absent, and the next line then makes it a
    // string.
    nlohmann::json& value = block[key];
    if (!value.is_string()) value = std::string();
    value.get_ref<std::string&>() += text;
}

/// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool validUTF8(std::string_view text) {
    // Read as unsigned, since a plain char may be signed and bytes from 0x80 up would then compare
    // as negative numbers.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        unsigned lowest = 0;
        // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a
        // character, so as first bytes all of these end in the final else.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            // After 0xE0 a second byte below 0xA0 would spell a character that fits in two bytes:
            // E0 80 80 is an overlong zero. The 0x90 after 0xF0 does the same for three bytes.
            lowest = c == 0xE0 ? 0xA0 : 0x80;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            lowest = c == 0xF0 ? 0x90 : 0x80;
        } else {
            return false;
        }
        // The character is cut off at the end. E2 82 has two bytes left and needs two more after
        // the first, so 2 <= 2 refuses it before p[2] is read.
        if (end - p <= extra) return false;
        const unsigned char second = p[1];
        if (extra >= 2) {
            // 0x9F after 0xED keeps the surrogates out (ED A0 80 would be U+D800), and 0x8F after
            // 0xF4 stops at U+10FFFF.
            const unsigned highest = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
            if (second < lowest || second > highest) return false;
        } else if ((second & 0xC0) != 0x80) {
            return false;
        }
        for (int i = 2; i <= extra; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += extra + 1;
    }
    return true;
}

/// The text of a text delta written the way the model service writes it,
/// {"type":"content_block_delta","index":N,"delta":{"type":"text_delta","text":"..."}}, read without building
/// a JSON value: the bulk of every reply. Anything else (other key orders, \u escapes, spaces) gives false,
/// and the line is read in full instead.
}  // namespace

// Matches the fixed parts from the front and the closing part from the end, then unescapes what
// lies between. On false, `index` and `text` may already be partly written, so they count only
// when the answer is true.
bool EventStream::quickTextDelta(std::string_view line, long long& index, std::string& text) {
    constexpr std::string_view head = R"({"type":"content_block_delta","index":)";
    constexpr std::string_view middle = R"(,"delta":{"type":"text_delta","text":")";
    constexpr std::string_view tail = R"("}})";
    if (line.substr(0, head.size()) != head) return false;
    std::size_t at = head.size();
    const std::size_t digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    // Fifteen digits always fit a long long, so the sum below cannot overflow. A leading zero as
    // in "07" is not valid JSON and is left to the full parser; a single "0" passes.
    if (at == digits || at - digits > 15 || (line[digits] == '0' && at - digits > 1)) return false;
    index = 0;
    for (std::size_t i = digits; i < at; ++i) index = index * 10 + (line[i] - '0');
    if (line.substr(at, middle.size()) != middle) return false;
    at += middle.size();
    // The length is tested first so that the tail cannot overlap the part already matched. An
    // empty text is just long enough and leaves nothing between.
    if (line.size() < at + tail.size() || line.substr(line.size() - tail.size()) != tail) return false;
    const std::string_view quoted = line.substr(at, line.size() - tail.size() - at);
    text.clear();
    text.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        // An unescaped quote means that the string ended earlier and more members follow, as in
        // hi","x":"y; the full parser has to sort that out.
        if (static_cast<unsigned char>(c) < 0x20 || c == '"') return false;
        if (c != '\\') {
            text += c;
            continue;
        }
        // A backslash as the last character escapes the quote that was taken for the tail, so the
        // string has not really ended there.
        if (++i >= quoted.size()) return false;
        switch (quoted[i]) {
            case '"':
                text += '"';
                break;
            case '\\':
                text += '\\';
                break;
            case '/':
                text += '/';
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            default:
                return false;
        }
    }
    // The full parser refuses ill-formed UTF-8 as well, so this test keeps both readings in
    // agreement.
    return validUTF8(text);
}

EventStream::EventStream(Sink sink) : sink_(std::move(sink)) {}

void EventStream::feed(std::string_view bytes) {
    if (failed_) return;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            // Measured before appending, so that pending_ itself never grows past the limit. fail
            // throws, and the append is then not reached.
            if (pending_.size() + (bytes.size() - start) > largestLine)
                fail("A line of the reply is too long.");
            pending_.append(bytes.substr(start));
            return;
        }
        // A line that lies whole within this piece is read in place, without a copy.
        if (pending_.empty()) {
            line(bytes.substr(start, end - start));
        } else {
            if (pending_.size() + (end - start) > largestLine) fail("A line of the reply is too long.");
            pending_.append(bytes.substr(start, end - start));
            // The line gets storage of its own, because line reads through a view and may end in
            // fail, which clears pending_.
            std::string whole = std::move(pending_);
            pending_.clear();
            line(whole);
        }
        if (failed_) return;
        start = end + 1;
    }
}

EventStream::Reply EventStream::finish() {
    if (!failed_ && !pending_.empty()) {
        std::string last = std::move(pending_);
        pending_.clear();
        line(last);
    }
    if (failed_) throw Failure("The reply's stream failed.");
    if (!stopped_) throw Failure(truncatedMessage, true);
    Reply reply;
    // The pointer looks into a block that is about to be moved away.
    openText_ = nullptr;
    // The map runs in order of index, so block 0 comes before block 2 even if it was opened later.
    for (auto& [index, block] : blocks_) reply.blocks.push_back(std::move(block));
    blocks_.clear();
    reply.stopReason = stopReason_;
    return reply;
}

void EventStream::line(std::string_view text) {
    // Once message_stop has come, nothing further is read, not even an error event.
    if (stopped_) return;
    // Lines may end in CR LF; feed cuts at the LF and leaves the CR here.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.substr(0, dataPrefix.size()) != dataPrefix) return;
    text.remove_prefix(dataPrefix.size());
    long long index = 0;
    // scratch_ is a member so that its memory is reused from one delta to the next.
    if (quickTextDelta(text, index, scratch_)) {
        textDelta(index, scratch_);
        return;
    }
    // A line that does not parse gives a discarded value and is skipped; it does not fail the
    // stream.
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object() || object.empty()) return;
    const nlohmann::json* type = member(object, "type");
    if (!type || !type->is_string()) return;
    handle(object);
}

// Needs an object whose "type" is a string, which line has checked; get_ref would throw on another
// kind.
void EventStream::handle(const nlohmann::json& object) {
    const std::string& type = object["type"].get_ref<const std::string&>();
    const nlohmann::json* index = member(object, "index");
    const bool hasIndex = index && index->is_number_integer();

    if (type == "content_block_start") {
        const nlohmann::json* block = member(object, "content_block");
        if (!hasIndex || !block || !block->is_object()) return;
        const long long at = index->get<long long>();
        // The next line may replace the very block whose text this points into.
        openText_ = nullptr;
        // A second start for the same index begins that block afresh, and the input pieces
        // gathered for it go too.
        blocks_[at] = *block;
        partialInput_.erase(at);
        const std::string blockType = stringMember(*block, "type");
        if (blockType == "mcp_tool_use") {
            const nlohmann::json* id = member(*block, "id");
            // Without an id no event is sent, but the block stays stored and will be part of the
            // reply.
            if (!id || !id->is_string()) return;
            Event event;
            event.kind = Event::Kind::toolStarted;
            event.id = id->get<std::string>();
            event.name = stringMember(*block, "name");
            const nlohmann::json* input = member(*block, "input");
            event.input = input && input->is_object() ? *input : nlohmann::json::object();
            if (sink_) sink_(event);
        } else if (blockType == "mcp_tool_result") {
            const nlohmann::json* id = member(*block, "tool_use_id");
            if (!id || !id->is_string()) return;
            Event event;
            event.kind = Event::Kind::toolFinished;
            event.id = id->get<std::string>();
            const nlohmann::json* error = member(*block, "is_error");
            event.error = error && error->is_boolean() && error->get<bool>();
            if (sink_) sink_(event);
        }
    } else if (type == "content_block_delta") {
        const nlohmann::json* change = member(object, "delta");
        if (!hasIndex || !change || !change->is_object()) return;
        const nlohmann::json* deltaType = member(*change, "type");
        if (!deltaType || !deltaType->is_string()) return;
        delta(index->get<long long>(), *change);
    } else if (type == "content_block_stop") {
        if (hasIndex) stopBlock(index->get<long long>());
    } else if (type == "message_delta") {
        const nlohmann::json* change = member(object, "delta");
        if (!change || !change->is_object()) return;
        const nlohmann::json* reason = member(*change, "stop_reason");
        // A null or missing reason keeps the one held before.
        if (reason && reason->is_string()) stopReason_ = reason->get<std::string>();
    } else if (type == "message_stop") {
        stopped_ = true;
    } else if (type == "error") {
        const nlohmann::json* error = member(object, "error");
        std::string message = error && error->is_object() ? stringMember(*error, "message") : std::string();
        // The server's own words are for its operator; the person is told what it means for them.
        if (error && error->is_object() && stringMember(*error, "type") == "not_configured_error")
            message = noModelMessage;
        fail(message.empty() ? "stream error" : message);
    }
}

void EventStream::delta(long long index, const nlohmann::json& change) {
    const std::string& type = change["type"].get_ref<const std::string&>();
    const bool known = type == "text_delta" || type == "thinking_delta" || type == "signature_delta" ||
                       type == "input_json_delta";
    // Tested before the block is looked up, so that an unknown delta type is not counted as
    // refused.
    if (!known) return;
    const auto block = blocks_.find(index);
    if (block == blocks_.end()) {
        ++refusedDeltas_;
        return;
    }
    if (type == "text_delta") {
        textDelta(index, stringMember(change, "text"));
    } else if (type == "thinking_delta") {
        append(block->second, "thinking", stringMember(change, "thinking"));
    } else if (type == "signature_delta") {
        // A signature replaces the one before it, unlike text and thinking, which are appended.
        if (const nlohmann::json* signature = member(change, "signature")) {
            block->second["signature"] = *signature;
        } else {
            block->second.erase("signature");
        }
    } else {
        // Pieces may break anywhere, such as {"clip":"a and then b"}, so they are only joined here
        // and parsed in stopBlock.
        partialInput_[index] += stringMember(change, "partial_json");
    }
}

void EventStream::textDelta(long long index, const std::string& text) {
    // Deltas come in runs for one block: its text is kept at hand between them.
    if (index != openTextIndex_ || !openText_) {
        const auto block = blocks_.find(index);
        if (block == blocks_.end()) {
            ++refusedDeltas_;
            return;
        }
        nlohmann::json& value = block->second["text"];
        if (!value.is_string()) value = std::string();
        // The pointer survives the adding of other blocks and members, since both live in maps
        // whose nodes stay in place. A block start, finish and fail reset it.
        openText_ = &value.get_ref<std::string&>();
        openTextIndex_ = index;
    }
    *openText_ += text;
    if (!text.empty() && sink_) {
        // One event object serves all text deltas, so a sink that wants to keep the text has to
        // copy it before it returns.
        textEvent_.kind = Event::Kind::text;
        textEvent_.text = text;
        sink_(textEvent_);
    }
}

void EventStream::stopBlock(long long index) {
    const auto block = blocks_.find(index);
    if (block == blocks_.end()) return;
    const auto partial = partialInput_.find(index);
    if (partial != partialInput_.end() && !partial->second.empty()) {
        nlohmann::json input = nlohmann::json::parse(partial->second, nullptr, /*allow_exceptions=*/false);
        // Gathered pieces win over the input the block started with. [1] parses but is not an
        // object, so it too becomes {}.
        block->second["input"] =
            !input.is_discarded() && input.is_object() ? std::move(input) : nlohmann::json::object();
        partialInput_.erase(partial);
        return;
    }
    // A tool call without input pieces keeps the input it started with; none at all is an empty input.
    const std::string type = stringMember(block->second, "type");
    if (type == "tool_use" || type == "mcp_tool_use") {
        const nlohmann::json* input = member(block->second, "input");
        if (!input || !input->is_object()) block->second["input"] = nlohmann::json::object();
    }
}

// Always throws, so no code after a call to it runs. The state is emptied first, and failed_ then
// makes feed return at once and finish throw.
void EventStream::fail(const std::string& message) {
    failed_ = true;
    openText_ = nullptr;
    blocks_.clear();
    partialInput_.clear();
    pending_.clear();
    throw Failure(message);
}

}  // namespace kestrune
