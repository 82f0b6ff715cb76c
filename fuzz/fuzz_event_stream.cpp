// The relay's event stream from arbitrary bytes: reading never crashes or hangs, and what it reads does not
// depend on how the body was cut into pieces: every splitting gives the same events, blocks and outcome.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrune/agent/EventStream.h"

namespace {

struct Outcome {
    std::vector<std::string> events;
    std::string blocks;
    std::string stopReason;
    std::string failure;

    bool operator==(const Outcome&) const = default;
};

Outcome read(std::string_view body, std::uint8_t seed) {
    Outcome outcome;
    kestrune::EventStream reader([&outcome](const kestrune::EventStream::Event& event) {
        outcome.events.push_back(std::to_string(int(event.kind)) + event.text + event.id + event.name +
                                 event.input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                                 (event.error ? "1" : "0"));
    });
    try {
        std::size_t at = 0;
        std::uint32_t state = seed;
        while (at < body.size()) {
            std::size_t size = body.size();
            if (seed) {
                state = state * 1103515245u + 12345u;
                size = 1 + (state >> 16) % 64;
            }
            reader.feed(body.substr(at, size));
            at += size;
        }
        kestrune::EventStream::Reply reply = reader.finish();
        outcome.blocks = reply.blocks.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        outcome.stopReason = reply.stopReason;
    } catch (const kestrune::EventStream::Failure& failure) {
        outcome.failure = failure.what();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome whole = read(body, 0);
    const Outcome pieces = read(body, std::uint8_t(data[0] | 1));
    if (!(whole == pieces)) std::abort();

    // The quick reading of text deltas agrees with the full JSON reading.
    long long index = 0;
    std::string text;
    if (kestrune::EventStream::quickTextDelta(body, index, text)) {
        const nlohmann::json object = nlohmann::json::parse(body, nullptr, false);
        if (object.is_discarded() || object.value("type", "") != "content_block_delta" ||
            !object["index"].is_number_integer() || object["index"].get<long long>() != index ||
            object["delta"].value("type", "") != "text_delta" || object["delta"].value("text", "") != text ||
            object.size() != 3 || object["delta"].size() != 2)
            std::abort();
    }
    return 0;
}
