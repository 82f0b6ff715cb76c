#pragma once

#include "Kestrune/link/HistoryStep.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace kestrune {

/// 0.0 and -0.0 hash alike, as they compare equal.
size_t qHash(const SourceRange& range, size_t seed = 0);

/// One recognised word, by its clip and its position among that clip's words sorted by start.
struct WordKey {
    QString clip;
    int i = 0;
    bool operator==(const WordKey&) const = default;
};
size_t qHash(const WordKey& key, size_t seed = 0);

/// A word as the transcript lists it; `id` is its position in the list.
struct TWord {
    int id = 0;
    QString clip;
    int i = 0;
    QString text;
    double a = 0;  ///< the word's span in its clip, seconds
    double b = 0;
    bool base = false;         ///< the current edit keeps it
    std::optional<int> piece;  ///< the edit's piece that keeps it
    WordKey key() const { return {clip, i}; }
};

/// A half-open range of word ids.
struct WordRange {
    int lower = 0;
    int upper = 0;
    bool operator==(const WordRange&) const = default;
    int size() const { return upper - lower; }
};

/// A closed range of numbers (a selection of word ids, a stretch of time).
template <typename T>
struct ClosedRange {
    T lower{};
    T upper{};
    bool operator==(const ClosedRange&) const = default;
    bool contains(T value) const { return lower <= value && value <= upper; }
};

/// One line of the transcript: "clip:i" of its first word, and its words.
struct TLine {
    QString id;
    WordRange words;
    bool operator==(const TLine&) const = default;
};

/// One kept piece of an edit, with the whole piece object as it was read.
struct CutPiece {
    QString clip;
    double a = 0;  ///< "in"
    double b = 0;  ///< "out"
    QJsonObject raw;

    /// A piece object with a text "clip" and numbers "in" and "out"; none otherwise.
    static std::optional<CutPiece> fromPiece(const QJsonObject& piece);
};

/// Who cut a word that the current edit no longer has.
enum class CutBy { ai, you, unknown };

/// The edit that the user's marks would make.
struct CutPlan {
    QList<CutPiece> pieces;
    QList<SourceRange> cuts;
    QList<SourceRange> restores;
};

/// One entry of the transcript as the screen lays it out: a line, or a folded run of cut lines.
struct TranscriptSection {
    struct Cut {
        QString id;  ///< the first line's id
        QList<TLine> lines;
        std::optional<CutBy> by;  ///< shared by every word of the run, else none
    };
    std::variant<TLine, Cut> value;

    bool isLine() const { return std::holds_alternative<TLine>(value); }
    /// The line's id, or "cut " and the run's id.
    QString identity() const;
};

/// How one word stands.
struct WordState {
    enum class Kind { cut, kept, cutting, restoring };
    Kind kind = Kind::kept;
    CutBy by = CutBy::unknown;  ///< for `cut`
    bool operator==(const WordState&) const = default;
};

/// The output start of each piece: 0, then the running sum of the earlier pieces' lengths.
QList<double> cutPieceStarts(const QList<CutPiece>& pieces);

/// Seconds rounded to hundredths, halves away from zero, as the server takes them.
double roundedCents(double seconds);

/// "%d:%02d" of whole seconds, rounded down ("0:59" for 59.99).
QString clockText(double seconds);
/// "%.1f s" below a minute, else "%d:%04.1f" (tenths rounded first, so 119.96 gives "2:00.0").
QString durationText(double seconds);

}  // namespace kestrune
