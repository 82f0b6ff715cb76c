/*
 * Answers what an edit shows at a time t by scanning the document's lists on each call, helped by
 * two facts worked out at construction: where the pieces start and whether look processing is
 * needed. A full-screen b-roll is sought first and the piece timeline is the fallback, for the
 * main picture and the local grade alike. The list of pictures for a whole frame is put together
 * from these smaller lookups, so its choices follow theirs.
 */
#include "KestruneCore/render/TimelineLookups.h"

#include <algorithm>

#include "KestruneCore/render/BRollLayout.h"

namespace kestrune {

namespace {

bool computeNeedsLook(const EditDocument& doc) {
    if (!doc.frames.empty() || !doc.moves.empty() || !doc.transitions.empty() || !doc.effects.empty()) return true;
    if (doc.grade) return true;
    for (const EditDocument::BRoll& b : doc.broll)
        if (!BRollLayout::isFullScreen(b) || b.zoom || b.grade) return true;
    return std::any_of(doc.pieces.begin(), doc.pieces.end(), [](const EditDocument::Piece& p) { return p.grade.has_value(); });
}

}  // namespace

// The parameter is moved into `doc_` first and the other two members are worked out from `doc_`.
// Members initialise in declaration order, so `doc_` must stay declared ahead of them.
TimelineLookups::TimelineLookups(EditDocument doc)
    : doc_(std::move(doc)), starts_(doc_.pieceStarts()), needsLook_(computeNeedsLook(doc_)) {}

std::optional<std::size_t> TimelineLookups::fullScreenBRoll(double t) const {
    // Counting down meets the topmost match first. The test compares before it decrements, so the
    // unsigned index stops cleanly at 0 and an empty list is skipped.
    for (std::size_t i = doc_.broll.size(); i-- > 0;) {
        const EditDocument::BRoll& b = doc_.broll[i];
        if (b.from <= t && t < b.to && BRollLayout::isFullScreen(b)) return i;
    }
    return std::nullopt;
}

// Pieces lie end to end, so each start is the sum of the lengths before it. With source ranges 2
// to 5 and 10 to 14 the running ends are 3 and 7: t = 3 gives piece 1 with start 3, and t = 7
// gives none.
std::optional<std::pair<std::size_t, double>> TimelineLookups::piece(double t) const {
    double end = 0;
    for (std::size_t i = 0; i < doc_.pieces.size(); ++i) {
        const EditDocument::Piece& p = doc_.pieces[i];
        const double start = end;
        end += p.out - p.in;
        if (end > t) return std::pair{i, start};  // the first piece whose running end passes t
    }
    return std::nullopt;
}

std::optional<TimelineLookups::Source> TimelineLookups::mainSource(double t) const {
    if (const auto b = fullScreenBRoll(t)) {
        const EditDocument::BRoll& broll = doc_.broll[*b];
        return Source{broll.clip, t + broll.srcIn - broll.from, broll.crop};
    }
    return pieceSource(t);
}

std::optional<TimelineLookups::Source> TimelineLookups::pieceSource(double t) const {
    const auto found = piece(t);
    if (!found) return std::nullopt;
    const EditDocument::Piece& p = doc_.pieces[found->first];
    // The offset into the piece is added to its in point: a piece cut from 10 to 14 that starts at
    // 3 shows source time 4 + 10 - 3 = 11 at t = 4.
    return Source{p.clip, t + p.in - found->second, p.crop};
}

std::vector<TimelineLookups::ActiveBRoll> TimelineLookups::activeBRolls(double t) const {
    std::vector<ActiveBRoll> out;
    const auto width = static_cast<double>(doc_.format.width);
    const auto height = static_cast<double>(doc_.format.height);
    for (std::size_t i = 0; i < doc_.broll.size(); ++i) {
        const EditDocument::BRoll& b = doc_.broll[i];
        if (BRollLayout::isFullScreen(b) || !(b.from <= t && t < b.to)) continue;
        if (const auto rect = BRollLayout::rect(b, width, height)) out.push_back({i, b, *rect});
    }
    return out;
}

std::optional<EditDocument::Grade> TimelineLookups::grade(double t) const {
    std::optional<EditDocument::Grade> local;
    // A full-screen b-roll settles the local grade even when it has none: the piece beneath is
    // then not consulted and the document's grade applies alone.
    if (const auto b = fullScreenBRoll(t)) {
        local = doc_.broll[*b].grade;
    } else {
        for (std::size_t i = 0; i < doc_.pieces.size(); ++i) {
            const EditDocument::Piece& p = doc_.pieces[i];
            if (starts_[i] <= t && t < starts_[i] + (p.out - p.in)) {
                local = p.grade;
                break;
            }
        }
    }
    if (local && doc_.grade) return doc_.grade->merged(*local);  // the local knobs win where set
    if (local) return local;
    return doc_.grade;
}

std::optional<std::size_t> TimelineLookups::freeze(double t) const {
    for (std::size_t i = 0; i < doc_.freezes.size(); ++i)
        if (doc_.freezes[i].from <= t && t < doc_.freezes[i].to) return i;
    return std::nullopt;
}

bool TimelineLookups::frameOverFullBRoll(double t) const {
    const EditDocument::Frame* last = nullptr;
    // There is no early exit: a later frame replaces an earlier one, so where frames overlap only
    // the last one's `overBroll` counts.
    for (const EditDocument::Frame& frame : doc_.frames)
        if (frame.from <= t && t < frame.to) last = &frame;
    return last && last->overBroll.value_or(false) && fullScreenBRoll(t);
}

std::vector<TimelineLookups::Read> TimelineLookups::reads(double t) const {
    using Use = Read::Use;
    std::vector<Read> out;
    const std::optional<std::size_t> frozen = freeze(t);
    if (frozen) {
        const EditDocument::Still& still = doc_.freezes[*frozen].still;
        out.push_back(
            {Use::freeze, *frozen, {still.clip.value_or(""), still.t.value_or(0), std::nullopt}, {}});
    } else if (auto main = mainSource(t)) {
        out.push_back({Use::main, 0, std::move(*main), {}});
    }
    for (ActiveBRoll& card : activeBRolls(t))
        out.push_back({Use::card,
                       card.index,
                       {card.broll.clip, t + card.broll.srcIn - card.broll.from, card.broll.crop},
                       card.rect});
    // A document with a layer frame always has `needsLook_` set, so that test never drops a
    // frame's picture; a freeze does leave out both the speaker and the grounds.
    if (!frozen && needsLook_) {
        if (frameOverFullBRoll(t))
            if (auto speaker = pieceSource(t)) out.push_back({Use::speaker, 0, std::move(*speaker), {}});
        for (std::size_t i = 0; i < doc_.frames.size(); ++i) {
            const EditDocument::Frame& frame = doc_.frames[i];
            if (frame.image && frame.from <= t && t < frame.to)
                out.push_back({Use::ground, i, {*frame.image, 0, std::nullopt}, {}});
        }
    }
    return out;
}

bool TimelineLookups::needsLook() const {
    return needsLook_;
}

}  // namespace kestrune
