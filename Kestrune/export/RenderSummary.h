#pragma once

#include <QString>

namespace kestrune {

/// The figures of one render; not stored in any file.
struct RenderSummary {
    double seconds = 0;        // length of the movie
    double lufs = 0;           // its integrated loudness
    double renderSeconds = 0;  // wall-clock time of the chunked render
    QString detail;            // "chunks R rendered / U reused · stages [...]" and the graphics figures

    bool operator==(const RenderSummary&) const = default;
};

}  // namespace kestrune
