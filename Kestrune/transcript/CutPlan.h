#pragma once

#include "Kestrune/analysis/ClipSpeech.h"
#include "Kestrune/transcript/TranscriptTypes.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrune {

/// How the cut plan reads the words' marks.
struct CutMarks {
    std::function<bool(const WordKey&)> isKept;     ///< the user's mark, else the edit's
    std::function<bool(const WordKey&)> baseState;  ///< the edit's: kept or not
};

/// Builds the edit that the marks make of `base`: runs of marked words found clip by clip (`order`: the
/// speech's clip ids in code-point order), cuts as wide as the windows around a run allow, bring-backs as
/// narrow, joined to the next kept piece across a gap of at most 0.601 s; pieces under 0.05 s dropped.
CutPlan buildCutPlan(const QList<CutPiece>& base, const QHash<QString, ClipSpeech>& speech,
                     const QStringList& order, const CutMarks& marks);

/// A piece's keys other than "clip", "in" and "out" as sorted JSON text: equal for equal extras.
QString extrasKey(const QJsonObject& raw);

/// The first piece of the clip whose stretch (±0.001 s) holds the midpoint of word `i`'s span.
std::optional<int> pieceHolding(std::optional<int> i, const ClipSpeech& speech, const QList<CutPiece>& pieces);

/// The midpoint of a word's span.
double spanMidpoint(const ClipSpeech& speech, int i);

}  // namespace kestrune
