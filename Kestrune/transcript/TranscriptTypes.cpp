/*
 * Hashing, parsing, timing and text helpers for the transcript's value types. They keep no state,
 * and the text helpers accept broken times without failing.
 */
#include "Kestrune/transcript/TranscriptTypes.h"

#include <QHashFunctions>
#include <cmath>

namespace kestrune {

size_t qHash(const SourceRange& range, size_t seed) {
    // Adding 0.0 turns -0.0 into 0.0.
    return qHashMulti(seed, range.clip, range.a + 0.0, range.b + 0.0);
}

size_t qHash(const WordKey& key, size_t seed) {
    return qHashMulti(seed, key.clip, key.i);
}

// The whole object is kept beside the three parsed fields, so its other keys aren't lost. Whether
// "out" lies after "in" isn't checked here.
std::optional<CutPiece> CutPiece::fromPiece(const QJsonObject& piece) {
    const QJsonValue clip = piece.value("clip");
    const QJsonValue in = piece.value("in");
    const QJsonValue out = piece.value("out");
    if (!clip.isString() || !in.isDouble() || !out.isDouble()) return std::nullopt;
    return CutPiece{clip.toString(), in.toDouble(), out.toDouble(), piece};
}

QString TranscriptSection::identity() const {
    if (const auto* line = std::get_if<TLine>(&value)) return line->id;
    // The run's id is its first line's id, so the prefix makes a line and a run starting with it
    // differ, and folding a line counts as a new row.
    return QStringLiteral("cut ") + std::get<Cut>(value).id;
}

// Pieces 2 to 5 and 10 to 12 start at 0 and 3; the total length, 5, isn't in the list.
QList<double> cutPieceStarts(const QList<CutPiece>& pieces) {
    QList<double> starts;
    starts.reserve(pieces.size());
    double at = 0;
    for (const CutPiece& piece : pieces) {
        starts.append(at);
        at += piece.b - piece.a;
    }
    return starts;
}

double roundedCents(double seconds) {
    return std::round(seconds * 100) / 100;
}

namespace {
// Whole seconds that fit an int: a huge or broken time shows as 0 or the largest clock, never undefined.
long long wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return seconds >= 1e12 ? 1'000'000'000'000LL : static_cast<long long>(std::floor(seconds));
}
}  // namespace

// Minutes never turn into hours: 3725 gives "62:05".
QString clockText(double seconds) {
    const long long n = wholeSeconds(seconds);
    return QString::asprintf("%lld:%02lld", n / 60, n % 60);
}

QString durationText(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    if (seconds < 60) return QString::asprintf("%.1f s", seconds);
    // Rounding before splitting lets the carry reach the minutes: 75.25 becomes 753 tenths, shown
    // as "1:15.3".
    const double tenths = std::round(std::min(seconds, 1e12) * 10);
    const long long whole = static_cast<long long>(tenths) / 10;
    const long long tenth = static_cast<long long>(tenths) % 10;
    return QString::asprintf("%lld:%02lld.%lld", whole / 60, whole % 60, tenth);
}

}  // namespace kestrune
