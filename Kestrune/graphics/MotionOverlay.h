#pragma once

#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

class ZFOverlay;

/// The motion runtime as the program sees it: the page built from the runtime's shell with an edit's motion
/// document embedded, the plan that the runtime answers per frame time (which items show, and how), the keys
/// under which frames and item sprites are captured, and the folder of the runtime in use.
class MotionOverlay {
public:
    /// One item of one frame of the plan.
    struct Entry {
        std::string id;
        std::string sig;  // the item's look at this time: equal signatures, equal pixels
        bool isolated = true;
        std::optional<std::array<double, 5>> m;  // offset x, y, scale x, y, degrees clockwise, from rest
        std::optional<std::vector<double>> c;    // centre of that transform, page pixels
        double a = 1;                            // opacity
        std::optional<double> at;                // a time at which the item shows its rest look
        std::optional<std::string> rest;         // signature of the rest look

        /// An entry of one item object of a plan answer, or none (no string id or sig, or outside `layer`:
        /// none for the whole document, false for the front, true for the behind items).
        static std::optional<Entry> fromItem(const QVariantMap& item, std::optional<bool> layer,
                                             const std::set<std::string>& behind);
        bool identity() const;
    };
    using Frames = std::vector<std::vector<Entry>>;

    /// Text of the error when the runtime cannot build the page.
    static constexpr const char* missingRuntimeText =
        "This build's motion runtime is missing (tools/fetch-motion.sh).";
    static constexpr std::size_t planBatch = 600;

    /// The page of a motion document from the shell's text, or none when the document is not a JSON object
    /// or the shell has no runtime script tag.
    static std::optional<std::string> pageFromShell(const std::string& shell, const std::string& docJson,
                                                    int width, int height, int fps,
                                                    std::optional<bool> layer);
    /// The same with the shell of the runtime folder `runtime`.
    static std::optional<std::string> motionPage(const std::filesystem::path& runtime,
                                                 const std::string& docJson, int width, int height, int fps,
                                                 std::optional<bool> layer);

    /// The plan of `times` through a view holding a loaded motion page, asked in batches of `planBatch`:
    /// one entry list per time, or none when a batch answered another number of frames. `done` gets an
    /// error text when the page's script failed.
    static void plan(ZFOverlay& view, const std::vector<double>& times, const std::set<std::string>& behind,
                     std::optional<bool> layer, std::function<void(std::optional<Frames>, QString)> done);

    /// "mo-" and the first 32 hex digits of the SHA-256 of the lines joined by line feeds.
    static std::string linesKey(const std::vector<std::string>& lines);
    /// The key of a frame: its visible entries' "id=sig" lines (an entry with a transform, no opacity and no
    /// rest look is invisible and left out).
    static std::string frameKey(const std::vector<Entry>& entries);
    /// "ms-" and the first 32 hex digits of the SHA-256 of the signature.
    static std::string spriteKey(const std::string& sig);

    /// The built-in runtime of the program's data.
    static std::filesystem::path resourceRuntime();
    /// The runtime in use: the downloaded build `build` under `root` when it holds shell.html, else the
    /// built-in one when it does, else none.
    static std::optional<std::filesystem::path> runtimeInUse(const std::filesystem::path& root,
                                                             const QString& build);
    /// `core` of a runtime folder's manifest; 0 when it is missing, unreadable or not an integer.
    static std::int64_t runtimeCore(const std::filesystem::path& runtime);
    /// `build` of a runtime folder's manifest, or none.
    static std::optional<QString> runtimeBuild(const std::filesystem::path& runtime);

    /// Machine facts of the worker count.
    enum class Thermal { nominal, fair, serious, critical };
    /// Views of a motion render: the setting when 1 or more (at most 8), else by memory and heat, at most 3
    /// in low-power mode.
    static int motionWorkerCount(std::int64_t setting, double memoryGiB, Thermal thermal, bool lowPower);
    /// The same for this machine (its physical memory, nominal heat, no low-power mode).
    static int motionWorkerCount(std::int64_t setting);
};

}  // namespace kestrune
