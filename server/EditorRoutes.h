#pragma once

#include "server/HostedBuild.h"

#include <filesystem>

namespace kestrune {

/// The stand-in's hosting of the timeline editor's build under `/editor`: the manifest `video-embed-files.json`
/// (the build's name, its files in path order and the SHA-256 of each) and every file at `/editor/<path>`.
/// Made, it offers the program's own copy (the data folder's "HandEditor") when there is one, so that the
/// program's download runs for real.
class EditorRoutes : public HostedBuild {
public:
    explicit EditorRoutes(FakeServer& http);

    /// Offers the build in `folder` under the name of its manifest; false when it has none.
    bool offerFolder(const std::filesystem::path& folder);
};

}  // namespace kestrune
