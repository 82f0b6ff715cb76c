/*
 * Keeps the editable transcript of a project: words laid out in edit order, grouped in lines, with
 * the user's pending cuts, bring-backs and notes on top. `load` reads the edit and the clips'
 * speech, rebuilds the words and lines, carries marks and notes over and works out who made each
 * cut. Each change of marks runs `recompute`, which derives the plan, warnings, preview skips and
 * screen sections from the base edit and the marks. `send` hands the plan to the server and the
 * notes to the chat, clears what went out and loads again. Word ids are positions in the current
 * word list and change with a load, so marks are kept by clip and word index instead.
 */
#include "Kestrune/transcript/TranscriptModel.h"

#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/UserDefaults.h"
#include "Kestrune/transcript/CutPlan.h"
#include "Kestrune/transcript/TranscriptSections.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// Beyond this many steps pushUndo drops the oldest one.
constexpr int undoLimit = 200;
// The same tolerance as the cut plan's midpoint test; if they differed, a word shown here as kept
// could be one for which the plan finds no piece.
constexpr double wordTolerance = 0.001;

bool pieceHolds(const CutPiece& piece, double m) {
    return piece.a - wordTolerance <= m && m <= piece.b + wordTolerance;
}

// Only regular files of a bounded size: the project's files are open to outside tools (a pipe would block).
std::optional<QJsonObject> readObject(const QString& path) {
    bool ok = false;
    const QByteArray bytes = FileOps::readAll(path, &ok);
    if (!ok) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// Gives the raw bytes, for the comparison in refreshRenderURL; an unreadable file is told apart
// from an empty one.
std::optional<QByteArray> readBytes(const QString& path) {
    bool ok = false;
    const QByteArray bytes = FileOps::readAll(path, &ok);
    if (!ok) return std::nullopt;
    return bytes;
}

// An entry that is not an object rejects the whole list, while an object that CutPiece cannot read
// is skipped on its own. A missing list gives no pieces, which makes each word count as cut.
QList<CutPiece> piecesOf(const QJsonObject& edit) {
    QList<CutPiece> pieces;
    const QJsonValue given = edit.value("pieces");
    if (!given.isArray()) return pieces;
    const QJsonArray array = given.toArray();
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); })) return pieces;
    for (const QJsonValue& value : array)
        if (std::optional<CutPiece> piece = CutPiece::fromPiece(value.toObject())) pieces.append(*piece);
    return pieces;
}

// The edit snapshot lies beside the movie: "out/cut.mp4" with number 3 gives "out/v3.edit.json"
// under the versions folder. The number is dereferenced unchecked, so callers must have tested it.
QString versionEditPath(const QString& dir, const RenderVersion& version) {
    const QString movie = QDir(dir).filePath(version.file);
    return QFileInfo(movie).dir().filePath(QStringLiteral("v%1.edit.json").arg(*version.number));
}

// Looks at the last character only, so a word that ends in a closing quote after its full stop
// does not count.
bool endsSentence(const QString& text) {
    if (text.isEmpty()) return false;
    const QChar last = text.back();
    return last == u'.' || last == u'?' || last == u'!';
}

QString trimmed(const QString& text) {
    return text.trimmed();
}

QJsonObject rangeObject(const SourceRange& range) {
    return QJsonObject{{"clip", range.clip}, {"a", roundedCents(range.a)}, {"b", roundedCents(range.b)}};
}

QString plural(qsizetype n, const QString& word) {
    return QString::number(n) + u' ' + word + (n == 1 ? QString() : QStringLiteral("s"));
}

const char* lookOf(WordState::Kind kind) {
    switch (kind) {
    case WordState::Kind::cut: return "cut";
    case WordState::Kind::kept: return "kept";
    case WordState::Kind::cutting: return "cutting";
    case WordState::Kind::restoring: return "restoring";
    }
    return "kept";
}

}  // namespace

// A null exporter or bridge leaves its functions empty, and the model tests each of them before it
// calls. The lambdas hold QPointers, so a service destroyed later gives empty results and not a
// dangling call.
TranscriptModel::Services TranscriptModel::Services::of(Exporter* renders, PhoneBridge* link, AIConsent* consent,
                                                        UserDefaults* defaults, const QString& project) {
    Services services;
    services.defaults = defaults;
    services.consent = consent;
    if (renders) {
        QPointer<Exporter> queue(renders);
        services.versions = [queue] { return queue ? queue->versions() : std::vector<RenderVersion>{}; };
        services.versionsDir = [queue] { return queue ? queue->versionsDir() : std::nullopt; };
    }
    if (link) {
        QPointer<PhoneBridge> bridge(link);
        services.history = [bridge, project] {
            return bridge ? bridge->history().value(project) : QList<HistoryStep>{};
        };
        // The arguments are taken by value because a coroutine keeps its own copies of them while
        // it is suspended; references could outlive what they name.
        services.transcriptCut = [bridge](QString name, QList<QJsonObject> base, QList<QJsonObject> pieces,
                                          QList<QJsonObject> cuts,
                                          QList<QJsonObject> restores) -> QCoro::Task<TranscriptCutReply> {
            // A reply without an error text; `send` then falls back to its general message.
            if (!bridge) co_return TranscriptCutReply{false, false, std::nullopt};
            co_return co_await bridge->transcriptCut(name, base, pieces, cuts, restores);
        };
    }
    return services;
}

TranscriptModel::TranscriptModel(ProjectStore& store, Services services, QObject* parent)
    : QObject(parent), store_(store), services_(std::move(services)) {
    sectionsModel_ = new TranscriptSections(*this);
    // The rows show note text as well as sections, so a change of either one refreshes the list
    // model.
    connect(this, &TranscriptModel::sectionsChanged, sectionsModel_, &TranscriptSections::refresh);
    connect(this, &TranscriptModel::notesChanged, sectionsModel_, &TranscriptSections::refresh);
    // The bars draw on the plan, notes, selection, target and marks, so these signals are folded
    // into a single one for them to follow.
    for (auto signal : {&TranscriptModel::planChanged, &TranscriptModel::notesChanged,
                        &TranscriptModel::selectionChanged, &TranscriptModel::targetChanged,
                        &TranscriptModel::overridesChanged})
        connect(this, signal, this, &TranscriptModel::barsChanged);
    // The stored target: a number, else nothing (and whatever else was stored goes).
    std::optional<double> stored;
    if (services_.defaults) {
        const QVariant value = services_.defaults->value(targetKey());
        const int type = value.metaType().id();
        if (type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong ||
            type == QMetaType::Float || type == QMetaType::UInt || type == QMetaType::ULongLong) {
            const double number = value.toDouble();
            if (std::isfinite(number)) stored = number;
        }
    }
    setTarget(stored);
}

TranscriptModel::~TranscriptModel() = default;

QObject* TranscriptModel::sectionsObject() const {
    return sectionsModel_;
}

// The project's name is part of the key, so each project has its own target in the shared
// defaults.
QString TranscriptModel::targetKey() const {
    return QStringLiteral("transcriptTarget.") + store_.name();
}

// Setters: a field with equality tells only of a change.

void TranscriptModel::setTarget(std::optional<double> target) {
    // The defaults are brought in line before the equality test, so they are updated even when the
    // target in memory stays the same.
    if (services_.defaults) {
        if (target)
            services_.defaults->setValue(targetKey(), *target);
        else
            services_.defaults->remove(targetKey());
    }
    if (target_ == target) return;
    target_ = target;
    emit targetChanged();
}

// An invalid, null, non-numeric or infinite value clears the target.
void TranscriptModel::setTargetValue(const QVariant& value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    setTarget(value.isValid() && !value.isNull() && ok && std::isfinite(number) ? std::optional(number)
                                                                                 : std::nullopt);
}

void TranscriptModel::setSelection(std::optional<Selection> selection) {
    if (selection_ == selection) return;
    selection_ = selection;
    emit selectionChanged();
}

void TranscriptModel::setProblem(std::optional<QString> problem) {
    if (problem_ == problem) return;
    problem_ = std::move(problem);
    emit problemChanged();
}

void TranscriptModel::setSent(std::optional<QString> sent) {
    if (sent_ == sent) return;
    sent_ = std::move(sent);
    emit sentChanged();
}

void TranscriptModel::setSending(bool sending) {
    if (sending_ == sending) return;
    sending_ = sending;
    emit sendingChanged();
}

void TranscriptModel::setOverrides(QHash<WordKey, bool> overrides) {
    if (overrides_ == overrides) return;
    overrides_ = std::move(overrides);
    emit overridesChanged();
}

void TranscriptModel::setNotes(QHash<QString, QString> notes) {
    if (notes_ == notes) return;
    notes_ = std::move(notes);
    emit notesChanged();
}

void TranscriptModel::setRenderURL(std::optional<QUrl> url) {
    if (renderURL_ == url) return;
    renderURL_ = std::move(url);
    emit renderURLChanged();
}

void TranscriptModel::setHasEdit(bool hasEdit) {
    if (hasEdit_ == hasEdit) return;
    hasEdit_ = hasEdit;
    emit hasEditChanged();
}

// Signals without comparing, unlike the setters above. The sections are rebuilt whole, and a
// listener should expect the signal even when they come out the same.
void TranscriptModel::setSections(QList<TranscriptSection> sections) {
    sections_ = std::move(sections);
    emit sectionsChanged();
}

void TranscriptModel::setNote(const QString& line, const QString& text) {
    // `value` gives an empty string for a missing line too, so `contains` is needed to tell an
    // empty note from no note.
    if (notes_.value(line) == text && notes_.contains(line)) return;
    notes_.insert(line, text);
    emit notesChanged();
}

// Queries.

int TranscriptModel::noteCount() const {
    // A note that is empty or only white space is not counted, so opening one without writing does
    // not make something to send.
    return int(std::count_if(notes_.begin(), notes_.end(), [](const QString& t) { return !trimmed(t).isEmpty(); }));
}

double TranscriptModel::baseLength() const {
    double sum = 0;
    for (const CutPiece& piece : base_) sum += piece.b - piece.a;
    return sum;
}

double TranscriptModel::planLength() const {
    double sum = 0;
    for (const CutPiece& piece : plan_.pieces) sum += piece.b - piece.a;
    return sum;
}

// False for a word that is no longer in the table, so a mark or key left from an earlier load can
// be asked about.
bool TranscriptModel::baseState(const WordKey& key) const {
    const auto found = index_.constFind(key);
    return found != index_.constEnd() && *found < words_.size() && words_[*found].base;
}

// The user's mark wins over the edit. The plan, the selection tests and the rows ask here, so they
// agree on what is kept.
bool TranscriptModel::isKept(const WordKey& key) const {
    const auto mark = overrides_.constFind(key);
    if (mark != overrides_.constEnd()) return *mark;
    return baseState(key);
}

// The comparisons with the optional are true only when a mark exists and has that value. A mark
// that agrees with the edit therefore shows as the plain kept or cut state, not as a pending
// change.
WordState TranscriptModel::state(const TWord& word) const {
    const auto mark = overrides_.constFind(word.key());
    const std::optional<bool> override =
        mark == overrides_.constEnd() ? std::nullopt : std::optional<bool>(*mark);
    if (word.base) return {override == false ? WordState::Kind::cutting : WordState::Kind::kept};
    if (override == true) return {WordState::Kind::restoring};
    return {WordState::Kind::cut, cutBy_.value(word.key(), CutBy::unknown)};
}

// The midpoint picks the piece, but the time comes from the word's start. With a piece from 10.0 s
// placed at 3.0 s, a word at 11.5 gives 4.5; a word that begins at 9.9, before the piece, is held
// to 3.0.
std::optional<double> TranscriptModel::outputTime(const TWord& word, const QList<CutPiece>& pieces,
                                                  const QList<double>& starts) const {
    const auto s = speech_.constFind(word.clip);
    if (s == speech_.constEnd()) return std::nullopt;
    const double m = spanMidpoint(*s, word.i);
    for (int k = 0; k < int(pieces.size()) && k < int(starts.size()); ++k) {
        const CutPiece& p = pieces[k];
        if (p.clip == word.clip && pieceHolds(p, m)) return starts[k] + std::max(word.a - p.a, 0.0);
    }
    return std::nullopt;
}

// Skips cut words and kept words that have no place in the plan; nothing is returned if the range
// has no other.
std::optional<double> TranscriptModel::plannedStart(WordRange range) const {
    for (int id = std::max(range.lower, 0); id < range.upper && id < int(words_.size()); ++id) {
        const TWord& word = words_[id];
        if (!isKept(word.key())) continue;
        if (std::optional<double> t = outputTime(word, plan_.pieces, planStarts_)) return t;
    }
    return std::nullopt;
}

// Takes the last word that has begun, with 0.02 s of slack before its start, and still accepts it
// until 0.25 s after its end. A word at 2.00–2.40 answers from 1.98 to 2.65 unless a later word
// takes over.
std::optional<int> TranscriptModel::wordAt(const QString& clip, double time) const {
    const auto ids = byClip_.constFind(clip);
    if (ids == byClip_.constEnd() || ids->isEmpty()) return std::nullopt;
    int candidate = ids->first();
    if (words_[candidate].a > time + 0.02) return std::nullopt;
    // Stops at the first word that has not begun, which relies on buildWords having sorted the
    // clip's ids by their place in the source.
    for (int k = 1; k < int(ids->size()) && words_[(*ids)[k]].a <= time + 0.02; ++k) candidate = (*ids)[k];
    if (time <= words_[candidate].b + 0.25) return candidate;
    return std::nullopt;
}

std::optional<int> TranscriptModel::currentWord(const PlayerSourceRef& source, double time) const {
    switch (source.kind) {
    case PlayerSourceRef::Kind::none: return std::nullopt;
    case PlayerSourceRef::Kind::clip: return wordAt(source.clip, time);
    case PlayerSourceRef::Kind::render:
        // Walks back to the last piece that starts at or before the time, then changes render time
        // to source time. For a piece from 10.0 s placed at 3.0 s, a time of 4.5 becomes 4.5 - 3.0
        // + 10.0 = 11.5.
        for (int k = int(baseStarts_.size()) - 1; k >= 0; --k)
            if (baseStarts_[k] <= time + 0.001) return wordAt(base_[k].clip, time - baseStarts_[k] + base_[k].a);
        return std::nullopt;
    }
    return std::nullopt;
}

// Makes one bullet: the quoted line, its place in the planned video or "cut", its clip with source
// times, then the note. Blank notes and ranges that don't fit the word list give nothing.
std::optional<QString> TranscriptModel::noteLine(const TLine& line) const {
    const QString note = trimmed(notes_.value(line.id));
    if (note.isEmpty() || line.words.size() <= 0 || line.words.upper > words_.size()) return std::nullopt;
    QStringList texts;
    for (int id = line.words.lower; id < line.words.upper; ++id) texts.append(words_[id].text);
    QString quoted = texts.join(u' ');
    // A quote of more than 90 characters is cut to 88 and an ellipsis, 89 in all.
    if (quoted.size() > 90) quoted = quoted.left(88) + QChar(0x2026);
    const TWord& first = words_[line.words.lower];
    const TWord& last = words_[line.words.upper - 1];
    const std::optional<double> start = plannedStart(line.words);
    QString out = QString(QChar(0x2022)) + u' ' + QChar(0x201C) + quoted + QChar(0x201D) + QStringLiteral(" (");
    out += start ? QStringLiteral("at ") + clockText(*start) + QStringLiteral(" in the video; ")
                 : QStringLiteral("cut; ");
    out += QStringLiteral("clip ") + first.clip + QStringLiteral(", ");
    out += QString::asprintf("%.1f", first.a) + QChar(0x2013) + QString::asprintf("%.1f", last.b) +
           QStringLiteral(" s");
    out += QStringLiteral("): ") + note;
    return out;
}

// Follows the order of the lines on screen. A note whose line is gone gets no text, so the result
// can be empty though noteCount is not zero; `send` handles that case.
std::optional<QString> TranscriptModel::notesMessage() const {
    QStringList noteLines;
    for (const TLine& line : lines_)
        if (std::optional<QString> text = noteLine(line)) noteLines.append(*text);
    if (noteLines.isEmpty()) return std::nullopt;
    return QStringLiteral("Notes on lines in the transcript:\n") + noteLines.join(u'\n');
}

// Loading.

void TranscriptModel::failLoad() {
    setHasEdit(false);
    words_.clear();
    emit wordsChanged();
    lines_.clear();
    emit linesChanged();
    // The tables go with the words, so that nothing reads a word that is gone.
    index_.clear();
    byClip_.clear();
    lineOf_.clear();
    setSelection(std::nullopt);
    anchor_.reset();
    plan_ = CutPlan{};
    planStarts_.clear();
    emit planChanged();
    // The user's marks stay: they name words by clip and place, so they come back with the words once the
    // edit can be read again (that load prunes them as every load does). Nothing marked is lost to an edit
    // that could not be read for a while.
    if (!skips_.isEmpty()) {
        skips_.clear();
        emit skipsChanged();
    }
    setSections({});
}

// The steps depend on their order: the base pieces and speech must be there before buildWords,
// notes and marks are matched against the new words, and cuts are attributed before recompute
// builds the sections that name their authors.
void TranscriptModel::load() {
    setProblem(std::nullopt);
    const std::optional<QJsonObject> edit = readObject(store_.editFilePath());
    if (!edit) {
        failLoad();
        return;
    }
    setHasEdit(true);
    const QJsonValue format = edit->value("format");
    if (format.isObject()) {
        const QJsonValue width = format.toObject().value("width");
        const QJsonValue height = format.toObject().value("height");
        // Only two positive numbers change the aspect, which also avoids dividing by zero;
        // otherwise the last known one stays.
        if (width.isDouble() && height.isDouble() && width.toDouble() > 0 && height.toDouble() > 0) {
            const double aspect = width.toDouble() / height.toDouble();
            if (aspect != aspect_) {
                aspect_ = aspect;
                emit aspectChanged();
            }
        }
    }
    base_ = piecesOf(*edit);
    // Runs parallel to base_: entry k is where piece k starts in the edited video. The two must be
    // replaced together.
    baseStarts_ = cutPieceStarts(base_);

    // The speech of every clip with words; a later record of an id replaces an earlier one.
    QHash<QString, ClipSpeech> speech;
    for (const ClipAnalysis& clip : store_.analysis().clips) {
        if (clip.kind == MediaKind::photo || !clip.transcript || clip.transcript->words.empty()) continue;
        ClipSpeech s;
        s.id = clip.id;
        s.duration = clip.duration;
        s.words = clip.transcript->words;
        // Word keys are places in this sorted list. The stable sort keeps words with equal starts
        // in their given order, so the same transcript gives the same keys on each load.
        std::stable_sort(s.words.begin(), s.words.end(), [](const Word& x, const Word& y) { return x.a < y.a; });
        if (clip.pauses) {
            s.chunks = clip.pauses->chunks;
            s.dips = clip.pauses->dips;
            s.threshold = clip.pauses->thresholdDb;
        } else {
            // Without pause data there are no chunks, so neither kind of warning arises on this
            // clip's lines.
            s.threshold = -50;
        }
        s.envelope = clip.envelope;
        // Must follow the sort, since entry i has to belong to word i of the sorted list.
        s.chunkOf = ClipSpeech::chunkIndices(s.words, s.chunks);
        speech.insert(QString::fromStdString(clip.id), std::move(s));
    }
    speech_ = std::move(speech);
    speechOrder_ = speech_.keys();
    // A hash gives its keys in no fixed order, so they are sorted. Comparing UTF-32 gives
    // code-point order; comparing QStrings directly would go by UTF-16 units and place characters
    // beyond the basic plane differently.
    std::sort(speechOrder_.begin(), speechOrder_.end(),
              [](const QString& x, const QString& y) { return x.toUcs4() < y.toUcs4(); });

    // Notes follow the first word of their line, whose key the line's id spells.
    QHash<QString, QString> notesByWord = notes_;

    buildWords();

    // Notes whose line now starts elsewhere move to the line that holds their first word.
    if (!notes_.isEmpty()) {
        QHash<QString, QString> moved;
        QSet<QString> lineIds;
        for (const TLine& line : lines_) lineIds.insert(line.id);
        for (auto it = notesByWord.cbegin(); it != notesByWord.cend(); ++it) {
            QString target = it.key();
            if (!lineIds.contains(target)) {
                // The last colon divides the parts, so a clip id may itself contain colons:
                // "a:b:12" is word 12 of clip "a:b".
                const qsizetype colon = target.lastIndexOf(u':');
                bool ok = false;
                // If the id doesn't parse or its word is gone, the target stays the old id, so the
                // note's text is kept though no line shows it.
                const int i = colon > 0 ? target.mid(colon + 1).toInt(&ok) : 0;
                const auto word = ok ? index_.constFind(WordKey{target.left(colon), i}) : index_.constEnd();
                if (word != index_.constEnd()) target = lines_[lineOf_[*word]].id;
            }
            if (moved.contains(target) && target != it.key())
                moved[target] = moved[target] + u'\n' + it.value();
            else
                moved.insert(target, it.value());
        }
        setNotes(std::move(moved));
    }
    // A selection past the words is let go.
    if (selection_ && selection_->upper >= words_.size()) {
        setSelection(std::nullopt);
        anchor_.reset();
    } else if (anchor_ && *anchor_ >= words_.size()) {
        anchor_.reset();
    }

    QHash<WordKey, bool> pruned;
    for (auto it = overrides_.cbegin(); it != overrides_.cend(); ++it) {
        const auto word = index_.constFind(it.key());
        // A mark lasts only while it still asks for a change. Once the loaded edit has cut a word
        // that was marked to be cut, mark and base agree and the mark is dropped, as are marks on
        // words that are gone.
        if (word != index_.constEnd() && words_[*word].base != it.value()) pruned.insert(it.key(), it.value());
    }
    setOverrides(std::move(pruned));
    attributeCuts();
    refreshRenderURL();
    recompute();
}

// First finds the piece that keeps each word, then lays out the words in three passes, and last
// splits them into lines. Each word appears once, even if several pieces or passes reach it.
void TranscriptModel::buildWords() {
    // The piece that keeps each word: the first that holds its span's midpoint.
    QHash<WordKey, int> pieceMap;
    for (int k = 0; k < int(base_.size()); ++k) {
        const auto s = speech_.constFind(base_[k].clip);
        if (s == speech_.constEnd()) continue;
        for (int i = 0; i < int(s->words.size()); ++i) {
            const WordKey key{base_[k].clip, i};
            if (!pieceMap.contains(key) && pieceHolds(base_[k], spanMidpoint(*s, i))) pieceMap.insert(key, k);
        }
    }
    QList<TWord> words;
    QHash<WordKey, int> index;
    // The check for a known key lets the later passes offer whole clips and add only what is
    // missing. A word's id is its position at the time it is appended, so nothing may reorder the
    // list afterwards.
    const auto append = [&](const QString& clip, const ClipSpeech& s, int i) {
        const WordKey key{clip, i};
        if (index.contains(key)) return;
        const ClipSpeech::Span span = s.wordSpan(i);
        const auto piece = pieceMap.constFind(key);
        TWord word{int(words.size()), clip, i, QString::fromStdString(s.words[i].w), span.start, span.end,
                   piece != pieceMap.constEnd(), std::nullopt};
        if (piece != pieceMap.constEnd()) word.piece = *piece;
        index.insert(key, word.id);
        words.append(std::move(word));
    };
    // 1. Edit order, each cut stretch beside the kept word it followed.
    QHash<QString, int> firstKept;
    // Finds the lowest kept word of each clip. Cut words before it have no kept word to follow, so
    // the loop below puts them in front of it.
    for (auto it = pieceMap.cbegin(); it != pieceMap.cend(); ++it) {
        const auto known = firstKept.find(it.key().clip);
        if (known == firstKept.end())
            firstKept.insert(it.key().clip, it.key().i);
        else
            *known = std::min(*known, it.key().i);
    }
    for (int k = 0; k < int(base_.size()); ++k) {
        const QString& clip = base_[k].clip;
        const auto s = speech_.constFind(clip);
        if (s == speech_.constEnd()) continue;
        const int count = int(s->words.size());
        const int f = firstKept.value(clip, -1);
        for (int i = 0; i < count; ++i) {
            if (pieceMap.value(WordKey{clip, i}, -1) != k) continue;
            // With words 0 to 9 of which 3, 4, 5 and 8 are kept, 0 to 2 go in just before 3, then
            // 6 and 7 follow 5, and 9 follows 8.
            if (i == f && i > 0)
                for (int before = 0; before < i; ++before) append(clip, *s, before);
            append(clip, *s, i);
            for (int after = i + 1; after < count && !pieceMap.contains(WordKey{clip, after}); ++after)
                append(clip, *s, after);
        }
    }
    // 2. The project's clips; 3. whatever else has speech, by id.
    for (const ImportedClip& clip : store_.clips()) {
        // This pass brings in clips with speech but no kept word, in the project's order; words
        // placed above are skipped by `append`.
        const auto s = speech_.constFind(clip.id);
        if (s == speech_.constEnd()) continue;
        for (int i = 0; i < int(s->words.size()); ++i) append(clip.id, *s, i);
    }
    for (const QString& clip : speechOrder_) {
        const ClipSpeech& s = speech_[clip];
        for (int i = 0; i < int(s.words.size()); ++i) append(clip, s, i);
    }
    words_ = std::move(words);
    index_ = std::move(index);
    byClip_.clear();
    // The words stand in edit order, so each clip's ids are sorted again by place in the source
    // for the time search in wordAt.
    for (const TWord& word : words_) byClip_[word.clip].append(word.id);
    for (QList<int>& ids : byClip_)
        std::sort(ids.begin(), ids.end(), [this](int x, int y) { return words_[x].i < words_[y].i; });
    emit wordsChanged();

    // Lines: at a change of clip, a jump in the source, a pause, a sentence's end, or 16 words.
    QList<TLine> lines;
    QList<int> lineOf(words_.size(), 0);
    int start = 0;
    // Ends the open line before word `end` and starts the next one there. The line's id is its
    // first word's clip and index, such as "clip:12", so it changes when the line comes to start
    // elsewhere.
    const auto close = [&](int end) {
        lines.append(TLine{words_[start].clip + u':' + QString::number(words_[start].i), WordRange{start, end}});
        start = end;
    };
    for (int k = 0; k < int(words_.size()); ++k) {
        const TWord& w = words_[k];
        // The first word of a line can't end it, so no line is empty and k - 1 is a valid index.
        if (start < k && speech_.contains(w.clip)) {
            const TWord& p = words_[k - 1];
            const int n = k - start;
            const bool sentence = endsSentence(p.text);
            bool end = false;
            if (p.clip != w.clip) {
                end = true;
            } else {
                const ClipSpeech& s = speech_[w.clip];
                const int cp = s.chunkOf[p.i];
                const int cw = s.chunkOf[w.i];
                // Going into a later chunk breaks the line only with a further reason: a silence
                // of at least 0.45 s, a finished sentence, or more than 5 words already in the
                // line.
                const bool across =
                    cp >= 0 && cw > cp && (s.chunks[cw].a - s.chunks[cp].b >= 0.45 || sentence || n > 5);
                // Within a clip a jump in word order breaks at once. A finished sentence is enough
                // after 8 words, and the 17th word starts a new line whatever the text.
                end = w.i != p.i + 1 || across || n > 15 || (n > 7 && sentence);
            }
            if (end) close(k);
        }
        // Taken after a possible close, so the count of finished lines is the index of the line
        // this word is in.
        lineOf[k] = int(lines.size());
    }
    if (start < words_.size()) close(int(words_.size()));
    lines_ = std::move(lines);
    lineOf_ = std::move(lineOf);
    emit linesChanged();
}

// Compares the edits saved with the numbered versions to find when each cut word was last kept,
// then looks at the history steps between that version and the next. Without history or versions
// the cuts are of unknown origin.
void TranscriptModel::attributeCuts() {
    const QList<HistoryStep> steps = services_.history ? services_.history() : QList<HistoryStep>{};
    struct Snapshot {
        std::optional<long long> number;
        QList<CutPiece> pieces;
    };
    QList<Snapshot> snapshots;
    const std::optional<QString> dir = services_.versionsDir ? services_.versionsDir() : std::nullopt;
    if (dir && services_.versions) {
        const std::vector<RenderVersion> versions = services_.versions();
        // The list has its newest version first, as refreshRenderURL reads it, so going backwards
        // puts the snapshots in order of age. Labelled versions, ones without a number and ones
        // whose edit can't be read are left out.
        for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
            if (it->label || !it->number) continue;
            if (std::optional<QJsonObject> edit = readObject(versionEditPath(*dir, *it)))
                snapshots.append(Snapshot{*it->number, piecesOf(*edit)});
        }
    }
    // The current edit comes last and has no number; n is its index.
    snapshots.append(Snapshot{std::nullopt, base_});
    const int n = int(snapshots.size()) - 1;

    QHash<WordKey, CutBy> cutBy;
    for (const TWord& word : words_) {
        if (word.base) continue;
        const auto s = speech_.constFind(word.clip);
        if (s == speech_.constEnd()) continue;
        const double m = spanMidpoint(*s, word.i);
        const auto keeps = [&](const Snapshot& snapshot) {
            return std::any_of(snapshot.pieces.begin(), snapshot.pieces.end(),
                               [&](const CutPiece& p) { return p.clip == word.clip && pieceHolds(p, m); });
        };
        // Finds the latest snapshot that keeps the word; the cut was made between it and the next.
        // If no snapshot keeps it, found stays -1 and the first snapshot is taken as the one that
        // cut it.
        int found = -1;
        for (int k = n; k >= 0; --k)
            if (keeps(snapshots[k])) {
                found = k;
                break;
            }
        // Also keeps j within the list, since found + 1 would lie past the end.
        if (found == n) continue;
        const int j = found + 1;
        const bool current = j == n;
        QList<const HistoryStep*> matching;
        for (const HistoryStep& step : steps) {
            if (!step.edit) continue;
            // Keeps the steps after the last keeping version up to the one that cut. With versions
            // 1, 2, 4 and the current edit, a word last kept in 2 matches steps 3 and 4. A step
            // without a version belongs to the current edit only.
            if (j >= 1 && step.version && *step.version <= *snapshots[j - 1].number) continue;
            if (!current && (!step.version || *step.version > *snapshots[j].number)) continue;
            matching.append(&step);
        }
        const auto by = [&](HistoryStep::By who) {
            return std::any_of(matching.begin(), matching.end(), [&](const HistoryStep* s) { return s->by == who; });
        };
        const bool yourCut = std::any_of(matching.begin(), matching.end(), [&](const HistoryStep* step) {
            return step->by == HistoryStep::By::you &&
                   std::any_of(step->cuts.begin(), step->cuts.end(), [&](const SourceRange& r) {
                       return r.clip == word.clip && r.a - wordTolerance <= m && m <= r.b + wordTolerance;
                   });
        });
        // A step of the user's whose cut range holds the word decides first. Failing that, any
        // matching AI step outranks a user's step that can't be tied to this word.
        cutBy.insert(word.key(), yourCut                      ? CutBy::you
                                 : by(HistoryStep::By::ai)    ? CutBy::ai
                                 : by(HistoryStep::By::you)   ? CutBy::you
                                                              : CutBy::unknown);
    }
    cutBy_ = std::move(cutBy);
    emit cutByChanged();
}

// Offers the newest unlabelled movie only while its saved edit equals the current edit file byte
// for byte. Even a change in layout clears it, so the player doesn't show a movie that may be out
// of date.
void TranscriptModel::refreshRenderURL() {
    const std::optional<QString> dir = services_.versionsDir ? services_.versionsDir() : std::nullopt;
    const std::vector<RenderVersion> versions = services_.versions ? services_.versions() : std::vector<RenderVersion>{};
    const auto newest = std::find_if(versions.begin(), versions.end(), [](const RenderVersion& v) { return !v.label; });
    if (newest == versions.end() || !newest->number || !dir) {
        setRenderURL(std::nullopt);
        return;
    }
    const QString movie = QDir(*dir).filePath(newest->file);
    const std::optional<QByteArray> rendered = readBytes(versionEditPath(*dir, *newest));
    const std::optional<QByteArray> current = readBytes(store_.editFilePath());
    setRenderURL(rendered && current && *rendered == *current ? std::optional(QUrl::fromLocalFile(movie))
                                                              : std::nullopt);
}

// For when history or versions change but the edit does not. The plan doesn't depend on who cut,
// so only the sections, which name the author, are rebuilt.
void TranscriptModel::reattribute(bool renderToo) {
    if (renderToo) refreshRenderURL();
    attributeCuts();
    setSections(buildSections());
}

// Must run after each change of marks or base. The plan comes first, since the piece starts,
// warnings and skips are derived from it, and the sections come last.
void TranscriptModel::recompute() {
    const CutMarks marks{[this](const WordKey& key) { return isKept(key); },
                         [this](const WordKey& key) { return baseState(key); }};
    plan_ = buildCutPlan(base_, speech_, speechOrder_, marks);
    planStarts_ = cutPieceStarts(plan_.pieces);
    emit planChanged();
    QHash<QString, QStringList> warnings = computeWarnings();
    if (warnings != warnings_) {
        warnings_ = std::move(warnings);
        emit warningsChanged();
    }
    QList<ClosedRange<double>> skips;
    // Changes the planned cuts from source time to time in the present render, for each base piece
    // they touch. A cut 12–13 in a piece 10–20 that starts at 5 becomes a skip 7–8. Overlaps of
    // 0.05 s or less are ignored.
    for (const SourceRange& c : plan_.cuts)
        for (int k = 0; k < int(base_.size()); ++k) {
            const CutPiece& p = base_[k];
            if (p.clip != c.clip) continue;
            const double lo = std::max(p.a, c.a);
            const double hi = std::min(p.b, c.b);
            if (hi - lo > 0.05) skips.append({lo - p.a + baseStarts_[k], hi - p.a + baseStarts_[k]});
        }
    // Cuts come clip by clip, not in the order of the video, so the skips are sorted by start.
    std::stable_sort(skips.begin(), skips.end(), [](const auto& x, const auto& y) { return x.lower < y.lower; });
    if (skips != skips_) {
        skips_ = std::move(skips);
        emit skipsChanged();
    }
    setSections(buildSections());
}

// Shown lines stand alone, and each unbroken run of wholly cut lines is folded into one section.
// Flushing before a shown line keeps the order of the transcript.
QList<TranscriptSection> TranscriptModel::buildSections() const {
    QList<TranscriptSection> sections;
    QList<TLine> pending;
    const auto flush = [&] {
        if (pending.isEmpty()) return;
        std::optional<CutBy> by;
        bool mixed = false;
        for (const TLine& line : pending)
            for (int id = line.words.lower; id < line.words.upper && !mixed; ++id) {
                const CutBy who = cutBy_.value(words_[id].key(), CutBy::unknown);
                if (!by)
                    by = who;
                else if (*by != who)
                    mixed = true;
            }
        // The section takes its first line's id. It names an author only if its words agree; a mix
        // leaves it empty, which differs from a cut known to be of unknown origin.
        sections.append(TranscriptSection{TranscriptSection::Cut{pending.first().id, pending,
                                                                 mixed ? std::nullopt : by}});
        pending.clear();
    };
    for (const TLine& line : lines_) {
        bool shown = false;
        // One word that the edit keeps or the user has marked is enough. A line marked to be cut
        // thus stays open until the change is sent, and one marked to come back leaves the fold at
        // once.
        for (int id = line.words.lower; id < line.words.upper && !shown; ++id)
            shown = words_[id].base || overrides_.contains(words_[id].key());
        if (shown) {
            flush();
            sections.append(TranscriptSection{line});
        } else {
            pending.append(line);
        }
    }
    flush();
    return sections;
}

QHash<QString, QStringList> TranscriptModel::computeWarnings() const {
    QHash<QString, QStringList> out;
    // Puts the text on the line that holds the word and adds it once, so two bad ends in one line
    // give one warning.
    const auto add = [&](const QString& clip, int position, const QString& text) {
        const auto word = index_.constFind(WordKey{clip, position});
        if (word == index_.constEnd() || *word >= lineOf_.size()) return;
        QStringList& list = out[lines_[lineOf_[*word]].id];
        if (!list.contains(text)) list.append(text);
    };
    // Ends of pieces inside audible speech.
    for (const CutPiece& p : plan_.pieces) {
        const auto found = speech_.constFind(p.clip);
        if (found == speech_.constEnd()) continue;
        const ClipSpeech& s = *found;
        for (const double t : {p.a, p.b}) {
            // Ends within 0.05 s of the clip's own start or end are passed over, since there is
            // nothing more to cut into there.
            if (!(0.05 < t && t < s.duration - 0.05)) continue;
            // The end must lie more than 0.03 s inside a chunk on both sides to count as inside
            // speech, and a dip within 0.04 s excuses it.
            if (!std::any_of(s.chunks.begin(), s.chunks.end(),
                             [t](const SpeechChunk& c) { return c.a + 0.03 < t && t < c.b - 0.03; }))
                continue;
            if (std::any_of(s.dips.begin(), s.dips.end(), [t](const Dip& d) { return std::abs(d.t - t) <= 0.04; }))
                continue;
            if (s.envelope && s.envelope->hop > 0 && !s.envelope->db.empty()) {
                const int levels = int(s.envelope->db.size());
                // Reads the level around the cut from five envelope steps. With a hop of 0.01 s, a
                // cut at 1.234 s falls on step 123 and looks at 121 to 125, held within the list.
                const double at = std::round(t / s.envelope->hop);
                const int k = int(std::clamp(at, 0.0, double(levels - 1)));
                float lowest = s.envelope->db[std::max(k - 2, 0)];
                for (int x = std::max(k - 2, 0); x <= std::min(k + 2, levels - 1); ++x)
                    lowest = std::min(lowest, s.envelope->db[x]);
                // One level at or below the threshold means the cut has a quiet spot next to it,
                // so there is no warning.
                if (s.threshold >= lowest) continue;
            }
            const std::optional<int> w = s.nearestWord(t);
            if (!w) continue;
            add(p.clip, *w, QStringLiteral("This cut may clip a word"));
        }
    }
    // Long silences on the planned timeline.
    double prevEnd = 0;
    bool first = true;
    for (int k = 0; k < int(plan_.pieces.size()); ++k) {
        const CutPiece& p = plan_.pieces[k];
        const auto found = speech_.constFind(p.clip);
        // Where speech is unknown no silence can be measured, so the next chunk counts as the
        // first and gets no warning for the stretch before it.
        if (found == speech_.constEnd()) {
            first = true;
            prevEnd = 0;
            continue;
        }
        const ClipSpeech& s = *found;
        if (s.chunks.empty()) continue;
        for (int c = 0; c < int(s.chunks.size()); ++c) {
            const SpeechChunk& chunk = s.chunks[c];
            if (!(p.a < chunk.b && chunk.a < p.b)) continue;
            // The part of the chunk inside the piece, in planned time. For a piece from 10.0 s
            // placed at 3.0 s, a chunk 9.5–11.0 becomes 3.0–4.0, and prevEnd is then 4.0.
            const double start = std::max(chunk.a, p.a) - p.a + planStarts_[k];
            const double end = std::min(p.b, chunk.b) - p.a + planStarts_[k];
            if (!first) {
                const double pause = start - prevEnd;
                if (pause >= 1.0) {
                    // The warning goes to the first word of the chunk after the pause; a chunk
                    // with no word has no line to carry it.
                    const auto x = std::find(s.chunkOf.begin(), s.chunkOf.end(), c);
                    if (x != s.chunkOf.end())
                        add(p.clip, int(x - s.chunkOf.begin()), QString::asprintf("%.1f s pause before this", pause));
                }
            }
            prevEnd = end;
            first = false;
        }
    }
    return out;
}

// Editing.

void TranscriptModel::pushUndo() {
    // Call before the change, as it stores marks and notes as they are now. The sent and problem
    // messages are cleared because they speak of a state that is about to pass.
    undoes_.append(UndoStep{overrides_, notes_});
    if (undoes_.size() > undoLimit) undoes_.removeFirst();
    emit undoesChanged();
    setSent(std::nullopt);
    setProblem(std::nullopt);
}

void TranscriptModel::setKept(const QList<int>& ids, bool keep) {
    pushUndo();
    QHash<WordKey, bool> overrides = overrides_;
    for (int id : ids) {
        if (id < 0 || id >= words_.size()) continue;
        const TWord& word = words_[id];
        // Asking for what the edit already does removes the mark, so overrides_ holds only real
        // changes. Cutting a kept word stores false; keeping it again leaves no mark.
        if (keep == word.base)
            overrides.remove(word.key());
        else
            overrides.insert(word.key(), keep);
    }
    setOverrides(std::move(overrides));
    recompute();
}

void TranscriptModel::setKept(WordRange range, bool keep) {
    QList<int> ids;
    // Held to the words that exist, so a range from an older list can't reach outside it.
    for (int id = std::max(range.lower, 0); id < std::min(range.upper, int(words_.size())); ++id) ids.append(id);
    setKept(ids, keep);
}

void TranscriptModel::setKept(int from, int through, bool keep) {
    if (from < 0 || from >= words_.size() || through < from) return;
    // `through` is itself included, whereas a WordRange ends before its upper id, hence the + 1.
    setKept(WordRange{from, through + 1}, keep);
}

void TranscriptModel::setSelectionKept(bool keep) {
    if (!selection_) return;
    // Works on a copy, since setKept sends signals and a listener might change the selection
    // meanwhile.
    const Selection selection = *selection_;
    setKept(selection.lower, selection.upper, keep);
    setSelection(std::nullopt);
}

// Puts back both marks and notes as they stood before the last step. The step taken back is not
// kept, so it can't be redone.
void TranscriptModel::undo() {
    if (undoes_.isEmpty()) return;
    UndoStep step = undoes_.takeLast();
    emit undoesChanged();
    setOverrides(std::move(step.overrides));
    setNotes(std::move(step.notes));
    recompute();
}

void TranscriptModel::select(int id) {
    setSelection(Selection{id, id});
    if (anchor_ != id) {
        anchor_ = id;
        emit anchorChanged();
    }
}

// The anchor stays put while the other end moves: with the anchor at 10, extending to 7 selects
// 7–10 and then to 12 selects 10–12. Without an anchor this is a plain selection.
void TranscriptModel::extendSelection(int id) {
    if (!anchor_) {
        select(id);
        return;
    }
    setSelection(Selection{std::min(id, *anchor_), std::max(id, *anchor_)});
}

void TranscriptModel::addNote(const QString& line) {
    pushUndo();
    if (notes_.contains(line)) return;
    // The empty entry is what makes lineRow report a note on the line; noteCount passes over it
    // until it has text.
    notes_.insert(line, QString());
    emit notesChanged();
}

void TranscriptModel::removeNote(const QString& line) {
    if (notes_.remove(line) > 0) emit notesChanged();
}

std::optional<TLine> TranscriptModel::lineById(const QString& id) const {
    for (const TLine& line : lines_)
        if (line.id == id) return line;
    return std::nullopt;
}

void TranscriptModel::setLineKept(const QString& id, bool keep) {
    if (const std::optional<TLine> line = lineById(id)) setKept(line->words, keep);
}

void TranscriptModel::bringBackStillCut(const QString& id) {
    const std::optional<TLine> line = lineById(id);
    if (!line) return;
    // Collects only words the edit has cut and the user has not marked, so pending cuts in the
    // same line stay as they are.
    QList<int> ids;
    for (int k = line->words.lower; k < line->words.upper; ++k)
        if (!words_[k].base && !overrides_.contains(words_[k].key())) ids.append(k);
    setKept(ids, true);
}

// Sending.

QList<QJsonObject> TranscriptModel::requestPieces() const {
    QList<QJsonObject> pieces;
    for (const CutPiece& piece : plan_.pieces) {
        // Starts from the piece's own JSON so that its other keys go along, then overwrites the
        // three the plan may have changed.
        QJsonObject object = piece.raw;
        object.insert("clip", piece.clip);
        object.insert("in", roundedCents(piece.a));
        object.insert("out", roundedCents(piece.b));
        pieces.append(object);
    }
    return pieces;
}

void TranscriptModel::sendFrom(QObject* chat) {
    // The lambda captures nothing and takes QPointers as parameters, because parameters live in
    // the coroutine's frame while the lambda object itself is gone once this statement ends.
    [](QPointer<TranscriptModel> self, QPointer<ChatSession> chat) -> QCoro::Task<void> {
        if (self) co_await self->send(chat);
    }(this, qobject_cast<ChatSession*>(chat));
}

QCoro::Task<void> TranscriptModel::send(QPointer<ChatSession> chat) {
    // A second press while a send is under way does nothing.
    if (sending_) co_return;
    const int changes = changeCount();
    if (changes + noteCount() == 0) co_return;
    const std::optional<QString> notes = notesMessage();
    if (notes) {
        // The busy and consent checks apply only when there are notes to tell the AI; a cut on its
        // own goes out without them.
        if (chat && chat->working()) {
            setProblem(QStringLiteral("Kestro is busy with this video. Send again when it's done."));
            co_return;
        }
        if (services_.consent && !services_.consent->granted()) {
            QPointer<TranscriptModel> self(this);
            services_.consent->ask([self, chat] {
                // Starts again from the event loop once the callback has returned, with the model
                // as context so that nothing runs if it is gone. `sendFrom` begins from the top,
                // so marks made meanwhile are included.
                QTimer::singleShot(0, self, [self, chat] {
                    if (self) self->sendFrom(chat);
                });
            });
            co_return;
        }
    } else if (changes == 0) {
        // Only notes whose lines have gone from the transcript: nothing can be said about them.
        setProblem(QStringLiteral("The lines of your notes are no longer in the transcript. Write them again."));
        co_return;
    }
    setSending(true);
    setProblem(std::nullopt);
    setSent(std::nullopt);
    // What goes out now; marks and notes made while the server works stay for the next send.
    const QHash<WordKey, bool> sentMarks = overrides_;
    const QHash<QString, QString> sentNotes = notes_;
    QPointer<TranscriptModel> self(this);
    if (changes > 0) {
        QList<QJsonObject> base;
        for (const CutPiece& piece : base_)
            base.append(QJsonObject{{"clip", piece.clip}, {"in", piece.a}, {"out", piece.b}});
        QList<QJsonObject> cuts;
        for (const SourceRange& range : plan_.cuts) cuts.append(rangeObject(range));
        QList<QJsonObject> restores;
        for (const SourceRange& range : plan_.restores) restores.append(rangeObject(range));
        // This reply stands when there is no link to send through, so the failure path below
        // covers that case as well.
        TranscriptCutReply reply{false, false,
                                 QStringLiteral("Kestro isn't connected right now. Check your internet and try again.")};
        if (services_.transcriptCut)
            reply = co_await services_.transcriptCut(store_.name(), base, requestPieces(), cuts, restores);
        // The model may be destroyed while the server works, so no member may be touched before
        // this test.
        if (!self) co_return;
        if (!reply.ok) {
            setProblem(reply.error.value_or(QStringLiteral("Couldn't send the cut. Try again.")));
            if (reply.changed) load();
            setSending(false);
            co_return;
        }
    }
    // Follows the accepted cut; had the cut been refused, the function would have returned with
    // marks and notes still in place for another try.
    if (notes && chat) chat->sendMessage(*notes);
    QHash<WordKey, bool> overrides = overrides_;
    // A mark goes only if it still has the value that was sent. The default is the opposite value,
    // so a mark removed in the meantime fails the test.
    for (auto it = sentMarks.cbegin(); it != sentMarks.cend(); ++it)
        if (overrides.value(it.key(), !it.value()) == it.value()) overrides.remove(it.key());
    QHash<QString, QString> remaining = notes_;
    // A note rewritten while the server worked differs from the sent text and stays for the next
    // send.
    for (auto it = sentNotes.cbegin(); it != sentNotes.cend(); ++it)
        if (remaining.contains(it.key()) && remaining.value(it.key()) == it.value()) remaining.remove(it.key());
    setOverrides(std::move(overrides));
    setNotes(std::move(remaining));
    if (!undoes_.isEmpty()) {
        // The steps hold marks and notes that have now gone out; undoing into them would offer the
        // same changes again.
        undoes_.clear();
        emit undoesChanged();
    }
    setSelection(std::nullopt);
    setSent(changes == 0 ? QStringLiteral("Your notes went to the AI.")
            : notes     ? QStringLiteral("Sent. The new cut is rendering, and your notes went to the AI.")
                        : QStringLiteral("Sent. The new cut is rendering."));
    load();
    // Comes after the load, so the next send starts from the reloaded edit.
    setSending(false);
}

// What the screen shows.

QString TranscriptModel::countsText() const {
    QStringList parts;
    const int changes = changeCount();
    const int notes = noteCount();
    if (changes >= 1) parts.append(plural(changes, QStringLiteral("change")));
    if (notes != 0) parts.append(plural(notes, QStringLiteral("note")));
    if (parts.isEmpty()) return QStringLiteral("No changes");
    return parts.join(QStringLiteral(" \u00b7 ")) + QStringLiteral(" \u00b7 not sent");
}

QString TranscriptModel::lengthText() const {
    const double length = planLength();
    const double was = baseLength();
    QString text = durationText(length);
    // The former length is shown only when it differs by at least 0.05 s, so rounding noise in the
    // sums doesn't look like a change.
    if (std::abs(length - was) >= 0.05) text += QStringLiteral(" \u00b7 was ") + durationText(was);
    text += target_ ? QStringLiteral(" \u00b7 target ") + durationText(*target_) : QStringLiteral(" \u00b7 set a target");
    return text;
}

// Allows half a second of grace: with a target of 30 s, a plan of 30.4 s is not over and one of
// 30.6 s is. Without a target it is false.
bool TranscriptModel::over() const {
    return target_ && planLength() - *target_ > 0.5;
}

QString TranscriptModel::selectionText() const {
    if (!selection_) return {};
    // Both ends are selected, so words 7 through 10 count as 4.
    return plural(selection_->upper - selection_->lower + 1, QStringLiteral("word"));
}

// This and selectionHasCut can both be true, for a selection that mixes kept and cut words, and
// they take pending marks into account.
bool TranscriptModel::selectionHasKept() const {
    if (!selection_) return false;
    for (int id = std::max(selection_->lower, 0); id <= selection_->upper && id < words_.size(); ++id)
        if (isKept(words_[id].key())) return true;
    return false;
}

bool TranscriptModel::selectionHasCut() const {
    if (!selection_) return false;
    for (int id = std::max(selection_->lower, 0); id <= selection_->upper && id < words_.size(); ++id)
        if (!isKept(words_[id].key())) return true;
    return false;
}

QString TranscriptModel::lineIdOfWord(int id) const {
    if (id < 0 || id >= lineOf_.size() || lineOf_[id] >= lines_.size()) return {};
    return lines_[lineOf_[id]].id;
}

QVariantMap TranscriptModel::wordInfo(int id) const {
    if (id < 0 || id >= words_.size()) return {};
    const TWord& word = words_[id];
    // The default of true stands for "no mark", so pendingCut is true only for a word marked to be
    // cut, not for one the edit has already cut.
    return {{"id", word.id}, {"clip", word.clip}, {"a", word.a}, {"b", word.b}, {"base", word.base},
            {"pendingCut", overrides_.value(word.key(), true) == false}};
}

// Falls back to the first word when everything is cut; -1 means there are no words at all.
int TranscriptModel::firstKeptWord() const {
    for (const TWord& word : words_)
        if (isKept(word.key())) return word.id;
    return words_.isEmpty() ? -1 : 0;
}

QVariantList TranscriptModel::targetChoices() {
    QVariantList out;
    for (const double seconds : {15.0, 30.0, 45.0, 60.0, 90.0, 120.0, 180.0})
        out.append(QVariantMap{{"seconds", seconds}, {"text", durationText(seconds)}});
    return out;
}

// Gathers in one pass what a line shows: its words with their look, the pending changes and the
// cuts nobody has touched. The texts are then chosen from those counts.
QVariantMap TranscriptModel::lineRow(const TLine& line) const {
    QVariantList chips;
    bool anyKept = false;
    bool untouched = true;
    int pendingCuts = 0;
    int pendingRestores = 0;
    QList<int> stillCut;
    QSet<int> by;
    for (int id = line.words.lower; id < line.words.upper && id < words_.size(); ++id) {
        const TWord& word = words_[id];
        const WordState st = state(word);
        chips.append(QVariantMap{{"id", word.id}, {"text", word.text}, {"look", lookOf(st.kind)}});
        const auto mark = overrides_.constFind(word.key());
        if (mark != overrides_.constEnd()) {
            untouched = false;
            (*mark ? pendingRestores : pendingCuts) += 1;
        } else if (!word.base) {
            // Only unmarked cut words count here, so the attribution speaks of the edit as it is
            // and the pending text of the marks.
            stillCut.append(id);
            by.insert(int(cutBy_.value(word.key(), CutBy::unknown)));
        }
        if (isKept(word.key())) anyKept = true;
    }
    const bool allCut = !anyKept;
    QString pending;
    if (pendingCuts + pendingRestores > 0) {
        // With no word kept, the pending marks can only be cuts, so no numbers are needed.
        // Otherwise the text counts both kinds, as in "3 cut, 1 back · not sent".
        if (allCut) {
            pending = QStringLiteral("Cut \u00b7 not sent");
        } else {
            QStringList parts;
            if (pendingCuts > 0) parts.append(QString::number(pendingCuts) + QStringLiteral(" cut"));
            if (pendingRestores > 0) parts.append(QString::number(pendingRestores) + QStringLiteral(" back"));
            pending = parts.join(QStringLiteral(", ")) + QStringLiteral(" \u00b7 not sent");
        }
    }
    QString lower = QStringLiteral("cut");
    QString capital = QStringLiteral("Cut");
    // An author is named only when all the still-cut words share one; a mix or an unknown origin
    // leaves the plain "cut".
    if (by.size() == 1 && *by.begin() == int(CutBy::ai)) {
        lower = QStringLiteral("cut by the AI");
        capital = QStringLiteral("Cut by the AI");
    } else if (by.size() == 1 && *by.begin() == int(CutBy::you)) {
        lower = QStringLiteral("cut by you");
        capital = QStringLiteral("Cut by you");
    }
    QString attribution;
    bool bringBack = false;
    if (!stillCut.isEmpty()) {
        // A line that is partly kept or has pending marks says how many words are still cut, such
        // as "4 words cut by the AI", and offers to bring them back. An untouched, wholly cut line
        // says just "Cut by the AI".
        if (!allCut || pendingCuts + pendingRestores > 0) {
            attribution = plural(stillCut.size(), QStringLiteral("word")) + u' ' + lower;
            bringBack = true;
        } else {
            attribution = capital;
        }
    }
    // Empty when no word of the line has a place in the planned video.
    const std::optional<double> start = plannedStart(line.words);
    return {{"kind", "line"},
            {"lineId", line.id},
            {"start", start ? clockText(*start) : QString()},
            {"words", chips},
            {"warnings", warnings_.value(line.id)},
            {"anyKept", anyKept},
            {"untouched", untouched},
            {"pending", pending},
            {"pendingCuts", pendingCuts > 0},
            {"attribution", attribution},
            {"bringBack", bringBack},
            {"hasNote", notes_.contains(line.id)},
            {"note", notes_.value(line.id)}};
}

// A fold carries the full rows of its lines, so it can be opened without asking the model again. A
// mixed or unknown author adds nothing to the summary, which then reads "3 lines cut".
QVariantMap TranscriptModel::sectionRow(const TranscriptSection& section) const {
    if (const auto* line = std::get_if<TLine>(&section.value)) return lineRow(*line);
    const auto& cut = std::get<TranscriptSection::Cut>(section.value);
    QVariantList lines;
    for (const TLine& line : cut.lines) lines.append(lineRow(line));
    QString summary = plural(cut.lines.size(), QStringLiteral("line")) + QStringLiteral(" cut");
    if (cut.by == CutBy::ai) summary += QStringLiteral(" by the AI");
    if (cut.by == CutBy::you) summary += QStringLiteral(" by you");
    return {{"kind", "cut"}, {"cutId", cut.id}, {"summary", summary}, {"lines", lines}};
}

}  // namespace kestrune
