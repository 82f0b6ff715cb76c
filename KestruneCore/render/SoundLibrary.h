#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

/// The built-in sound effects that an edit's audio plan places by name: their catalogue in eight
/// categories, their display titles and their samples. The sounds are made by SoundSynth from their
/// recipes on first use and kept in a process-wide cache (one entry per name and sample rate, guarded by
/// a lock that is never held while a sound is made). Each sound is also kept as a WAV file in the user's
/// cache folder, for the players and hand-overs that need a file. Only the catalogue's own names are ever
/// served: a name from an edit document is compared with the catalogue and never used to reach a file.
namespace SoundLibrary {

/// One category of the catalogue: its title and its sound names.
struct Category {
    std::string title;
    std::vector<std::string> names;
};

/// The eight categories in the gallery's order.
const std::vector<Category>& categories();

/// The 24 names of all categories, in category order.
const std::vector<std::string>& all();

/// True when `name` is one of all().
bool contains(std::string_view name);

/// The title a sound is shown with: the fixed title of the fourteen names that have one, otherwise the
/// name with its first character upper-cased ("tap" is shown as "Tap"; an empty name gives "").
std::string title(std::string_view name);

/// A built-in sound at one sample rate: one channel of samples, and `peak`, the index of the first sample
/// of largest magnitude (0 when every sample is silent or there are none).
struct Sound {
    std::vector<float> samples;
    std::size_t peak = 0;

    bool operator==(const Sound&) const = default;
};

/// The sound `name` at `rate` samples per second, made on first use and cached under the name and rate
/// ("pop@48000.0"). None, and nothing cached, for a name outside the catalogue. std::invalid_argument for a
/// rate that is not a number from 100 to 384,000.
std::optional<Sound> sound(std::string_view name, double rate);

/// The index of the first sample of largest magnitude; 0 for none or all silent.
std::size_t peakIndex(const std::vector<float>& samples);

/// The cache key of a sound: the name, "@" and the rate in its shortest round-trip spelling with at least
/// one decimal ("pop@48000.0").
std::string cacheKey(std::string_view name, double rate);

/// The sample rate of the sound files: the audio mix's rate.
inline constexpr double fileRate = 48000;

/// The folder that url() keeps the sound files in: "kestrune/sounds" in $XDG_CACHE_HOME when that is an
/// absolute path, else in $HOME/.cache. std::runtime_error when neither can be found.
std::filesystem::path filesFolder();

/// The WAV file of the sound `name` (mono, 16-bit PCM at fileRate) in filesFolder(): see the other url().
std::optional<std::filesystem::path> url(std::string_view name);

/// The WAV file of the sound `name` (mono, 16-bit PCM at fileRate, "<name>.wav") in `folder`, made on first
/// use: a file already there with exactly the bytes of the sound is kept as it is, anything else is
/// replaced by a new file, written beside it under a temporary name and renamed over it, so that a reader
/// (or another program making the same file at the same time) never sees a partial file. A file checked or
/// written once in this process is only checked again for its size. None for a name outside the catalogue
/// (nothing is written). std::filesystem::filesystem_error naming the file when it cannot be written.
std::optional<std::filesystem::path> url(std::string_view name, const std::filesystem::path& folder);

}  // namespace SoundLibrary

}  // namespace kestrune
