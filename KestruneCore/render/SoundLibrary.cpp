/*
 * Answers questions about a fixed catalogue of sound names and hands out their samples. The
 * category table is the one source of names: the flat list is built from it, and membership is
 * tested against that list before a sound is looked up or made. Finished sounds are copied out of
 * a shared map, so callers never hold a reference into it.
 */
#include "KestruneCore/render/SoundLibrary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/render/SoundSynth.h"

namespace kestrune::SoundLibrary {

namespace {

std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

// Reach this map only while holding cacheLock(), since sound() may run on several threads.
std::map<std::string, Sound, std::less<>>& cache() {
    static std::map<std::string, Sound, std::less<>> entries;
    return entries;
}

}  // namespace

const std::vector<Category>& categories() {
    static const std::vector<Category> table = {
        {"Whooshes", {"whoosh", "whoosh-soft", "whoosh-quick", "whoosh-deep"}},
        {"Swipes", {"swipe", "swipe-up", "swipe-down"}},
        {"Pops", {"pop", "pop-high", "pop-soft"}},
        {"Clicks", {"click", "click-soft", "tap", "tick"}},
        {"Keys", {"type", "type-soft"}},
        {"Thuds", {"thud", "thud-deep", "thud-soft"}},
        {"Chimes", {"ding", "chime", "success"}},
        {"Switches", {"toggle-on", "toggle-off"}},
    };
    return table;
}

const std::vector<std::string>& all() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Category& c : categories()) out.insert(out.end(), c.names.begin(), c.names.end());
        return out;
    }();
    return names;
}

bool contains(std::string_view name) { return std::find(all().begin(), all().end(), name) != all().end(); }

std::string title(std::string_view name) {
    // The transparent comparison lets find() take the string_view without building a string first.
    static const std::map<std::string, std::string, std::less<>> titles = {
        {"whoosh-soft", "Soft whoosh"}, {"whoosh-quick", "Quick whoosh"}, {"whoosh-deep", "Deep whoosh"},
        {"swipe-up", "Swipe up"},       {"swipe-down", "Swipe down"},     {"pop-high", "High pop"},
        {"pop-soft", "Soft pop"},       {"click-soft", "Soft click"},     {"type", "Key"},
        {"type-soft", "Soft key"},      {"thud-deep", "Deep thud"},       {"thud-soft", "Soft thud"},
        {"toggle-on", "Switch on"},     {"toggle-off", "Switch off"},
    };
    if (const auto it = titles.find(name); it != titles.end()) return it->second;
    std::string out(name);
    // Only an ASCII first letter has a case to change; a name starting otherwise is shown as it is.
    if (!out.empty() && static_cast<unsigned char>(out[0]) < 0x80)
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

std::size_t peakIndex(const std::vector<float>& samples) {
    std::size_t peak = 0;
    float loudest = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float m = std::fabs(samples[i]);
        // The strict comparison keeps the earliest of equal peaks: {0.2, -0.9, 0.9} gives 1.
        if (m > loudest) loudest = m, peak = i;
    }
    return peak;
}

std::string cacheKey(std::string_view name, double rate) { return std::string(name) + "@" + decimalText(rate); }

std::optional<Sound> sound(std::string_view name, double rate) {
    // Written as a negation so that NaN, which fails both comparisons, is refused too. A bad rate
    // throws even when the name is unknown, as this comes first.
    if (!(rate >= 100 && rate <= 384000)) throw std::invalid_argument("sound sample rate must be from 100 to 384000 Hz");
    if (!contains(name)) return std::nullopt;
    const std::string key = cacheKey(name, rate);
    {
        // The inner scope releases the lock before the sound is made. Two threads may therefore
        // make the same sound at once; the later one overwrites the entry with equal samples,
        // because the noise seeds are fixed.
        std::lock_guard guard(cacheLock());
        if (const auto it = cache().find(key); it != cache().end()) return it->second;
    }
    std::optional<std::vector<float>> samples = SoundSynth::make(name, rate);
    if (!samples) return std::nullopt;
    Sound made{std::move(*samples), 0};
    made.peak = peakIndex(made.samples);
    std::lock_guard guard(cacheLock());
    cache()[key] = made;
    return made;
}

}  // namespace kestrune::SoundLibrary
