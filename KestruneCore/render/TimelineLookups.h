#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune {

/// What an edit document shows at one time of the output timeline: the main picture's source, the boxed
/// b-rolls and their places, the grade in force, and whether the document needs look processing at all.
/// The render loop, the chunk keys and the audio agree on what is on screen by asking the same lookups.
/// Holds its own copy of the document; every lookup is const and safe to call from several threads.
/// A b-roll, piece or layer covers t when from <= t < to; among several b-rolls the last in the list is on top.
class TimelineLookups {
public:
    /// A source picture: a clip, the time in it and the crop.
    struct Source {
        std::string clip;
        double time = 0;
        std::optional<EditDocument::Rect> crop;

        bool operator==(const Source&) const = default;
    };

    /// A boxed b-roll on screen: its position in the document's list, the record and its rect on the
    /// unscaled canvas (document pixels).
    struct ActiveBRoll {
        std::size_t index = 0;
        EditDocument::BRoll broll;
        EditDocument::Rect rect;
    };

    /// A picture that one output frame takes from a clip, and what it is for.
    struct Read {
        enum class Use {
            main,     // the main picture: the topmost full-screen b-roll, else the piece
            card,     // a windowed b-roll's card
            speaker,  // the piece shown inside a layer frame while a full-screen b-roll plays
            freeze,   // a freeze's still
            ground,   // the picture a layer frame stands on
        };
        Use use = Use::main;
        /// card: the b-roll's position in the document's `broll`; freeze: in `freezes`; ground: in `frames`.
        std::size_t index = 0;
        /// The clip, the time in it and the crop. A freeze's still gives its clip (empty when it names only a
        /// file) and its `t`; a ground is the frame's `image` at 0.
        Source source;
        /// card: its place on the unscaled canvas (document pixels).
        EditDocument::Rect rect;
    };

    explicit TimelineLookups(EditDocument doc);

    const EditDocument& document() const { return doc_; }

    /// The topmost full-screen b-roll covering t, else the piece covering t; none past the last piece.
    std::optional<Source> mainSource(double t) const;
    /// The piece covering t, whatever b-rolls cover it.
    std::optional<Source> pieceSource(double t) const;
    /// The boxed b-rolls covering t that have a rect, in document order.
    std::vector<ActiveBRoll> activeBRolls(double t) const;
    /// The local grade (topmost full-screen b-roll covering t, else the piece covering t) laid knob by knob
    /// over the document's grade; none when neither exists.
    std::optional<EditDocument::Grade> grade(double t) const;
    /// Index of the first freeze covering t.
    std::optional<std::size_t> freeze(double t) const;
    /// True when the last layer frame covering t has `overBroll` true and a full-screen b-roll covers t.
    bool frameOverFullBRoll(double t) const;
    /// Every picture the frame at t is drawn from, in drawing order: the freeze's still (the first freeze
    /// covering t; then there is no main picture) or the main picture, the windowed b-roll cards, the piece
    /// inside a layer frame over a full-screen b-roll, and the grounds of the layer frames (with the look,
    /// and not under a freeze). The render decodes what it reads from here and the chunk keys name all of
    /// it, so that a picture cannot be drawn without entering the key of its chunk.
    std::vector<Read> reads(double t) const;
    /// True when any frame, move, transition or effect exists, the document or a piece has a grade, or a
    /// b-roll is boxed or has a zoom or a grade.
    bool needsLook() const;

private:
    /// Index of the topmost full-screen b-roll covering t.
    std::optional<std::size_t> fullScreenBRoll(double t) const;
    /// Index of the piece covering t and its start.
    std::optional<std::pair<std::size_t, double>> piece(double t) const;

    EditDocument doc_;
    std::vector<double> starts_;
    bool needsLook_ = false;
};

}  // namespace kestrune
