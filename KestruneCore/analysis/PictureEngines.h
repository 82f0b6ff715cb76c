#pragma once

#include <memory>

#include "KestruneCore/analysis/FaceDetector.h"
#include "KestruneCore/analysis/TextEngine.h"

namespace kestrune {

/// The engines that the moments and best-frame passes look at pictures with. A pass makes them once and
/// uses them for all its frames; an engine left empty is not asked, so its findings stay empty (no words,
/// no faces). Both standard engines are safe to share, so one set may be shared between threads.
struct PictureEngines {
    std::shared_ptr<TextEngine> text;
    std::shared_ptr<FaceDetector> faces;

    /// Tesseract with English (TesseractTextEngine) and the standard face detector (FaceDetector::standard()),
    /// each only when asked for. Throws TextEngineError or FaceDetectorError when an engine's data cannot be
    /// loaded.
    static PictureEngines standard(bool withText = true, bool withFaces = true);
};

}  // namespace kestrune
