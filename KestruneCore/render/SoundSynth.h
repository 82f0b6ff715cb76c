#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kestrune {

/// The recipes of the built-in sound effects: each sound is made here from filtered noise, gliding sines
/// and bell partials, deterministically (fixed noise seeds), at whatever sample rate is asked for. Frequencies
/// that would lie above 45 % of the rate are left out or held below it, so low rates give duller sounds but
/// never aliasing. Every sound starts and ends at zero and its loudest sample has a fixed magnitude.
namespace SoundSynth {

/// Length in seconds of the sound made from the recipe of `name`; none for a name without a recipe.
std::optional<double> seconds(std::string_view name);

/// The samples of the sound `name` at `rate` Hz, one channel: round(seconds × rate) samples. None for a
/// name without a recipe. std::invalid_argument for a rate that is not a number from 100 to 384,000.
std::optional<std::vector<float>> make(std::string_view name, double rate);

}  // namespace SoundSynth

}  // namespace kestrune
