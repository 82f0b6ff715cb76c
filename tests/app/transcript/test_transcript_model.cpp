// The transcript model over a generated project: words in edit order and their lines, who cut what, the
// cut plan over split and joined pieces, warnings, editing with undo, and sending.
#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/transcript/CutPlan.h"
#include "tests/app/transcript/TranscriptFixture.h"

#include <QCoroTask>
#include <cmath>

namespace kestrune {
namespace {

using testing::TranscriptFixture;
using Model = TranscriptFixture;

// Rounded to milliseconds because the bounds come from sums of floating-point numbers, and the
// tests compare them with literals such as 2.46 for equality.
QList<std::pair<double, double>> spans(const QList<CutPiece>& pieces) {
    QList<std::pair<double, double>> out;
    for (const CutPiece& p : pieces) out.append({std::round(p.a * 1000) / 1000, std::round(p.b * 1000) / 1000});
    return out;
}

// These are positions within a clip, not ids, so the same number can occur once for each clip.
QList<int> positions(const TranscriptModel& model) {
    QList<int> out;
    for (const TWord& word : model.words()) out.append(word.i);
    return out;
}

TEST(TranscriptTexts, RoundingAndClocks) {
    struct Case {
        double in;
        double cents;
    };
    // Halves round away from zero: 1.125 gives 1.13 and -0.125 gives -0.13. 1.005 gives 1.0
    // because the nearest double lies just below the half.
    for (const Case& c : {Case{1.125, 1.13}, Case{2.004, 2.0}, Case{-0.125, -0.13}, Case{1.005, 1.0}})
        EXPECT_DOUBLE_EQ(roundedCents(c.in), c.cents) << c.in;
    struct Text {
        double seconds;
        const char* clock;
        const char* duration;
    };
    // The clock cuts fractions off while the duration rounds to tenths, so 59.99 reads "0:59" in
    // one and "60.0 s" in the other. 119.96 shows that rounding carries into the minutes,
    // "2:00.0". A negative time is held at "0:00" on the clock but keeps its sign as a duration.
    for (const Text& t : {Text{0, "0:00", "0.0 s"}, Text{42.3, "0:42", "42.3 s"}, Text{59.99, "0:59", "60.0 s"},
                          Text{60, "1:00", "1:00.0"}, Text{75.3, "1:15", "1:15.3"}, Text{119.96, "1:59", "2:00.0"},
                          Text{600, "10:00", "10:00.0"}, Text{-3, "0:00", "-3.0 s"}}) {
        EXPECT_EQ(clockText(t.seconds), t.clock) << t.seconds;
        EXPECT_EQ(durationText(t.seconds), t.duration) << t.seconds;
    }
    // 0.0 and -0.0 compare equal, so their hashes must be equal too, or a range would be missed
    // when looked up in a hash.
    EXPECT_EQ(SourceRange({"c", 0.0, 1}), SourceRange({"c", -0.0, 1}));
    EXPECT_EQ(qHash(SourceRange{"c", 0.0, 1}), qHash(SourceRange{"c", -0.0, 1}));
}

// Model is an alias of the fixture here, not the transcript model itself. The test fixes the order
// of the word list: kept words follow the edit, and cut words follow the kept word they come after
// in their clip.
TEST_F(Model, WordsStandInEditOrderWithTheirCutNeighbours) {
    addClip("c1", 25);
    addClip("z9", 3);  // in the analysis, not in the edit
    addClip("b2", 2);
    // Words 10 to 20, then words 0 to 5 of the same clip.
    writeEdit({piece("c1", 5.0, 10.5), piece("c1", 0, 2.9)});
    const auto model = loaded();
    ASSERT_TRUE(model->hasEdit());
    EXPECT_DOUBLE_EQ(model->aspect(), 1080.0 / 1920.0);
    QList<int> expected;
    for (int i = 10; i <= 24; ++i) expected.append(i);  // kept 10-20, then the cut words after them
    for (int i = 0; i <= 9; ++i) expected.append(i);    // kept 0-5, then 6-9
    expected.append({0, 1, 0, 1, 2});                   // b2, then z9: clips without pieces, by id
    EXPECT_EQ(positions(*model), expected);
    // c1 fills ids 0 to 24, so b2 takes 25 and 26 and z9 begins at 27.
    EXPECT_EQ(model->words()[25].clip, "b2");
    EXPECT_EQ(model->words()[27].clip, "z9");
    for (const TWord& word : model->words()) {
        const bool kept = word.clip == "c1" && ((word.i >= 10 && word.i <= 20) || word.i <= 5);
        // base says what the edit on disk keeps, before any marks. A word has a piece exactly when
        // base is true, and its id is the value the index gives for its key.
        EXPECT_EQ(word.base, kept) << word.clip.toStdString() << word.i;
        EXPECT_EQ(word.piece.has_value(), kept);
        EXPECT_EQ(model->index().value(word.key()), word.id);
    }
    // Lines: six words across pauses at most, a new one at the jump back and at each clip.
    QStringList ids;
    for (const TLine& line : model->lines()) ids.append(line.id);
    // A line is named after its first word and may mix kept and cut words: c1:16 holds the kept
    // words 16 to 20 and the cut word 21.
    EXPECT_EQ(ids, QStringList({"c1:10", "c1:16", "c1:22", "c1:0", "c1:6", "b2:0", "z9:0"}));
    EXPECT_EQ(model->lineOf()[15], 3);  // word c1:0 is id 15
    // Within a clip the ids are listed in spoken order, so the first is word 0 with id 15,
    // although words 10 to 24 come earlier in the edit.
    EXPECT_EQ(model->byClip().value("c1").first(), 15);
    // Loading again changes nothing.
    const QList<int> before = positions(*model);
    model->load();
    EXPECT_EQ(positions(*model), before);
    EXPECT_EQ(model->lines().size(), ids.size());
}

TEST_F(Model, ALoadThatFailsClearsTheWordsAndEverythingReadThroughThem) {
    addClip("c1", 4);
    writeEdit({piece("c1", 0, 2)});
    const auto model = loaded();
    model->select(3);
    model->setKept(QList<int>{1}, false);
    ASSERT_EQ(model->words().size(), 4);
    // Valid JSON but not an object, so it can't be read as an edit.
    writeFile(store->editFilePath(), "[1, 2]");
    model->load();
    EXPECT_FALSE(model->hasEdit());
    EXPECT_TRUE(model->words().isEmpty());
    EXPECT_TRUE(model->lineOf().isEmpty());
    EXPECT_TRUE(model->index().isEmpty());
    EXPECT_FALSE(model->selection().has_value());
    // The plan is built from the words, so it has to empty with them, or the old cut could still
    // be played or sent.
    EXPECT_TRUE(model->plan().pieces.isEmpty());
    // The mark is kept, unseen, and cuts again once the edit reads again.
    EXPECT_EQ(model->overrides().size(), 1);
    writeEdit({piece("c1", 0, 2)});
    model->load();
    ASSERT_TRUE(model->hasEdit());
    EXPECT_EQ(model->plan().cuts.size(), 1);
    EXPECT_FALSE(model->isKept(model->words()[1].key()));
}

// A cut starts 0.06 s after the last kept word ends and stops 0.04 s before the next one starts.
// For word 5 that is 2.4 + 0.06 = 2.46 to 3.1 - 0.04 = 3.06. A word brought back gets the same
// margins around itself: 2.6 - 0.04 = 2.56 to 2.9 + 0.06 = 2.96.
TEST_F(Model, CutsSplitPiecesAndBringBacksJoinThem) {
    addClip("c1", 10);  // 5 s; the cut windows between words run from k/2 + 0.46 to k/2 + 0.56
    addClip("c2", 2);
    const QJsonObject loud{{"volume", 0.5}};
    struct Case {
        const char* name;
        QList<QJsonObject> edit;
        QList<int> cut;      // word positions of c1 marked cut
        QList<int> restore;  // word positions of c1 marked kept
        // The planned pieces in order, joined where they are alike and touch through the restored
        // word. Pieces with different other keys, such as volume, must stay apart, because one
        // piece can't carry both values.
        QList<std::pair<double, double>> pieces;
        QList<std::pair<double, double>> cuts;
        // The restored stretch itself, which may be smaller than what the pieces gain: joining 0
        // to 2.46 and 3.06 to 5 also takes in the pauses around word 5.
        QList<std::pair<double, double>> restores;
    };
    const QList<Case> cases{
        {"a word in the middle splits the piece", {piece("c1", 0, 5, loud)}, {5}, {},
         {{0, 2.46}, {3.06, 5}}, {{2.46, 3.06}}, {}},
        {"the first word cuts from the clip's start", {piece("c1", 0, 5)}, {0}, {}, {{0.56, 5}}, {{0, 0.56}}, {}},
        {"the last word cuts to the clip's end", {piece("c1", 0, 5)}, {9}, {}, {{0, 4.46}}, {{4.46, 5}}, {}},
        {"a wordless remainder under 0.5 s goes", {piece("c1", 2.0, 5)}, {4, 5}, {}, {{3.06, 5}},
         {{1.96, 3.06}}, {}},
        {"the only missing word joins two like pieces", {piece("c1", 0, 2.46), piece("c1", 3.06, 5)}, {}, {5},
         {{0, 5}}, {}, {{2.56, 2.96}}},
        {"unlike pieces stay apart, the first trimmed", {piece("c1", 0, 2.46), piece("c1", 3.06, 5, loud)}, {},
         {5}, {{0, 2.96}, {3.06, 5}}, {}, {{2.56, 2.96}}},
        {"a stretch far from the piece before becomes its own", {piece("c1", 0, 1.46), piece("c1", 4.06, 5)}, {},
         {5}, {{0, 1.46}, {2.56, 2.96}, {4.06, 5}}, {}, {{2.56, 2.96}}},
        {"words of a clip the edit doesn't use go at the end", {piece("c2", 0, 1)}, {}, {2},
         {{0, 1}, {1.06, 1.46}}, {}, {{1.06, 1.46}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeEdit(c.edit);
        const auto model = loaded();
        QList<int> cutIds, keepIds;
        // The tables name words by position, but setKept takes ids, and those depend on the edit
        // just loaded, so they are looked up anew for each case.
        for (int i : c.cut) cutIds.append(model->index().value(WordKey{"c1", i}));
        for (int i : c.restore) keepIds.append(model->index().value(WordKey{"c1", i}));
        // The whole list goes in as one call, so words 4 and 5 are cut as one stretch.
        if (!cutIds.isEmpty()) model->setKept(cutIds, false);
        if (!keepIds.isEmpty()) model->setKept(keepIds, true);
        EXPECT_EQ(spans(model->plan().pieces), c.pieces);
        QList<std::pair<double, double>> cuts, restores;
        for (const SourceRange& r : model->plan().cuts) cuts.append({std::round(r.a * 1000) / 1000, std::round(r.b * 1000) / 1000});
        for (const SourceRange& r : model->plan().restores)
            restores.append({std::round(r.a * 1000) / 1000, std::round(r.b * 1000) / 1000});
        EXPECT_EQ(cuts, c.cuts);
        EXPECT_EQ(restores, c.restores);
    }
    // The halves of a split piece keep the piece's other keys; the skip is in the movie's time.
    writeEdit({piece("c2", 0, 1), piece("c1", 0, 5, loud)});
    const auto model = loaded();
    model->setKept(QList<int>{model->index().value(WordKey{"c1", 5})}, false);
    ASSERT_EQ(model->plan().pieces.size(), 3);
    EXPECT_EQ(model->plan().pieces[1].raw.value("volume").toDouble(), 0.5);
    // Both halves must carry the volume; a half without it would play at another level than the
    // piece it came from.
    EXPECT_EQ(model->plan().pieces[2].raw.value("volume").toDouble(), 0.5);
    ASSERT_EQ(model->skips().size(), 1);
    // The c2 piece fills the first second of the movie, so the source times 2.46 and 3.06 move to
    // 3.46 and 4.06.
    EXPECT_NEAR(model->skips()[0].lower, 3.46, 1e-9);
    EXPECT_NEAR(model->skips()[0].upper, 4.06, 1e-9);
    // The edit is 1 + 5 = 6 s long, and the cut takes 0.6 s from it.
    EXPECT_NEAR(model->planLength(), 5.4, 1e-9);
    EXPECT_EQ(model->lengthText(), "5.4 s \u00b7 was 6.0 s \u00b7 set a target");
}

// A run of lines with no kept word folds into one section, and that section names someone only
// when all its cut words have the same known author.
TEST_F(Model, SectionsFoldRunsOfCutLinesAndSayWhoCutThem) {
    addClip("c1", 18);  // lines of six words: c1:0, c1:6, c1:12
    writeEdit({piece("c1", 0, 2.96)});  // keeps the first line only
    struct Case {
        const char* name;
        QList<HistoryStep> history;
        std::optional<CutBy> by;
        const char* summary;
    };
    HistoryStep ai;
    ai.by = HistoryStep::By::ai;
    ai.edit = 1;
    HistoryStep you;
    you.by = HistoryStep::By::you;
    you.edit = 2;
    // Covers words 12 to 17 and stops short of word 11, which ends at 5.9 s.
    you.cuts = {SourceRange{"c1", 5.96, 9.0}};  // the last line only
    HistoryStep app;
    app.edit = 3;
    HistoryStep noEdit = ai;
    // A copy of the AI's step with no edit number: it changed no edit, so it can't have cut
    // anything.
    noEdit.edit.reset();
    const QList<Case> cases{
        {"no history", {}, CutBy::unknown, "2 lines cut"},
        {"the AI", {ai}, CutBy::ai, "2 lines cut by the AI"},
        {"your cut covers only some of the words", {ai, you}, std::nullopt, "2 lines cut"},
        {"a step without an edit never counts", {noEdit}, CutBy::unknown, "2 lines cut"},
        {"the app's steps name no one", {app}, CutBy::unknown, "2 lines cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        history = c.history;
        const auto model = loaded();
        ASSERT_EQ(model->sectionList().size(), 2);
        EXPECT_TRUE(model->sectionList()[0].isLine());
        const auto& run = std::get<TranscriptSection::Cut>(model->sectionList()[1].value);
        // A folded run is named after its first line with "cut " in front, so it can't be confused
        // with that line shown on its own.
        EXPECT_EQ(model->sectionList()[1].identity(), "cut c1:6");
        EXPECT_EQ(run.lines.size(), 2);
        EXPECT_EQ(run.by, c.by);
        EXPECT_EQ(model->sectionRow(model->sectionList()[1]).value("summary").toString(), c.summary);
    }
    // Your own transcript cut is yours even beside the AI's step.
    history = {ai, you};
    const auto model = loaded();
    // Word 14 lies inside your recorded range and word 8 outside it, so the two words of one
    // folded run get different authors.
    EXPECT_EQ(model->cutBy().value(WordKey{"c1", 14}), CutBy::you);
    EXPECT_EQ(model->cutBy().value(WordKey{"c1", 8}), CutBy::ai);
    // Bringing one word back shows its line again.
    model->setKept(QList<int>{model->index().value(WordKey{"c1", 8})}, true);
    // Line c1:6 now has a kept word and leaves the run, and c1:12 stays behind as a run of one
    // line.
    ASSERT_EQ(model->sectionList().size(), 3);
    EXPECT_EQ(model->sectionList()[1].identity(), "c1:6");
    const QVariantMap row = model->sectionRow(model->sectionList()[1]);
    EXPECT_EQ(row.value("pending").toString(), "1 back \u00b7 not sent");
    // Of the six words 6 to 11, word 8 is back, which leaves five still cut by the AI.
    EXPECT_EQ(row.value("attribution").toString(), "5 words cut by the AI");
}

// When steps record no ranges, the versions tell when a word went: the author is taken from the
// step whose version falls between the last version with the word and the first one without it.
TEST_F(Model, VersionsTellWhenAWordWasCutAndWhichMovieShowsTheEdit) {
    addClip("c1", 10);
    const QList<QJsonObject> all{piece("c1", 0, 5)};
    const QList<QJsonObject> without5{piece("c1", 0, 2.46), piece("c1", 3.06, 5)};
    // Word 8 runs from 4.1 to 4.4 s, so its gap is 3.96 to 4.56.
    const QList<QJsonObject> without5and8{piece("c1", 0, 2.46), piece("c1", 3.06, 3.96), piece("c1", 4.56, 5)};
    addVersion(3, all);
    addVersion(4, without5);
    writeEdit(without5and8);
    const auto step = [](HistoryStep::By by, std::optional<long long> version) {
        HistoryStep s;
        s.by = by;
        s.edit = 1;
        s.version = version;
        return s;
    };
    // Word 5 went between versions 3 and 4, word 8 after version 4.
    history = {step(HistoryStep::By::ai, 4), step(HistoryStep::By::you, 5), step(HistoryStep::By::you, 3)};
    auto model = loaded();
    EXPECT_EQ(model->cutBy().value(WordKey{"c1", 5}), CutBy::ai);
    EXPECT_EQ(model->cutBy().value(WordKey{"c1", 8}), CutBy::you);
    EXPECT_FALSE(model->renderURL().has_value());  // the newest version shows another edit
    // The newest ordinary version with the same bytes matches; an option render never does.
    addVersion(5, without5and8);
    model = loaded();
    ASSERT_TRUE(model->renderURL().has_value());
    EXPECT_EQ(model->renderURL()->toLocalFile(), QDir(rendersDir()).filePath("edit-5.mp4"));
    addVersion(6, without5and8, QStringLiteral("Option A"));
    model = loaded();
    // The option render is now the newest and has the same bytes, yet the model still finds
    // version 5 behind it.
    EXPECT_TRUE(model->renderURL().has_value());
    // One extra space leaves the JSON's meaning alone but changes the bytes, and that is enough to
    // lose the match.
    writeFile(store->editFilePath(), editBytes(without5and8) + " ");
    model = loaded();
    EXPECT_FALSE(model->renderURL().has_value());
}

TEST_F(Model, WarningsForClippedWordsAndLongPauses) {
    addClip("c1", 10);
    struct Case {
        const char* name;
        QList<QJsonObject> edit;
        QHash<QString, QStringList> warnings;
    };
    // Word 5 runs from 2.6 to 2.9 s, so an end at 2.75 cuts through it and its line c1:0 is warned
    // about. An end at 2.38 is only 0.02 s inside word 4 and is tolerated. The last edit leaves
    // 0.1 s after word 0 and 0.2 s before word 8, 0.3 s in all, so it gets no warning.
    const QList<Case> cases{
        {"ends in pauses", {piece("c1", 0, 5)}, {}},
        {"an end inside a word", {piece("c1", 0, 2.75)}, {{"c1:0", {"This cut may clip a word"}}}},
        {"an end 0.02 s inside the chunk's end", {piece("c1", 0, 2.38)}, {}},
        {"a planned silence of 1.2 s", {piece("c1", 0, 0.5), piece("c1", 0.5, 0.5), piece("c1", 3.9, 5)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeEdit(c.edit);
        EXPECT_EQ(loaded()->warnings(), c.warnings);
    }
    // Silence measured on the planned timeline: a cut of words 1 to 3 leaves 0.3 + 1.4 s... of pause
    // between word 0 and word 4 only when the windows keep it; a piece with a long silence inside warns.
    addClip("s1", 2);
    // Built by hand because addClip always leaves 0.2 s between words, and a pause warning needs a
    // longer gap.
    ClipAnalysis spaced;
    spaced.id = "s2";
    spaced.duration = 4;
    Transcript words;
    // From 0.4 to 1.6 s nothing is said, which is the 1.2 s in the warning.
    words.words = {Word{"one", 0.1, 0.4, std::nullopt}, Word{"two.", 1.6, 1.9, std::nullopt}};
    spaced.transcript = words;
    PauseMap pauses;
    pauses.chunks = {SpeechChunk{0.1, 0.4, std::nullopt}, SpeechChunk{1.6, 1.9, std::nullopt}};
    spaced.pauses = pauses;
    store->addAnalysis(spaced);
    writeEdit({piece("s2", 0, 2.2)});
    const auto model = loaded();
    EXPECT_EQ(model->warnings().value("s2:0"), QStringList());
    // The warning belongs to the line after the pause, not to the one before it.
    EXPECT_EQ(model->warnings().value("s2:1"), QStringList({"1.2 s pause before this"}));
}

TEST_F(Model, MarksUndoAndSelection) {
    addClip("c1", 10);
    writeEdit({piece("c1", 0, 5)});
    const auto model = loaded();
    // Cutting a word and keeping it again leaves no mark but two undo steps.
    model->setKept(QList<int>{3}, false);
    model->setKept(QList<int>{3}, true);
    // A mark that agrees with the edit is removed, not stored, so only real differences count as
    // changes.
    EXPECT_TRUE(model->overrides().isEmpty());
    EXPECT_EQ(model->undoCount(), 2);
    EXPECT_EQ(model->countsText(), "No changes");
    // 201 changes keep 200 steps; undoing them all ends at the state after the first change.
    for (int k = 0; k < 199; ++k) model->setKept(QList<int>{k % 10}, k % 2 == 1);
    // The oldest step, the state before any change, is the one dropped. That is why undoing
    // everything ends with word 3 cut and not with a clean record.
    EXPECT_EQ(model->undoCount(), 200);
    for (int k = 0; k < 200; ++k) model->undo();
    EXPECT_EQ(model->undoCount(), 0);
    EXPECT_EQ(model->overrides().value(WordKey{"c1", 3}, true), false);  // the first change stays
    // With no steps left, undo does nothing, and the mark on word 3 stays.
    model->undo();
    EXPECT_EQ(model->overrides().size(), 1);
    // Selecting from an anchor in either direction; the selection's pills and its cut.
    model->clearSelection();
    // With no anchor set, the first extension makes its word the anchor and selects it alone.
    model->extendSelection(6);
    EXPECT_EQ(model->selection(), (TranscriptModel::Selection{6, 6}));
    model->extendSelection(2);
    // The range is stored low to high whichever side the anchor is on, and 2 to 6 makes five
    // words.
    EXPECT_EQ(model->selection(), (TranscriptModel::Selection{2, 6}));
    EXPECT_EQ(model->selectionText(), "5 words");
    EXPECT_TRUE(model->selectionHasKept());
    EXPECT_TRUE(model->selectionHasCut());  // word 3 is cut
    model->cutSelection();
    EXPECT_FALSE(model->selection().has_value());
    // The cut clears the selection but keeps the anchor, so the next extension still starts from
    // word 6.
    EXPECT_EQ(model->anchor(), 6);
    // Word 3 was cut before and now lies inside 2 to 6, so there is a single stretch. The count
    // below is of stretches, not words, and says "1 change".
    EXPECT_EQ(model->plan().cuts.size(), 1);
    EXPECT_EQ(model->countsText(), "1 change \u00b7 not sent");
    // Notes: opening one is undoable, a blank one doesn't count, removing one is not a step.
    const qsizetype steps = model->undoCount();
    model->addNote("c1:0");
    model->setNote("c1:0", "  \n ");
    EXPECT_EQ(model->noteCount(), 0);
    model->setNote("c1:0", "tighten this");
    EXPECT_EQ(model->countsText(), "1 change \u00b7 1 note \u00b7 not sent");
    model->removeNote("c1:0");
    // One step in all, for opening the note: neither typing into it nor removing it added another.
    EXPECT_EQ(model->undoCount(), steps + 1);
    model->undo();
    EXPECT_TRUE(model->notes().isEmpty());
    // The target is stored for the video, and removed when cleared.
    model->setTarget(30);
    EXPECT_EQ(defaults->value("transcriptTarget.p1").toDouble(), 30);
    EXPECT_FALSE(model->over());
    // A new model reads the target when it is constructed, without load().
    EXPECT_EQ(TranscriptModel(*store, services()).target(), 30);
    model->setTarget(std::nullopt);
    EXPECT_FALSE(defaults->value("transcriptTarget.p1").isValid());
    // A stored value that isn't a number is ignored, and constructing the model also removes it
    // from the defaults.
    defaults->setValue("transcriptTarget.p1", "soon");
    EXPECT_FALSE(TranscriptModel(*store, services()).target().has_value());
    EXPECT_FALSE(defaults->value("transcriptTarget.p1").isValid());
}

TEST_F(Model, TheWordUnderThePlayhead) {
    addClip("c1", 4);
    writeEdit({piece("c1", 1.0, 2.0)});  // words 2 and 3
    const auto model = loaded();
    // A render is played in the movie's time and has to be mapped through the edit's pieces, while
    // a clip is played in its own source time. The same number of seconds can therefore mean
    // different words.
    const PlayerSourceRef render{PlayerSourceRef::Kind::render, {}, QUrl("file:///m.mp4")};
    const PlayerSourceRef clip{PlayerSourceRef::Kind::clip, "c1", QUrl("file:///c1.mp4")};
    const int w2 = model->index().value(WordKey{"c1", 2});
    const int w3 = model->index().value(WordKey{"c1", 3});
    EXPECT_EQ(model->currentWord(render, 0.1), w2);  // source 1.1
    EXPECT_EQ(model->currentWord(render, 0.6), w3);  // source 1.6
    // A word counts as current from 0.02 s before its start, so word 0 at 0.1 s is found at 0.08
    // but not at 0.07. At the other end it stays current for 0.25 s after its last sound.
    EXPECT_EQ(model->currentWord(clip, 0.07), std::nullopt);  // 0.03 s before the first word
    // Word 0 isn't in the edit, but the clip itself is playing, so it is found all the same.
    EXPECT_EQ(model->currentWord(clip, 0.08), model->index().value(WordKey{"c1", 0}));
    EXPECT_EQ(model->currentWord(clip, 1.9 + 0.25), w3);
    EXPECT_EQ(model->currentWord(clip, 1.9 + 0.26), std::nullopt);
    EXPECT_EQ(model->currentWord(PlayerSourceRef{}, 0.5), std::nullopt);
    // The way back from source to movie: word 3 starts at 1.6 s, 0.6 s after its piece begins, and
    // that piece opens the movie.
    EXPECT_NEAR(*model->outputTime(model->words()[w3], model->base(), model->baseStarts()), 0.6, 1e-9);
}

TEST_F(Model, SendingTheCutAndTheNotes) {
    // The full stop after "there" ends the line, so the first line is just these two words, from
    // 0.1 to 0.9 s.
    addClip("c1", 10, {"Hello", "there."});
    writeEdit({piece("c1", 0, 5, QJsonObject{{"volume", 0.5}})});
    QJsonObject request;
    TranscriptCutReply reply{true, false, std::nullopt};
    auto s = services();
    // Stands in for the server: it records what it was sent and answers with reply. Both are
    // captured by reference, so assigning reply later changes the answer to the next send.
    s.transcriptCut = [&](QString project, QList<QJsonObject> base, QList<QJsonObject> pieces,
                          QList<QJsonObject> cuts, QList<QJsonObject> restores) -> QCoro::Task<TranscriptCutReply> {
        const auto array = [](const QList<QJsonObject>& list) {
            QJsonArray out;
            for (const QJsonObject& o : list) out.append(o);
            return out;
        };
        request = QJsonObject{{"project", project}, {"base", array(base)}, {"pieces", array(pieces)},
                              {"cuts", array(cuts)}, {"restores", array(restores)}};
        co_return reply;
    };
    const auto model = loaded(s);
    // Nothing to send: nothing happens.
    QCoro::waitFor(model->send(nullptr));
    EXPECT_TRUE(request.isEmpty());
    EXPECT_FALSE(model->sent().has_value());

    model->setKept(QList<int>{5}, false);
    model->addNote("c1:0");
    model->setNote("c1:0", " tighten this ");
    // The spaces around the note are trimmed, and the message gives the place both in the movie
    // and in the clip's own time, so the line can be found either way.
    EXPECT_EQ(*model->notesMessage(),
              QString("Notes on lines in the transcript:\n\u2022 \u201cHello there.\u201d (at 0:00 in the video; clip c1, "
                      "0.1\u20130.9 s): tighten this"));
    // A failed send keeps everything for another try.
    reply = TranscriptCutReply{false, false, std::nullopt};
    QCoro::waitFor(model->send(nullptr));
    EXPECT_EQ(model->problem(), "Couldn't send the cut. Try again.");
    EXPECT_EQ(model->overrides().size(), 1);
    EXPECT_EQ(model->noteCount(), 1);
    EXPECT_FALSE(model->sending());
    EXPECT_EQ(request.value("project").toString(), "p1");
    // The base pieces are sent with only clip, in and out, while the new pieces further down keep
    // their other keys, here the volume.
    EXPECT_EQ(request.value("base").toArray(), QJsonArray({QJsonObject{{"clip", "c1"}, {"in", 0}, {"out", 5}}}));
    EXPECT_EQ(request.value("cuts").toArray(), QJsonArray({QJsonObject{{"clip", "c1"}, {"a", 2.46}, {"b", 3.06}}}));
    EXPECT_EQ(request.value("pieces").toArray(),
              QJsonArray({QJsonObject{{"clip", "c1"}, {"in", 0}, {"out", 2.46}, {"volume", 0.5}},
                          QJsonObject{{"clip", "c1"}, {"in", 3.06}, {"out", 5}, {"volume", 0.5}}}));
    EXPECT_EQ(request.value("restores").toArray(), QJsonArray());

    reply = TranscriptCutReply{true, false, std::nullopt};
    QCoro::waitFor(model->send(nullptr));
    EXPECT_FALSE(model->problem().has_value());
    EXPECT_EQ(model->sent(), "Sent. The new cut is rendering, and your notes went to the AI.");
    EXPECT_TRUE(model->overrides().isEmpty());
    EXPECT_TRUE(model->notes().isEmpty());
    // The marks are part of the sent cut now, so undo must not reach back and bring them up again.
    EXPECT_EQ(model->undoCount(), 0);
    // The next change clears the notice.
    model->setKept(QList<int>{1}, false);
    EXPECT_FALSE(model->sent().has_value());
}

TEST_F(Model, NotesFollowTheirFirstWordWhenLinesChange) {
    addClip("c1", 12);
    writeEdit({piece("c1", 0, 6)});
    const auto model = loaded();
    // The note below is attached by line id, so the test first makes sure that word 6 really
    // begins a line.
    ASSERT_EQ(model->lines()[1].id, "c1:6");
    model->addNote("c1:6");
    model->setNote("c1:6", "keep the pause");
    // The edit drops word 5: the lines now break differently, and the note stays with word 6's line.
    writeEdit({piece("c1", 0, 2.46), piece("c1", 3.06, 6)});
    model->load();
    // The id is looked up through word 6, not written out, because the reload may have given its
    // line another name.
    const QString line = model->lineIdOfWord(model->index().value(WordKey{"c1", 6}));
    EXPECT_EQ(model->notes().value(line), "keep the pause");
    EXPECT_TRUE(model->notesMessage().has_value());
}

// Checks properties, not exact numbers, since the times themselves make no sense; what matters is
// that the plan never gets an empty, reversed or overlapping piece.
TEST_F(Model, WordsWithEqualOrReversedTimesStillCutIntoSoundPieces) {
    // "two" is heard at one instant, "three" ends before it starts; with and without the pause map's chunks.
    for (const bool chunked : {true, false}) {
        ClipAnalysis record;
        record.id = chunked ? "c1" : "c2";
        record.duration = 3;
        Transcript transcript;
        PauseMap pauses;
        pauses.thresholdDb = -40;
        const QList<std::tuple<const char*, double, double>> said{
            {"one", 0.1, 0.4}, {"two", 0.9, 0.9}, {"three", 1.6, 1.2}, {"four", 2.0, 2.4}};
        for (const auto& [text, a, b] : said) {
            transcript.words.push_back(Word{text, a, b, std::nullopt});
            // A chunk's bounds are put in order here, while the word above keeps its reversed
            // times. Without chunks the model has only those times to go by.
            if (chunked) pauses.chunks.push_back(SpeechChunk{std::min(a, b), std::max(a, b), std::nullopt});
        }
        record.transcript = transcript;
        record.pauses = pauses;
        store->addAnalysis(record);
        const QString clip = QString::fromStdString(record.id);
        writeEdit({piece(clip, 0, 3)});
        const auto model = loaded();
        QList<int> ids;
        // The store keeps the first round's clip, so in the second round c1's words are listed too
        // and have to be left out.
        for (const TWord& word : model->words())
            if (word.clip == clip) ids.append(word.id);
        ASSERT_EQ(ids.size(), 4) << chunked;
        const auto sound = [&](const char* what) {
            double length = 0;
            const QList<CutPiece>& pieces = model->plan().pieces;
            for (int k = 0; k < int(pieces.size()); ++k) {
                // Strictly less, so a piece of no length fails as well as a reversed one.
                EXPECT_LT(pieces[k].a, pieces[k].b) << what << " " << chunked;
                if (k > 0) EXPECT_LE(pieces[k - 1].b, pieces[k].a) << what << " " << chunked;
                length += pieces[k].b - pieces[k].a;
            }
            // Shorter than the whole 3 s, so the cut took something away, even for "two", which
            // has no length of its own.
            EXPECT_LT(length, 3) << what << " " << chunked;
            EXPECT_GT(length, 0) << what << " " << chunked;
        };
        for (int id : ids) {
            model->setKept(QList<int>{id}, false);
            EXPECT_EQ(model->plan().cuts.size(), 1) << id << " " << chunked;
            sound("one word");
            model->undo();
        }
        // The two odd words together, where the cut has to span the instant of "two" and the
        // reversed "three".
        model->setKept(QList<int>{ids[1], ids[2]}, false);
        sound("two words");
        model->undo();
        // After the undo the plan equals the edit again, so no trace of the marks is left in the
        // pieces.
        EXPECT_EQ(spans(model->plan().pieces), spans(model->base()));
    }
}

TEST_F(Model, PiecesOfMissingClipsAndClipsWithoutWordsStayInTheCutAsTheyAre) {
    addClip("c1", 4);
    addClip("quiet", 0);  // analysed, nothing said
    // The three kinds of piece side by side: one whose clip has no analysis, one with words, and
    // one that is analysed but silent.
    writeEdit({piece("gone", 0, 2, QJsonObject{{"volume", 0.3}}), piece("c1", 0, 2), piece("quiet", 0, 1)});
    const auto model = loaded();
    ASSERT_TRUE(model->hasEdit());
    ASSERT_EQ(model->words().size(), 4);
    for (const TWord& word : model->words()) EXPECT_EQ(word.clip, "c1");
    // 2 + 2 + 1 s: pieces without words count towards the length too.
    EXPECT_DOUBLE_EQ(model->baseLength(), 5);
    // A cut of c1's last word leaves the other clips' pieces whole, with their keys.
    model->setKept(QList<int>{3}, false);
    const QList<CutPiece>& pieces = model->plan().pieces;
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[0].clip, "gone");
    // Nothing can be marked in a clip without words, so its piece has to come through with its
    // bounds and its volume unchanged.
    EXPECT_EQ(spans({pieces[0]}), spans({CutPiece{"gone", 0, 2}}));
    EXPECT_EQ(pieces[0].raw.value("volume").toDouble(), 0.3);
    EXPECT_EQ(pieces[1].clip, "c1");
    // Word 2 ends at 1.4 s, so the piece now stops shortly after that and no longer reaches 2.
    EXPECT_LT(pieces[1].b, 2);
    EXPECT_EQ(pieces[2].clip, "quiet");
    EXPECT_LT(model->planLength(), model->baseLength());
}

}  // namespace
}  // namespace kestrune
