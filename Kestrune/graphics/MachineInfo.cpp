/*
 * Reads facts about the machine and this process from the text files Linux exposes under /sys and
 * /proc. The functions are independent and keep no state; a value that cannot be read is skipped
 * or replaced by the next source, ending in -1 or "unknown".
 */
#include "Kestrune/graphics/MachineInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace kestrune {

namespace {

/// The first line of a small system file, trimmed; none when it cannot be read or is empty.
std::optional<std::string> firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // Device tree strings end in a zero byte, which would otherwise stay in the text.
    line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    line.erase(line.begin(), std::find_if(line.begin(), line.end(), notSpace));
    line.erase(std::find_if(line.rbegin(), line.rend(), notSpace).base(), line.end());
    if (line.empty()) return std::nullopt;
    return line;
}

std::optional<long long> number(const std::filesystem::path& file) {
    const auto line = firstLine(file);
    if (!line) return std::nullopt;
    try {
        std::size_t used = 0;
        const long long v = std::stoll(*line, &used);
        // The whole line must be the number: "45000 x" is refused, not read as 45000.
        if (used != line->size()) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

int MachineInfo::thermalState(const std::filesystem::path& zones) {
    int state = -1;
    std::error_code error;
    // With the error code given, a missing folder yields an empty loop, and the result stays -1.
    for (const auto& entry : std::filesystem::directory_iterator(zones, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("thermal_zone", 0) != 0) continue;
        const auto temp = number(entry.path() / "temp");
        if (!temp) continue;
        // A readable temperature alone makes the zone count as 0, even without trip points.
        int zone = 0;
        for (int i = 0; i < 64; ++i) {
            const auto type = firstLine(entry.path() / ("trip_point_" + std::to_string(i) + "_type"));
            // Trip points are read from 0 upward, and the first missing number ends the search.
            if (!type) break;
            const auto trip = number(entry.path() / ("trip_point_" + std::to_string(i) + "_temp"));
            // At 96000, with a passive trip of 95000 and a critical one of 105000, the zone gives
            // 1. Trip values of zero or below are ignored.
            if (!trip || *trip <= 0 || *temp < *trip) continue;
            if (*type == "critical")
                zone = std::max(zone, 3);
            else if (*type == "hot")
                zone = std::max(zone, 2);
            else if (*type == "passive")
                zone = std::max(zone, 1);
        }
        state = std::max(state, zone);
    }
    return state;
}

std::string MachineInfo::deviceModel() {
    const auto product = firstLine("/sys/devices/virtual/dmi/id/product_name");
    if (product) {
        const auto vendor = firstLine("/sys/devices/virtual/dmi/id/sys_vendor");
        // The vendor is added only if the product does not already begin with it: "A" with "A 5"
        // stays "A 5", and "A" with "5" becomes "A 5".
        return vendor && product->rfind(*vendor, 0) != 0 ? *vendor + " " + *product : *product;
    }
    if (const auto model = firstLine("/proc/device-tree/model")) return *model;
    std::ifstream cpu("/proc/cpuinfo");
    for (std::string line; std::getline(cpu, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        std::string model = line.substr(colon + 1);
        // If only spaces follow the colon, the search finds nothing and the whole text is erased.
        model.erase(0, model.find_first_not_of(' '));
        if (!model.empty()) return model;
        break;
    }
    return "unknown";
}

double MachineInfo::peakMemoryMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        double kilobytes = 0;
        // A line with 204800 kB gives 200.
        if (std::sscanf(line.c_str(), "VmHWM: %lf kB", &kilobytes) == 1) return kilobytes / 1024.0;
    }
    return -1;
}

}  // namespace kestrune
