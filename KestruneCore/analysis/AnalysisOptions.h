#pragma once

namespace kestrune {

/// Which stages a clip analysis runs. The defaults are what the analysis runner passes.
struct AnalysisOptions {
    bool proxy = true;       // make the proxy movie
    bool transcript = true;  // transcribe the clip's speech
    bool faces = true;       // track the largest face
    bool labels = true;      // read the on-screen text of a few sharp frames
    double faceStep = 0.25;  // seconds between the frames of the face track
    int thumbnails = 3;      // number of thumbnails; 0 or less skips them
    bool moments = true;     // group the clip into visually coherent moments

    bool operator==(const AnalysisOptions&) const = default;
};

}  // namespace kestrune
