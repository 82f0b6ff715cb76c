#pragma once

#include <filesystem>
#include <string_view>

namespace kestrune {

/// The program's data folder: the files it ships beside its executable (the transitions' GLSL kernels under
/// `shaders/`, the person segmentation networks under `models/`; fonts under `fonts/` when a build ships its
/// own), found at run time so that an installed or moved program reads its own copy rather than a path of the
/// machine it was built on.
///
/// Layout: an installed program is `<prefix>/bin/<name>` and its data `<prefix>/share/kestrune/`; the folder
/// is therefore `<folder of the running executable>/../share/kestrune`. The build tree has the same shape
/// (`build/<preset>/share/kestrune`, linked to the source tree's files when CMake configures), so the
/// programs one folder below the build root (`tests/`, `bench/`) find it too. The environment variable
/// `KESTRUNE_DATA_DIR`, when set and not empty, names the folder instead (for a program run from elsewhere,
/// or a test that wants other data). Nothing is cached: each call looks again, and any thread may call.
///
/// The folder is only named here; readers report a missing file themselves, naming it.
class DataFolder {
public:
    static constexpr const char* environmentVariable = "KESTRUNE_DATA_DIR";
    /// Where the folder lies from the executable's own folder.
    static constexpr const char* fromExecutable = "../share/kestrune";

    /// The folder, absolute and lexically normal. When the executable's own path cannot be had (no /proc),
    /// "/usr/share/kestrune", and that is said once on standard error as a "data folder: " line.
    static std::filesystem::path path();

    /// The path of `relativeName` ("models/selfie_segmentation.tflite", "shaders/transitions") in the folder.
    /// Throws std::invalid_argument for an empty or absolute name, or one with a ".." part, so that no name
    /// leads outside the folder.
    static std::filesystem::path file(std::string_view relativeName);

    /// The folder of the running executable (from /proc/self/exe), or an empty path when it cannot be had.
    static std::filesystem::path executableFolder();
};

}  // namespace kestrune
