#pragma once

#include <cstddef>
#include <vector>

#include "KestruneCore/media/MonoAudio.h"

namespace kestrune::UtteranceSplitter {

/// A stretch of audio to recognise on its own: samples [first, end).
struct Utterance {
    std::size_t first = 0;
    std::size_t end = 0;

    bool operator==(const Utterance&) const = default;
};

/// A pause between speech chunks at least this long, in seconds, ends an utterance.
inline constexpr double splitPause = 0.4;
/// Seconds of audio kept before and after the speech of an utterance (never past the middle of the pause
/// to the next one).
inline constexpr double margin = 0.2;
/// Longest utterance in seconds: a longer stretch is split at its pause nearest before this length, and
/// speech without any pause at its quietest 10 ms in the last 5 s before it.
inline constexpr double maxLength = 20.0;

/// The utterances of `audio` in time order: its speech as the pause map finds it, grouped at pauses of at
/// least `splitPause` and into pieces of at most `maxLength` seconds, each widened by `margin`. Audio
/// without speech (silence, or a steady sound) gives none. Utterances never overlap.
std::vector<Utterance> split(const MonoAudio& audio);

}  // namespace kestrune::UtteranceSplitter
