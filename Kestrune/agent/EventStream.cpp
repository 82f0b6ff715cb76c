#include "Kestrune/agent/EventStream.h"

#include <utility>

namespace kestrune {

namespace {

constexpr std::string_view dataPrefix = "data: ";

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string stringMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

/// Appends to a string member of a block; a member of another kind counts as empty.
void append(nlohmann::json& block, const char* key, const std::string& text) {
    nlohmann::json& value = block[key];
    if (!value.is_string()) value = std::string();
    value.get_ref<std::string&>() += text;
}

}  // namespace

EventStream::EventStream(Sink sink) : sink_(std::move(sink)) {}

void EventStream::feed(std::string_view bytes) {
    if (failed_) return;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            if (pending_.size() + (bytes.size() - start) > largestLine)
                fail("A line of the reply is too long.");
            pending_.append(bytes.substr(start));
            return;
        }
        if (pending_.empty()) {
            line(bytes.substr(start, end - start));
        } else {
            if (pending_.size() + (end - start) > largestLine) fail("A line of the reply is too long.");
            pending_.append(bytes.substr(start, end - start));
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
    for (auto& [index, block] : blocks_) reply.blocks.push_back(std::move(block));
    blocks_.clear();
    reply.stopReason = stopReason_;
    return reply;
}

void EventStream::line(std::string_view text) {
    if (stopped_) return;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.substr(0, dataPrefix.size()) != dataPrefix) return;
    text.remove_prefix(dataPrefix.size());
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object() || object.empty()) return;
    const nlohmann::json* type = member(object, "type");
    if (!type || !type->is_string()) return;
    handle(object);
}

void EventStream::handle(const nlohmann::json& object) {
    const std::string& type = object["type"].get_ref<const std::string&>();
    const nlohmann::json* index = member(object, "index");
    const bool hasIndex = index && index->is_number_integer();

    if (type == "content_block_start") {
        const nlohmann::json* block = member(object, "content_block");
        if (!hasIndex || !block || !block->is_object()) return;
        const long long at = index->get<long long>();
        blocks_[at] = *block;
        partialInput_.erase(at);
        const std::string blockType = stringMember(*block, "type");
        if (blockType == "mcp_tool_use") {
            const nlohmann::json* id = member(*block, "id");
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
        if (reason && reason->is_string()) stopReason_ = reason->get<std::string>();
    } else if (type == "message_stop") {
        stopped_ = true;
    } else if (type == "error") {
        const nlohmann::json* error = member(object, "error");
        std::string message = error && error->is_object() ? stringMember(*error, "message") : std::string();
        fail(message.empty() ? "stream error" : message);
    }
}

void EventStream::delta(long long index, const nlohmann::json& change) {
    const std::string& type = change["type"].get_ref<const std::string&>();
    const bool known = type == "text_delta" || type == "thinking_delta" || type == "signature_delta" ||
                       type == "input_json_delta";
    if (!known) return;
    const auto block = blocks_.find(index);
    if (block == blocks_.end()) {
        ++refusedDeltas_;
        return;
    }
    if (type == "text_delta") {
        const std::string text = stringMember(change, "text");
        append(block->second, "text", text);
        if (!text.empty() && sink_) {
            Event event;
            event.kind = Event::Kind::text;
            event.text = text;
            sink_(event);
        }
    } else if (type == "thinking_delta") {
        append(block->second, "thinking", stringMember(change, "thinking"));
    } else if (type == "signature_delta") {
        if (const nlohmann::json* signature = member(change, "signature")) {
            block->second["signature"] = *signature;
        } else {
            block->second.erase("signature");
        }
    } else {
        partialInput_[index] += stringMember(change, "partial_json");
    }
}

void EventStream::stopBlock(long long index) {
    const auto block = blocks_.find(index);
    if (block == blocks_.end()) return;
    const auto partial = partialInput_.find(index);
    if (partial != partialInput_.end() && !partial->second.empty()) {
        nlohmann::json input = nlohmann::json::parse(partial->second, nullptr, /*allow_exceptions=*/false);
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

void EventStream::fail(const std::string& message) {
    failed_ = true;
    blocks_.clear();
    partialInput_.clear();
    pending_.clear();
    throw Failure(message);
}

}  // namespace kestrune
