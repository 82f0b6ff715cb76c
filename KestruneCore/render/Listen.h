#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KestruneCore/analysis/SpeechEngine.h"
#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/media/MonoAudio.h"

namespace kestrune {

/// Hearing a stretch of an edit without its media: the stretch is mixed exactly as the renderer mixes the
/// whole edit, transcribed with word times on the edit's output timeline, and returned with the cuts that
/// fall inside it.
namespace Listen {

struct Result {
    Transcript transcript;       // word times on the output timeline
    std::vector<double> joins;   // output times at which a new piece starts strictly inside the stretch
    double duration = 0;         // end of the stretch minus its start, seconds

    bool operator==(const Result&) const = default;
};

/// The rate of the audio handed to the transcriber.
inline constexpr double transcriptionRate = 16000.0;

/// The part of a 48 kHz mix from `from` to `end` seconds at 16 kHz: from the whole part of from × 48,000 (at
/// least 0) to the whole part of end × 48,000 (at most the mix's end), each group of three samples averaged
/// (a remainder of one or two samples dropped), then one second of silence. RenderError "nothing to listen
/// to between <from> and <end>" when that part is empty.
MonoAudio stretch(std::span<const float> mix, double from, double end);

/// The part of `doc` that the stretch from `from` to `end` hears, as a document of its own that starts
/// `start` seconds into the edit: its pieces cut to the stretch widened by `margin` seconds on either side
/// (never before 0), its tracks and sounds moved with it, those wholly outside left out.
struct Window {
    EditDocument doc;
    double start = 0;
};
Window window(const EditDocument& doc, double from, double end, double margin);

/// Mixes `doc` with the clips' files from `media` (only the window of the stretch, with room for the
/// fades at its edges; levels are measured over that window), transcribes the stretch from `from` to `to` (absent: the
/// end of the edit) with `engine` in "en-US" through a private temporary WAV file (removed before returning,
/// whatever happens), and lists the joins inside it. Throws the RenderError of an empty stretch or of a clip
/// without media, and whatever the mix, the WAV file or the transcriber throws.
Result listen(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media, double from,
              std::optional<double> to, SpeechEngine& engine);

/// listen() with the installed en-US pocketsphinx recogniser.
Result listen(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media, double from,
              std::optional<double> to);

}  // namespace Listen

}  // namespace kestrune
