#pragma once

#include <filesystem>
#include <functional>

namespace kestrune::ProxyMaker {

/// How large a proxy is and how carefully it is encoded.
enum class Preset {
    /// Fits inside 1280 x 720 whichever way the picture stands (longer side at most 1280, shorter at
    /// most 720), never enlarged.
    preset1280x720,
    /// The picture's own shown size, at a higher quality.
    highestQuality,
};

/// Called with the fraction of the proxy made, 0 to 1: about every half second while encoding, and 1
/// once the file is complete.
using Progress = std::function<void(double fraction)>;

/// The size of a preset's proxy for a picture shown `width` x `height` (after its turn): fitted as the
/// preset says, each side rounded down to an even number of at least 2 (4:2:0 pictures have even sides).
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
Size proxySize(Preset preset, double width, double height);

/// Writes an MP4 proxy of `source` to `destination`: its first video track decoded, turned upright by
/// its display matrix and by `rotation` (clockwise degrees; only multiples of 90 turn), HDR tone-mapped
/// to standard range, scaled to the preset's size and encoded as H.264 (High profile, BT.709, limited
/// range) with its first AAC audio track (else its first audio track) as AAC at 48 kHz, mono or stereo.
/// Timestamps are kept, so the proxy lasts as long as the source and stays in sync.
///
/// Whatever was at `destination` is removed first. The proxy is written to a new file beside it and
/// renamed into place when complete, so a failed proxy leaves no file behind. MediaError when the source
/// cannot be read, has no video track, is beyond MediaLimits or ends early, when the destination is the
/// source itself, or when the file cannot be written.
void make(const std::filesystem::path& source, const std::filesystem::path& destination, Preset preset, int rotation,
          const Progress& progress = {});

}  // namespace kestrune::ProxyMaker
