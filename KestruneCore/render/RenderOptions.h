#pragma once

#include <cstdint>
#include <optional>

namespace kestrune {

/// What one render of an edit writes: the span of the edit, the output size and bit rate, and whether the
/// movie gets the mixed sound. A plain value passed to one render; not stored.
struct RenderOptions {
    double scale = 1.0;              // output size on the document's format; the bit rate scales by its square
    double from = 0;                 // document time (seconds) where the movie starts
    std::optional<double> to;        // document time where it ends; none = the edit's end
    std::int64_t bitrate = 16000000; // average video bits per second at scale 1
    bool audio = true;               // whether the movie gets the mixed audio track
    // Frames drawn on the processor at once (each is still split over every processor); 0 = as many as
    // the processors the render may use keep busy, 1 = one at a time. The movie is the same either way.
    int framesInFlight = 0;
    // The pictures written without loss (see MovieWriter::Settings::lossless): the movie then holds the
    // frames exactly as drawn, for tests that compare drawings rather than two encoders' choices.
    bool lossless = false;

    bool operator==(const RenderOptions&) const = default;
};

}  // namespace kestrune
