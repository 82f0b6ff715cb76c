#pragma once

#include <memory>

#include "KestruneCore/analysis/FaceDetector.h"
#include "KestruneCore/analysis/TextEngine.h"

namespace kestrune {

/// The engines that the moments and best-frame passes look at pictures with. A pass makes them once and
/// uses them for all its frames; an engine left empty is not asked, so its findings stay empty (no words,
/// no faces). Both standard engines serialise their calls, so one set may be shared between threads.
struct PictureEngines {
    std::shared_ptr<TextEngine> text;
    std::shared_ptr<FaceDetector> faces;

    /// Tesseract with English (TesseractTextEngine) and OpenCV's face cascades (CascadeFaceDetector), each
    /// only when asked for. Throws TextEngineError or FaceDetectorError when an engine's data cannot be
    /// loaded.
    static PictureEngines standard(bool withText = true, bool withFaces = true);
};

}  // namespace kestrune
