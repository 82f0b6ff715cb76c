#pragma once

#include <filesystem>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune {

/// What the two frames of a before-and-after still are made of: the unchanged edit and the changed one, the
/// footage both draw, the project's folder, and the moment and scale both frames are rendered at.
struct BeforeAfterStill {
    EditDocument before;
    EditDocument after;
    Renderer::Media media;
    std::filesystem::path folder;
    double time = 0;
    double scale = 1;
};

}  // namespace kestrune
