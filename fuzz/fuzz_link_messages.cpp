// The server link's incoming messages from arbitrary bytes, one message a line: pieces are joined within
// their bounds, and an "edit", whatever project it names, goes to the open project or to one of the existing
// project folders only (never a path outside the projects root).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "KestruneCore/link/EditTarget.h"
#include "KestruneCore/link/MessagePieces.h"

namespace {

// dispatch always passes "p1" as the open project, so the other two entries can only be reached by
// a message that names them.
const std::vector<std::string> projects{"p1", "p2", "Holiday 2024"};

void dispatch(const nlohmann::json& message) {
    // A joined text that failed to parse arrives here as a discarded value, which is not an
    // object, and ends here too.
    if (!message.is_object()) return;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string() || *type != "edit") return;
    // A "project" that is missing or not a string leaves this empty, so both cases reach
    // editTarget as an edit that names no project.
    std::optional<std::string> named;
    if (const auto project = message.find("project"); project != message.end() && project->is_string())
        named = project->get<std::string>();
    const std::optional<std::string> target = kestrune::editTarget(named, std::string("p1"), projects);
    if (target && *target != "p1" && std::find(projects.begin(), projects.end(), *target) == projects.end())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kestrune::MessagePieces pieces;
    std::size_t at = 0;
    // With <= an empty last line still gets its turn: "{}\n" has size 3, so at goes 0, 3, 4 and
    // the loop ends.
    while (at <= bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        const nlohmann::json message = nlohmann::json::parse(bytes.substr(at, end - at), nullptr, false);
        at = end + 1;
        if (message.is_discarded() || !message.is_object()) continue;
        const auto type = message.find("type");
        if (type != message.end() && *type == "part") {
            const auto id = message.find("id"), i = message.find("i"), n = message.find("n"),
                       piece = message.find("data");
            // Only the types are checked; i and n may be negative, zero or huge when add gets
            // them.
            if (id == message.end() || i == message.end() || n == message.end() || piece == message.end() ||
                !id->is_string() || !i->is_number_integer() || !n->is_number_integer() || !piece->is_string())
                continue;
            const std::optional<std::string> joined = pieces.add(
                id->get<std::string>(), i->get<long long>(), n->get<long long>(), piece->get<std::string>());
            // The bounds must hold after each add, whether or not it completed a message.
            if (pieces.unfinished() > kestrune::MessagePieces::largestUnfinished ||
                pieces.heldBytes() > kestrune::MessagePieces::largestMessage)
                std::abort();
            // A joined message whose own type is "part" is dropped by dispatch, so pieces never
            // nest.
            if (joined) dispatch(nlohmann::json::parse(*joined, nullptr, false));
            continue;
        }
        dispatch(message);
    }
    return 0;
}
