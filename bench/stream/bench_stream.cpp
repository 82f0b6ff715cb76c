// The relay's event-stream reader on a 10 MB recorded-format reply of text and tool-call deltas, delivered in
// random-sized pieces (1 byte to 16 KB): the time to read it against its size (at 2.5, 5 and 10 MB, to show
// that it grows linearly), in MB/s; and for each text delta the time from the arrival of the piece that
// completes it to the update of the chat's agent item (the text appended in place, as the chat does).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include <QList>
#include <QString>

#include "Kestrune/agent/ChatItem.h"
#include "Kestrune/agent/EventStream.h"

using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

std::string line(const json& event) {
    return "event: " + event["type"].get<std::string>() + "\ndata: " + event.dump() + "\n\n";
}

/// A reply in the relay's form: text blocks of short deltas and tool calls whose input comes in pieces.
std::string recorded(std::size_t bytes) {
    std::mt19937 random(42);
    const std::string words[] = {"the ",   "cut ",          "hook ", "caf\xC3\xA9 ",
                                 "frame ", "\xE2\x9D\xA4 ", "clip ", "pause "};
    std::string text =
        line({{"type", "message_start"}, {"message", {{"id", "m"}, {"content", json::array()}}}});
    int index = 0;
    while (text.size() < bytes) {
        if (index % 4 == 3) {
            text += line({{"type", "content_block_start"},
                          {"index", index},
                          {"content_block",
                           {{"type", "tool_use"},
                            {"id", "t" + std::to_string(index)},
                            {"name", "get_frames"},
                            {"input", json::object()}}}});
            const std::string input =
                json{{"clip", "clip" + std::to_string(index)}, {"times", {0.5, 1.25, 2.0, 3.5}}}.dump();
            for (std::size_t at = 0; at < input.size(); at += 9)
                text +=
                    line({{"type", "content_block_delta"},
                          {"index", index},
                          {"delta", {{"type", "input_json_delta"}, {"partial_json", input.substr(at, 9)}}}});
        } else {
            text += line({{"type", "content_block_start"},
                          {"index", index},
                          {"content_block", {{"type", "text"}, {"text", ""}}}});
            // Text deltas as the model service writes them: its own key order.
            for (int d = 0; d < 200; ++d)
                text += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":" +
                        std::to_string(index) + ",\"delta\":{\"type\":\"text_delta\",\"text\":" +
                        json(words[random() % 8] + words[random() % 8] + (d % 20 == 0 ? "\"quoted\"\n" : ""))
                            .dump() +
                        "}}\n\n";
            text += line({{"type", "ping"}});
        }
        text += line({{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    text += line({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}});
    text += line({{"type", "message_stop"}});
    return text;
}

std::vector<std::size_t> pieces(std::size_t total) {
    std::mt19937 random(7);
    std::vector<std::size_t> sizes;
    for (std::size_t at = 0; at < total;) {
        const std::size_t size = 1 + random() % 16384;
        sizes.push_back(size);
        at += size;
    }
    return sizes;
}

double readSeconds(const std::string& body, const std::vector<std::size_t>& sizes) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::size_t events = 0;
        kestrune::EventStream reader([&events](const kestrune::EventStream::Event&) { ++events; });
        const auto start = Clock::now();
        std::size_t at = 0;
        for (std::size_t size : sizes) {
            if (at >= body.size()) break;
            reader.feed(std::string_view(body).substr(at, size));
            at += size;
        }
        const auto reply = reader.finish();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        if (reply.blocks.empty() || events == 0) std::abort();
    }
    return best;
}

}  // namespace

int main() {
    std::printf("stream: recorded reply of text and tool-call deltas in random pieces of 1 B to 16 KB\n");
    for (double megabytes : {2.5, 5.0, 10.0}) {
        const std::string body = recorded(std::size_t(megabytes * 1024 * 1024));
        const double seconds = readSeconds(body, pieces(body.size()));
        std::printf("stream: %5.1f MB read in %7.1f ms: %6.0f MB/s\n", body.size() / 1048576.0,
                    seconds * 1000, body.size() / 1048576.0 / seconds);
    }

    // Delta to item: each text delta's piece arrives on its own, as a network read would hand it over.
    const std::string body = recorded(10 * 1024 * 1024);
    QList<kestrune::ChatItem> items{kestrune::ChatItem::agentText(QString())};
    std::vector<double> latencies;
    Clock::time_point arrived;
    kestrune::EventStream reader([&](const kestrune::EventStream::Event& event) {
        if (event.kind != kestrune::EventStream::Event::Kind::text) return;
        items.last().text += QString::fromStdString(event.text);
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - arrived).count());
    });
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t end = body.find("\n\n", at);
        const std::size_t next = end == std::string::npos ? body.size() : end + 2;
        arrived = Clock::now();
        reader.feed(std::string_view(body).substr(at, next - at));
        at = next;
    }
    reader.finish();
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "stream: delta to chat item over %zu deltas: median %.2f us, 99th %.2f us, largest %.2f us "
        "(item holds %lld characters)\n",
        latencies.size(), latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100],
        latencies.back(), (long long)items.last().text.size());
    return 0;
}
