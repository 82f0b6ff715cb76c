#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "KestruneCore/document/JSONPath.h"

namespace kestrune {

class JSONWriter;

/// The tempo and beats found in a stretch of music (Beats::detect). Times are seconds from the start of
/// the samples that were analysed, not from the start of the stretch, rounded to 0.001 s.
/// JSON keys equal the field names; all eleven are always written and all are required when read.
struct BeatGrid {
    /// A pair of numbers: [time, relative strength] for an accent, [start, end] for an off-grid range.
    using Pair = std::array<double, 2>;

    double bpm = 0;       // beats per minute, on 0.01
    double interval = 0;  // 60 / bpm (the rounded tempo), on 0.000001
    double firstBeat = 0;
    double firstDownbeat = 0;
    std::vector<double> beats;      // ascending
    std::vector<double> downbeats;  // every bar start, ascending
    double musicStarts = 0;
    double confidence = 0;          // 0 … 1, two decimals: beats against off-beats
    double downbeatConfidence = 0;  // 0 … 1, two decimals: the bar position against the next best
    std::vector<Pair> accents;      // up to 16 of [time, strength / strongest], strongest first
    std::vector<Pair> offGrid;      // [start, end] where the grid does not fit, ascending

    static BeatGrid read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const BeatGrid&) const = default;
};

}  // namespace kestrune
