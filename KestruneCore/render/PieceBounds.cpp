/*
 * Brings each piece's start and end times inside what its clip can supply, and rejects pieces that
 * cannot be brought inside. fittedToMedia sorts the clips into photos and probed lengths, then
 * hands both to fitted, which corrects a copy of the document. A clip that ends up in neither set
 * still has its times checked for order and raised to 0.
 */
#include "KestruneCore/render/PieceBounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune::PieceBounds {

namespace {

std::string named(std::size_t index, const std::string& clip) {
    return "piece " + std::to_string(index + 1) + " (clip " + clip + ")";
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

}  // namespace

EditDocument fitted(const EditDocument& doc, const std::map<std::string, double>& durations,
                    const std::set<std::string>& photos) {
    EditDocument out = doc;
    for (std::size_t i = 0; i < out.pieces.size(); ++i) {
        EditDocument::Piece& p = out.pieces[i];
        // Written as a negation so that a NaN time is refused too.
        if (!(p.in <= p.out)) throw RenderError(named(i, p.clip) + " ends before it starts");
        p.in = std::max(p.in, 0.0);
        // A piece from -3 to -1 passes the check above, so after `in` becomes 0 its `out` must
        // follow, giving an empty piece at 0.
        p.out = std::max(p.out, p.in);
        if (photos.count(p.clip)) {
            p.out = std::min(p.out, p.in + longestPhotoPiece);
            continue;
        }
        const auto known = durations.find(p.clip);
        if (known == durations.end() || !std::isfinite(known->second) || known->second <= 0) continue;
        const double end = known->second;
        if (p.in >= end)
            throw RenderError(named(i, p.clip) + " starts past the clip's end (" + seconds(end) + ")");
        // The throw above leaves `in` below `end`, which std::clamp needs of its bounds; with a
        // 12.5 s clip, 10 to 15 becomes 10 to 12.5.
        p.out = std::clamp(p.out, p.in, end);
    }
    return out;
}

EditDocument fittedToMedia(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media) {
    std::map<std::string, double> durations;
    std::set<std::string> photos;
    for (const EditDocument::Piece& p : doc.pieces) {
        if (durations.count(p.clip) || photos.count(p.clip)) continue;
        const auto file = media.find(p.clip);
        if (file == media.end()) continue;
        if (mediaKind(file->second) == MediaKind::photo) {
            photos.insert(p.clip);
            continue;
        }
        try {
            // When the probe throws, nothing is assigned, and fitted then leaves the piece's end
            // alone.
            durations[p.clip] = MediaProbe::probe(file->second).duration;
        } catch (const std::exception&) {
        }
    }
    return fitted(doc, durations, photos);
}

}  // namespace kestrune::PieceBounds
