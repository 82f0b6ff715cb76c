/*
 * Turns the user's marks on words into a new list of pieces, with the source ranges that were cut
 * and brought back. Neighbouring words with the same change form a group; the cut groups split or
 * shorten pieces first, then the bring-back groups stretch, join or insert pieces in what is left.
 * Both steps find the piece of a word by the midpoint of its span. The input list is copied, so
 * the caller's base edit stays as it was.
 */
#include "Kestrune/transcript/CutPlan.h"

#include <QJsonDocument>
#include <algorithm>

namespace kestrune {

namespace {

// The tolerance on a midpoint test and the limits on lengths and gaps, in seconds. A remainder
// under 0.1 s goes in any case, and one under 0.5 s goes if no word's midpoint lies in it.
constexpr double holdTolerance = 0.001;
constexpr double shortestRemainder = 0.1;
constexpr double wordlessRemainder = 0.5;
constexpr double joinGap = 0.601;
constexpr double shortestPiece = 0.05;

// A run of words with the same change, from i through j, both included. `s` points into the
// caller's speech table, which must stay unchanged while groups are in use.
struct Group {
    const ClipSpeech* s = nullptr;
    QString clip;
    int i = 0;
    int j = 0;
    bool keep = false;
};

bool holds(const CutPiece& piece, double m) {
    return piece.a - holdTolerance <= m && m <= piece.b + holdTolerance;
}

bool anyWordIn(const ClipSpeech& s, double start, double end) {
    for (int k = 0; k < int(s.words.size()); ++k) {
        const double m = spanMidpoint(s, k);
        if (start - holdTolerance <= m && m <= end + holdTolerance) return true;
    }
    return false;
}

void cut(const Group& g, QList<CutPiece>& pieces, CutPlan& plan) {
    const ClipSpeech& s = *g.s;
    // A cut takes the outer edges of the windows on both sides of the run. With windows 1.8–2.0
    // and 3.0–3.3 it removes 1.8–3.3, so a piece 1.0–5.0 leaves 1.0–1.8 and 3.3–5.0.
    const double lo = s.cutWindow(g.i - 1).lo;
    const double hi = s.cutWindow(g.j).hi;
    QList<double> mids;
    for (int k = g.i; k <= g.j; ++k) mids.append(spanMidpoint(s, k));
    QList<CutPiece> out;
    out.reserve(pieces.size() + 1);
    for (const CutPiece& p : pieces) {
        // Only pieces that hold a midpoint of the run are split; others pass unchanged, even when
        // the window reaches into them.
        const bool affected = p.clip == g.clip &&
                              std::any_of(mids.begin(), mids.end(), [&](double m) { return holds(p, m); });
        if (!affected) {
            out.append(p);
            continue;
        }
        const auto keepRemainder = [&](double start, double end) {
            // The length is negative when the cut reaches past that end of the piece, and the
            // first test drops it too.
            const double length = end - start;
            if (length < shortestRemainder) return;
            if (length < wordlessRemainder && !anyWordIn(s, start, end)) return;
            out.append(CutPiece{p.clip, start, end, p.raw});
        };
        keepRemainder(p.a, std::min(lo, p.b));
        keepRemainder(std::max(p.a, hi), p.b);
    }
    pieces = std::move(out);
    // The reported range is held inside the clip, from 0 to its duration.
    plan.cuts.append(SourceRange{g.clip, std::max(lo, 0.0), std::min(hi, s.duration)});
}

void restore(const Group& g, QList<CutPiece>& pieces, CutPlan& plan, const CutMarks& marks) {
    const ClipSpeech& s = *g.s;
    const int count = int(s.words.size());
    // A bring-back takes the inner edges of the same windows: with 1.8–2.0 and 3.0–3.3 it adds
    // 2.0–3.0, less than a cut of those words removes.
    const double ra = s.cutWindow(g.i - 1).hi;
    const double rb = s.cutWindow(g.j).lo;
    plan.restores.append(SourceRange{g.clip, ra, rb});
    const auto kept = [&](int k) { return marks.isKept(WordKey{g.clip, k}); };
    const bool beforeKept = g.i >= 1 && kept(g.i - 1);
    const bool afterKept = g.j + 1 < count && kept(g.j + 1);
    std::optional<int> before;
    for (int k = g.i - 1; k >= 0; --k)
        if (kept(k)) {
            before = k;
            break;
        }
    std::optional<int> after;
    for (int k = g.j + 1; k < count; ++k)
        if (kept(k)) {
            after = k;
            break;
        }
    // The new stretch goes beside the nearest kept word, the earlier one first; the right side is
    // looked up only when the left has no piece. The extra keys come from that piece, else from
    // any piece of the clip.
    const std::optional<int> left = pieceHolding(before, s, pieces);
    const std::optional<int> right = left ? std::nullopt : pieceHolding(after, s, pieces);
    QJsonObject raw;
    if (left) {
        raw = pieces[*left].raw;
    } else if (right) {
        raw = pieces[*right].raw;
    } else {
        const auto same = std::find_if(pieces.begin(), pieces.end(),
                                       [&](const CutPiece& p) { return p.clip == g.clip; });
        if (same != pieces.end()) raw = same->raw;
    }
    if (left) {
        int x = *left;
        CutPiece& l = pieces[x];
        // Stretches the left piece only when the word directly before the run is kept and the gap
        // is small; otherwise a new piece follows it. From here x names the piece that holds the
        // run.
        if (beforeKept && ra - l.b <= joinGap && l.a <= ra) {
            l.b = std::max(l.b, rb);
        } else {
            pieces.insert(x + 1, CutPiece{g.clip, ra, rb, raw});
            x = x + 1;
        }
        if (afterKept) {
            const std::optional<int> next = pieceHolding(g.j + 1, s, pieces);
            if (next && *next == x + 1) {
                CutPiece& xp = pieces[x];
                const CutPiece& n = pieces[*next];
                if (n.a - xp.b <= joinGap && xp.a <= n.a) {
                    // Two pieces can become one only if their extras agree, since one would be
                    // lost. Otherwise the first is held back to the start of the next, so that
                    // they don't overlap.
                    if (extrasKey(xp.raw) == extrasKey(n.raw)) {
                        xp.b = std::max(xp.b, n.b);
                        pieces.removeAt(*next);
                    } else {
                        xp.b = std::min(xp.b, n.a);
                    }
                }
            }
        }
    } else if (!right) {
        // No kept word of the clip has a piece, so the stretch goes to the end of the edit.
        pieces.append(CutPiece{g.clip, ra, rb, raw});
    } else {
        CutPiece& r = pieces[*right];
        if (afterKept && r.a - rb <= joinGap && rb <= r.b) {
            r.a = std::min(r.a, ra);
        } else {
            pieces.insert(*right, CutPiece{g.clip, ra, rb, raw});
        }
    }
}

}  // namespace

double spanMidpoint(const ClipSpeech& speech, int i) {
    const ClipSpeech::Span span = speech.wordSpan(i);
    return (span.start + span.end) / 2;
}

std::optional<int> pieceHolding(std::optional<int> i, const ClipSpeech& speech, const QList<CutPiece>& pieces) {
    if (!i) return std::nullopt;
    const double m = spanMidpoint(speech, *i);
    const QString clip = QString::fromStdString(speech.id);
    for (int k = 0; k < int(pieces.size()); ++k)
        if (pieces[k].clip == clip && holds(pieces[k], m)) return k;
    return std::nullopt;
}

QString extrasKey(const QJsonObject& raw) {
    QJsonObject extras = raw;
    extras.remove("clip");
    extras.remove("in");
    extras.remove("out");
    // QJsonObject keeps its keys sorted, so its compact text is the sorted form.
    return QString::fromUtf8(QJsonDocument(extras).toJson(QJsonDocument::Compact));
}

CutPlan buildCutPlan(const QList<CutPiece>& base, const QHash<QString, ClipSpeech>& speech,
                     const QStringList& order, const CutMarks& marks) {
    // Phase 1: the runs of marked words, clip by clip.
    QList<Group> groups;
    for (const QString& clip : order) {
        const auto found = speech.constFind(clip);
        if (found == speech.constEnd()) continue;
        const ClipSpeech& s = *found;
        const int count = int(s.words.size());
        // Finds the longest runs whose mark differs from the edit. If words 3 and 4 are marked cut
        // and 5 is unchanged, the group is 3 through 4 and the search resumes at 5.
        for (int i = 0; i < count;) {
            const bool keep = marks.isKept(WordKey{clip, i});
            if (keep == marks.baseState(WordKey{clip, i})) {
                ++i;
                continue;
            }
            int j = i;
            while (j + 1 < count) {
                const WordKey next{clip, j + 1};
                const bool nextKeep = marks.isKept(next);
                if (nextKeep != keep || nextKeep == marks.baseState(next)) break;
                ++j;
            }
            groups.append(Group{&s, clip, i, j, keep});
            i = j + 1;
        }
    }

    CutPlan plan;
    QList<CutPiece> pieces = base;
    // Phase 2: the cuts; phase 3: the bring-backs, on what the cuts left.
    for (const Group& g : groups)
        if (!g.keep) cut(g, pieces, plan);
    for (const Group& g : groups)
        if (g.keep) restore(g, pieces, plan, marks);
    // Phase 4: no sliver of a piece.
    pieces.removeIf([](const CutPiece& p) { return p.b - p.a < shortestPiece; });
    plan.pieces = std::move(pieces);
    return plan;
}

}  // namespace kestrune
