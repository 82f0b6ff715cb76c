// The cut-by-words screen in the real app, offscreen, reached from the project screen's "Edit by hand"
// menu and driven with clicks and keys: words selected, cut and undone, a line cut, notes typed without
// the shortcuts firing, the close guard, and a cut sent to the stand-in server that comes back as the
// project's new edit.
#include "Kestrune/export/Exporter.h"
#include "Kestrune/project/PlayerSource.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/transcript/TranscriptScreen.h"
#include "Kestrune/transcriptview/WordChips.h"
#include "tests/app/shell/AppFixture.h"
#include "tests/support/app/ProjectFixture.h"
#include "KestruneCore/media/MediaProbe.h"
#include "server/PhoneRoutes.h"

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMediaPlayer>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace kestrune {
namespace {

struct TranscriptScreenTest : AppFixture {
    PhoneRoutes phone{http};

    void TearDown() override {
        hideWindow();
        AppFixture::TearDown();
    }

    /// A video of one 2 s clip in which four words are said, "Hello there." and "Nice day.", all kept.
    struct Video {
        bool edit = true;      ///< with an edit that keeps the whole clip
        bool hdr = false;      ///< the clip is an HDR movie (10-bit HEVC tagged PQ and BT.2020)
        bool analysed = true;  ///< the clip's analysis is done; else the clips wait in the queue, unanalysed
        int clips = 1;         ///< the first says the words; an edit keeps only that one
        QStringList words = {"Hello", "there.", "Nice", "day."};
    };
    /// The clip's analysis record with these words said in it, half a second apart.
    static ClipAnalysis saying(const QString& clip, const QStringList& words) {
        ClipAnalysis record;
        record.id = clip.toStdString();
        record.source = (clip + ".mp4").toStdString();
        record.duration = 2;
        Transcript transcript;
        PauseMap pauses;
        pauses.thresholdDb = -40;
        for (int k = 0; k < words.size(); ++k) {
            transcript.words.push_back(Word{words[k].toStdString(), k * 0.5 + 0.1, k * 0.5 + 0.4, std::nullopt});
            pauses.chunks.push_back(SpeechChunk{k * 0.5 + 0.1, k * 0.5 + 0.4, std::nullopt});
        }
        record.transcript = transcript;
        record.pauses = pauses;
        return record;
    }
    QJsonObject wholeClipEdit() const {
        return QJsonObject{{"pieces", QJsonArray{QJsonObject{{"clip", clip}, {"in", 0}, {"out", 2}, {"volume", 0.8}}}}};
    }
    void open() { open(Video{}); }
    void open(const Video& video) {
        serverLink = true;
        (void)Exporter::shared();
        ASSERT_TRUE(testing::ProjectFixture::make(
            "p300", {.clips = video.clips, .photo = false, .analysed = video.analysed, .versions = 0}));
        {
            ProjectStore store("p300");
            ASSERT_EQ(store.clips().size(), video.clips);
            clip = store.clips()[0].id;
            if (video.hdr) {
                const QString file = store.clipFiles().value(clip);
                ASSERT_TRUE(QFile::remove(file));
                ASSERT_TRUE(testing::ProjectFixture::generate("hdr", file, 2));
            }
            if (video.analysed) store.addAnalysis(saying(clip, video.words));
            if (video.edit) {
                QFile file(store.editFilePath());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QJsonDocument(wholeClipEdit()).toJson(QJsonDocument::Compact));
            }
        }
        signedInBefore();
        start({"-project", "p300"});
        app->openProject("p300");
        ASSERT_EVENTUALLY(find("projectView") != nullptr);
        click("editByHandButton");
        ASSERT_EVENTUALLY(findObject("editByHandMenu")->property("visible").toBool());
        click("cutByTheWords");
        ASSERT_EVENTUALLY(sheet() != nullptr && sheet()->property("opened").toBool());
        screen = qobject_cast<TranscriptScreen*>(sheet()->property("screen").value<QObject*>());
        ASSERT_NE(screen, nullptr);
    }
    ProjectStore& store() { return app->library().current(); }
    QObject* sheet() const { return findObject("transcriptSheet"); }
    TranscriptModel& model() { return screen->model(); }
    QString text(const QString& name) {
        QObject* item = findObject(name);
        return item ? item->property("text").toString() : QString();
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(window, key, modifiers); }
    /// The line's words item that draws the word, or null.
    WordChips* chipsOf(int id) const {
        QList<QQuickItem*> queue{window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                                     : window->contentItem()};
        while (!queue.isEmpty()) {
            QQuickItem* item = queue.takeFirst();
            if (auto* chips = qobject_cast<WordChips*>(item); chips && chips->isVisible() && !chips->wordRect(id).isEmpty())
                return chips;
            queue.append(item->childItems());
        }
        return nullptr;
    }
    /// Where the word is drawn in the window, once its line has held still.
    QPoint wordAt(int id) {
        WordChips* chips = nullptr;
        EXPECT_EVENTUALLY((chips = chipsOf(id)) != nullptr);
        if (!chips) return {};
        settled(chips);
        return chips->mapToScene(chips->wordRect(id).center()).toPoint();
    }
    void clickWord(int id, Qt::KeyboardModifiers modifiers = {}) {
        const QPoint at = wordAt(id);
        ASSERT_FALSE(at.isNull());
        QTest::mouseClick(window, Qt::LeftButton, modifiers, at);
    }

    QString clip;
    TranscriptScreen* screen = nullptr;
};

TEST_F(TranscriptScreenTest, WordsAreSelectedCutAndUndoneWithClicksAndKeys) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(screen->state(), "ready");
    ASSERT_EQ(model().lines().size(), 2);
    EXPECT_EQ(text("countsText"), "No changes");
    EXPECT_FALSE(find("transcriptSend")->isEnabled());
    // A click selects the word and plays it from its clip (no movie shows this edit yet).
    clickWord(1);
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{1, 1}));
    ASSERT_EVENTUALLY(screen->player().sourceKind() == "clip");
    EXPECT_EQ(find("sourceBadge")->property("visible").toBool(), true);
    EXPECT_EQ(text("selectionCount"), "1 word");
    // Shift+click extends the selection from the anchor without playing anything else.
    clickWord(3, Qt::ShiftModifier);
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{1, 3}));
    EXPECT_EQ(text("selectionCount"), "3 words");
    EXPECT_TRUE(find("cutSelection")->isVisible());
    EXPECT_FALSE(find("bringBackSelection")->isVisible());
    // Delete cuts the selection; the bars count it, the line says so; Ctrl+Z takes it back.
    key(Qt::Key_Delete);
    ASSERT_EVENTUALLY(model().plan().cuts.size() == 1);
    EXPECT_FALSE(model().selection().has_value());
    EXPECT_FALSE(find("selectionBar")->isVisible());
    EXPECT_EQ(text("countsText"), "1 change \u00b7 not sent");
    EXPECT_EQ(screen->unsentCount(), 1);
    EXPECT_TRUE(find("transcriptSend")->property("enabled").toBool()) << find("transcriptSend")->isVisible() << find("transcriptSend")->metaObject()->className();
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EVENTUALLY(model().plan().cuts.isEmpty());
    EXPECT_EQ(text("countsText"), "No changes");
    // A press held on a word selects up to it from the anchor.
    const QPoint at = wordAt(0);
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{0, 1}));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    // From the keyboard: a click gives the word the keyboard, Right moves it, Shift+Return extends to it.
    clickWord(0);
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{0, 0}));
    key(Qt::Key_Right);
    key(Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{0, 1}));
    key(Qt::Key_Space);
    ASSERT_EVENTUALLY(!screen->player().playing());
    // The target menu sets the target, which the status bar shows.
    click("lengthMenu");
    click("target 30");
    ASSERT_EVENTUALLY(model().target() == 30);
    EXPECT_TRUE(model().lengthText().endsWith("target 30.0 s"));
}

TEST_F(TranscriptScreenTest, EveryWordIsAButtonForAScreenReader) {
    ASSERT_NO_FATAL_FAILURE(open());
    WordChips* chips = nullptr;
    ASSERT_EVENTUALLY((chips = chipsOf(2)) != nullptr);
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(chips);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(QAccessible::Name), "Nice day.");
    ASSERT_EQ(line->childCount(), 2);
    QAccessibleInterface* nice = line->child(0);
    EXPECT_EQ(nice->role(), QAccessible::Button);
    EXPECT_EQ(nice->text(QAccessible::Name), "Nice");
    EXPECT_EQ(nice->parent(), line);
    EXPECT_EQ(line->indexOfChild(line->child(1)), 1);
    // The line is among the accessible children of what holds it, so a reader walking down finds it.
    QAccessibleInterface* above = line->parent();
    ASSERT_NE(above, nullptr);
    EXPECT_GE(above->indexOfChild(line), 0);
    // Its place on the screen is where the word is drawn.
    const QRect drawn = nice->rect();
    EXPECT_TRUE(drawn.contains(window->mapToGlobal(wordAt(2))));
    EXPECT_EQ(line->childAt(drawn.center().x(), drawn.center().y()), nice);
    // Pressed, it acts as a click: selected, and playing from it.
    nice->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{2, 2}));
    EXPECT_TRUE(nice->state().selected);
    ASSERT_EVENTUALLY(screen->player().sourceKind() == "clip");
    // Cut, it says so.
    key(Qt::Key_Delete);
    ASSERT_EVENTUALLY(nice->text(QAccessible::Description).startsWith("cutting"));
    // Tab reaches the words too: a line takes the keyboard at its first word, Return plays from it.
    key(Qt::Key_Space);
    WordChips* focused = nullptr;
    for (int k = 0; k < 40 && !(focused = qobject_cast<WordChips*>(window->activeFocusItem())); ++k) key(Qt::Key_Tab);
    ASSERT_NE(focused, nullptr);
    const int first = focused->chips().first().id;
    EXPECT_EQ(focused->focusedWord(), first);
    QAccessibleInterface* reached = QAccessible::queryAccessibleInterface(focused)->focusChild();
    ASSERT_NE(reached, nullptr);
    EXPECT_TRUE(reached->state().focused);
    key(Qt::Key_Return);
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{first, first}));
}

TEST(WordFlowTest, WordsWrapLikeText) {
    const WordFlow flow;  // 2 apart, rows 3 apart
    struct Case {
        const char* what;
        QList<QSizeF> sizes;
        double width;
        QList<QList<int>> rows;
        QSizeF size;
    };
    const QList<Case> cases{
        {"no words", {}, 100, {{}}, {0, 0}},
        {"exactly fill the width", {{40, 10}, {58, 10}}, 100, {{0, 1}}, {100, 10}},
        {"one point more wraps the last", {{40, 10}, {59, 10}}, 100, {{0}, {1}}, {59, 23}},
        {"no width: one row", {{40, 10}, {59, 12}, {80, 10}}, std::numeric_limits<double>::infinity(), {{0, 1, 2}},
         {183, 12}},
        {"a word wider than the width has its own row", {{150, 10}, {20, 14}}, 100, {{0}, {1}}, {150, 27}},
        {"rows start below the tallest of the row above", {{40, 20}, {40, 10}, {40, 10}}, 90, {{0, 1}, {2}},
         {82, 33}},
    };
    for (const Case& c : cases) {
        const QList<WordFlow::Row> rows = flow.rows(c.sizes, c.width);
        QList<QList<int>> indices;
        for (const WordFlow::Row& row : rows) {
            QList<int> items;
            for (const auto& item : row.items) items.append(item.first);
            indices.append(items);
        }
        EXPECT_EQ(indices, c.rows) << c.what;
        EXPECT_EQ(WordFlow::size(rows), c.size) << c.what;
    }
}

// Words measured once are measured again in another font: rows of the same words in two sizes, and a row
// whose font changes.
TEST(WordChipsTest, TheSameWordsInAnotherFontAreMeasuredInIt) {
    const QVariantList words{QVariantMap{{"id", 1}, {"text", "same"}, {"look", "kept"}},
                             QVariantMap{{"id", 2}, {"text", "words"}, {"look", "cut"}}};
    QFont small;
    small.setPixelSize(12);
    QFont large = small;
    large.setPixelSize(30);
    const auto chipsIn = [&](const QFont& font) {
        auto chips = std::make_unique<WordChips>();
        chips->setFont(font);
        chips->setWords(words);
        return chips;
    };
    const auto smallChips = chipsIn(small);
    const auto largeChips = chipsIn(large);
    for (int id : {1, 2}) {
        EXPECT_GT(largeChips->wordRect(id).width(), smallChips->wordRect(id).width() * 2) << id;
        EXPECT_GT(largeChips->wordRect(id).height(), smallChips->wordRect(id).height() * 2) << id;
    }
    EXPECT_GT(smallChips->wordRect(2).width(), smallChips->wordRect(1).width());
    const auto smallAgain = chipsIn(small);
    smallAgain->setFont(large);
    for (int id : {1, 2}) EXPECT_EQ(smallAgain->wordRect(id).size(), largeChips->wordRect(id).size()) << id;
    smallAgain->setFont(small);
    for (int id : {1, 2}) EXPECT_EQ(smallAgain->wordRect(id).size(), smallChips->wordRect(id).size()) << id;
}

TEST_F(TranscriptScreenTest, AnHdrClipPlaysFromItsStandardRangeCopyFromTheWordClicked) {
    ASSERT_NO_FATAL_FAILURE(open({.hdr = true}));
    const QString file = store().clipFiles().value(clip);
    ASSERT_TRUE(MediaProbe::probe(file.toStdString()).media.hdr);
    auto* media = qobject_cast<QMediaPlayer*>(screen->player().mediaPlayer());
    ASSERT_NE(media, nullptr);
    QList<QUrl> loaded;
    QObject::connect(media, &QMediaPlayer::sourceChanged, [&](const QUrl& url) {
        if (!url.isEmpty()) loaded.append(url);
    });

    // "Nice" is said at 1.1 s: its clip plays from a quarter second before it, once the copy is made.
    clickWord(2);
    ASSERT_EVENTUALLY(screen->player().sourceKind() == "clip");
    ASSERT_TRUE(waitUntil([&] { return !screen->player().preparing(); }, std::chrono::seconds(90)));
    const QString copy = PlayerSource::copyPath(file);
    ASSERT_EQ(loaded, QList<QUrl>{QUrl::fromLocalFile(copy)}) << media->source().toString().toStdString() << " " << screen->player().sourceKind().toStdString();
    EXPECT_FALSE(MediaProbe::probe(copy.toStdString()).media.hdr);
    EXPECT_FALSE(find("videoPreparing")->isVisible());
    ASSERT_EVENTUALLY(media->position() >= 800);
    // (Playing, or played to its end: then loaded again, ready at its start.)
    EXPECT_TRUE(screen->player().playing() || media->mediaStatus() == QMediaPlayer::EndOfMedia || loaded.size() > 1);

    // Another word of the clip plays at once from the same copy.
    key(Qt::Key_Space);
    clickWord(0);
    ASSERT_EVENTUALLY(screen->player().playing() && media->position() < 800);
    EXPECT_FALSE(screen->player().preparing());
    for (const QUrl& url : loaded) EXPECT_EQ(url, QUrl::fromLocalFile(copy));
}

TEST_F(TranscriptScreenTest, ALineIsCutAndSentAndComesBackAsTheNewEdit) {
    ASSERT_NO_FATAL_FAILURE(open());
    const QString line = model().lines()[1].id;
    click("cut " + line);
    ASSERT_EVENTUALLY(model().plan().cuts.size() == 1);
    ASSERT_EVENTUALLY(find("back " + line) != nullptr && find("back " + line)->isVisible());
    EXPECT_EQ(text("countsText"), "1 change \u00b7 not sent");
    const int revision = store().editRevision();
    ASSERT_EVENTUALLY(phone.online());
    // Return sends: the screen's default when no control that takes it has the keyboard.
    key(Qt::Key_Return);
    ASSERT_TRUE(phone.waitForMessage("transcriptCut", 1, std::chrono::seconds(30)));
    const QJsonObject request = phone.receivedOfType("transcriptCut").first();
    EXPECT_EQ(request.value("project").toString(), "p300");
    const QJsonArray pieces = request.value("pieces").toArray();
    ASSERT_EQ(pieces.size(), 1);
    EXPECT_EQ(pieces[0].toObject().value("out").toDouble(), 0.96);
    EXPECT_EQ(pieces[0].toObject().value("volume").toDouble(), 0.8);
    // The stand-in applies the cut and sends the edit back: the transcript reloads from it.
    ASSERT_EVENTUALLY(store().editRevision() > revision);
    ASSERT_EVENTUALLY(model().sent() == "Sent. The new cut is rendering.");
    EXPECT_EQ(text("countsText"), "No changes");
    EXPECT_TRUE(find("sendNotice")->isVisible());
    ASSERT_EQ(model().base().size(), 1);
    EXPECT_DOUBLE_EQ(model().base()[0].b, 0.96);
    EXPECT_FALSE(model().words()[2].base);
    // The line the server cut for you folds away, named as yours once the history arrives.
    ASSERT_EVENTUALLY(model().sectionList().size() == 2 && !model().sectionList()[1].isLine());
    ASSERT_EVENTUALLY(model().cutBy().value(WordKey{clip, 2}) == CutBy::you);
}

TEST_F(TranscriptScreenTest, ALinkThatDropsMidSendLosesNothingAndTheNextSendGoes) {
    ASSERT_NO_FATAL_FAILURE(open());
    const QString line = model().lines()[1].id;
    click("cut " + line);
    ASSERT_EVENTUALLY(model().plan().cuts.size() == 1);
    ASSERT_EVENTUALLY(phone.online());
    phone.answerTranscriptCuts = false;
    click("transcriptSend");
    ASSERT_TRUE(phone.waitForMessage("transcriptCut", 1, std::chrono::seconds(30)));
    EXPECT_TRUE(model().sending());
    http.dropWebSockets();
    // The send ends at once with the link's text; the cut is still there, marked and counted, to send again.
    ASSERT_EVENTUALLY(!model().sending());
    EXPECT_EQ(model().problem(), "Kestro's link to its server closed before the server answered. Try again.");
    ASSERT_EVENTUALLY(find("sendProblem") && find("sendProblem")->isVisible());
    EXPECT_EQ(model().plan().cuts.size(), 1);
    EXPECT_EQ(text("countsText"), "1 change \u00b7 not sent");
    EXPECT_TRUE(find("back " + line)->isVisible());
    // The link comes back by itself; this time the server answers.
    phone.answerTranscriptCuts = true;
    ASSERT_EVENTUALLY(phone.online());
    ASSERT_EVENTUALLY(find("transcriptSend")->isEnabled());
    click("transcriptSend");
    ASSERT_EVENTUALLY(model().sent() == "Sent. The new cut is rendering.");
    EXPECT_FALSE(model().problem().has_value());
    ASSERT_EQ(model().base().size(), 1);
    EXPECT_DOUBLE_EQ(model().base()[0].b, 0.96);
}

TEST_F(TranscriptScreenTest, NotesTakeTheKeysAndDoneAsksBeforeDroppingChanges) {
    ASSERT_NO_FATAL_FAILURE(open());
    const QString line = model().lines()[0].id;
    click("note " + line);
    ASSERT_EVENTUALLY(find("noteField " + line) != nullptr && find("noteField " + line)->hasActiveFocus());
    EXPECT_EQ(screen->noteFocus(), line);
    // Space and Delete go into the note: nothing plays and nothing is cut.
    keys("tighten this");
    key(Qt::Key_Delete);
    ASSERT_EVENTUALLY(model().notes().value(line) == "tighten this");
    EXPECT_EQ(screen->player().sourceKind(), "none");
    // Return leaves the note and sends nothing.
    key(Qt::Key_Return);
    ASSERT_EVENTUALLY(screen->noteFocus().isEmpty());
    EXPECT_FALSE(model().sending());
    EXPECT_FALSE(model().sent().has_value());
    EXPECT_EQ(model().notes().value(line), "tighten this");
    EXPECT_EQ(text("countsText"), "1 note \u00b7 not sent");
    // Done with an unsent note asks; Keep editing keeps everything.
    click("transcriptDone");
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    click("keepEditing");
    ASSERT_EVENTUALLY(!findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_EQ(model().notes().value(line), "tighten this");
    EXPECT_TRUE(sheet()->property("opened").toBool());
    // In the dialog Keep editing has the keyboard: Return keeps the changes.
    click("transcriptDone");
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    ASSERT_EVENTUALLY(find("keepEditing")->hasActiveFocus());
    key(Qt::Key_Return);
    ASSERT_EVENTUALLY(!findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_TRUE(sheet()->property("opened").toBool());
    EXPECT_EQ(model().notes().value(line), "tighten this");
    // An emptied note goes when its field lets go of the keyboard.
    const QString other = model().lines()[1].id;
    click("note " + other);
    ASSERT_EVENTUALLY(find("noteField " + other) != nullptr && find("noteField " + other)->hasActiveFocus());
    clickWord(0);
    ASSERT_EVENTUALLY(!model().notes().contains(other));
    // Discard closes the sheet and drops the rest.
    click("transcriptDone");
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    click("discardChanges");
    ASSERT_EVENTUALLY(sheet() == nullptr);
}

TEST_F(TranscriptScreenTest, MarksKeptWhileTheEditCannotBeReadStillStopDone) {
    ASSERT_NO_FATAL_FAILURE(open());
    clickWord(1);
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{1, 1}));
    key(Qt::Key_Delete);
    ASSERT_EVENTUALLY(model().plan().cuts.size() == 1);
    // The edit goes from the folder, and new analysis reloads the transcript: the words and the plan go with
    // the edit, the cut stays with the model, unseen.
    const QString edit = store().editFilePath();
    ASSERT_TRUE(QFile::rename(edit, edit + ".away"));
    store().addAnalysis(saying("clip-other", {"Elsewhere."}));
    ASSERT_EVENTUALLY(screen->state() == "noEdit");
    EXPECT_EQ(text("transcriptMessage"), "Make the video first (or ask the AI in chat to), then cut it here.");
    EXPECT_EQ(screen->unsentCount(), 0);
    EXPECT_FALSE(find("transcriptSend")->isEnabled());
    // Escape cannot drop it, and Done asks first.
    key(Qt::Key_Escape);
    EXPECT_TRUE(sheet()->property("opened").toBool());
    click("transcriptDone");
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_EQ(findObject("closeConfirmation")->property("title").toString(), "Close without sending?");
    click("keepEditing");
    ASSERT_EVENTUALLY(!findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_TRUE(sheet()->property("opened").toBool());
    // Once the edit reads again the cut is back, counted and shown.
    ASSERT_TRUE(QFile::rename(edit + ".away", edit));
    ASSERT_TRUE(store().writeEdit(wholeClipEdit()));
    ASSERT_EVENTUALLY(screen->state() == "ready");
    ASSERT_EVENTUALLY(model().plan().cuts.size() == 1);
    EXPECT_FALSE(model().isKept(model().words()[1].key()));
    ASSERT_EVENTUALLY(text("countsText") == "1 change \u00b7 not sent");
    click("transcriptDone");
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    click("discardChanges");
    ASSERT_EVENTUALLY(sheet() == nullptr);
}

TEST_F(TranscriptScreenTest, ClipsStillBeingPreparedShowTheirWordsOnceAnalysed) {
    ASSERT_NO_FATAL_FAILURE(open({.analysed = false, .clips = 2}));
    const QString preparing =
        "Your clips are still being prepared. What's said in them shows here when they're ready.";
    EXPECT_EQ(screen->state(), "preparing");
    EXPECT_EQ(text("transcriptMessage"), preparing);
    EXPECT_TRUE(find("transcriptMessage")->isVisible());
    EXPECT_EQ(text("countsText"), "No changes");
    EXPECT_FALSE(find("transcriptSend")->isEnabled());
    // One clip analysed and found silent, the other still being analysed: still being prepared.
    const QString second = store().clips()[1].id;
    store().setClipStatus(clip, ClipStatus::analyzing("transcript", 0.5));
    store().addAnalysis(saying(second, {}));
    ASSERT_EVENTUALLY(store().clips()[1].status.state == ClipStatus::State::done);
    EXPECT_EQ(screen->state(), "preparing");
    EXPECT_EQ(text("transcriptMessage"), preparing);
    // The words of the first arrive: the screen moves on by itself to them.
    store().addAnalysis(saying(clip, {"Hello", "there.", "Nice", "day."}));
    ASSERT_EVENTUALLY(screen->state() == "ready");
    ASSERT_EVENTUALLY(!find("transcriptMessage")->isVisible());
    ASSERT_EQ(model().lines().size(), 2);
    clickWord(2);
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{2, 2}));
    EXPECT_EQ(text("selectionCount"), "1 word");
}

TEST_F(TranscriptScreenTest, ThePlayerSitsBesideTheWordsInAWideWindowAndAboveThemInANarrowOne) {
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
        QSize window;
        bool beside;
        double highest;
    };
    for (const Case& c : {Case{{1280, 800}, true, 440}, Case{{760, 900}, false, 210}, Case{{1280, 800}, true, 440}}) {
        SCOPED_TRACE(c.window.width());
        window->resize(c.window);
        QQuickItem* video = find("videoFrame");
        QQuickItem* list = find("transcriptList");
        QQuickItem* bars = find("transcriptSend");
        ASSERT_TRUE(video && list && bars);
        const auto rect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        ASSERT_EVENTUALLY(c.beside ? rect(video).left() >= rect(list).right() : rect(video).bottom() <= rect(list).top());
        EXPECT_LE(rect(video).height(), c.highest);
        EXPECT_GT(rect(video).height(), 100);
        EXPECT_GE(rect(bars).top(), c.beside ? rect(video).bottom() : rect(list).bottom());
        // The words stay where a click reaches them.
        clickWord(2);
        ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{2, 2}));
        key(Qt::Key_Space);
    }
}

TEST_F(TranscriptScreenTest, TheWindowsWaysAwayFromTheVideoWaitWhileTheSheetHoldsWork) {
    ASSERT_NO_FATAL_FAILURE(open());
    click("cut " + model().lines()[1].id);
    ASSERT_EVENTUALLY(model().plan().cuts.size() == 1);
    // Neither Explore nor a new video takes the screen, and the cut with it, from under the sheet.
    for (const QKeySequence& away : {QKeySequence("Ctrl+Shift+E"), QKeySequence(QKeySequence::New)}) {
        SCOPED_TRACE(away.toString().toStdString());
        QTest::keySequence(window, away);
        QCoreApplication::processEvents();
        EXPECT_FALSE(findObject("exploreAction")->property("enabled").toBool());
        EXPECT_FALSE(findObject("newVideoAction")->property("enabled").toBool());
    }
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(sheet()->property("opened").toBool());
    EXPECT_EQ(store().name(), "p300");
    EXPECT_EQ(model().plan().cuts.size(), 1);
    // With nothing left to lose they lead away again, and the sheet goes with the video.
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EVENTUALLY(screen->unsentCount() == 0);
    ASSERT_EVENTUALLY(findObject("exploreAction")->property("enabled").toBool());
    QTest::keySequence(window, QKeySequence("Ctrl+Shift+E"));
    ASSERT_EVENTUALLY(find("projectView") == nullptr);
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(TranscriptScreenTest, AMovieThatPlayedToItsEndIsReadyAtItsStartAndPlaysAgain) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto* media = qobject_cast<QMediaPlayer*>(screen->player().mediaPlayer());
    ASSERT_NE(media, nullptr);
    clickWord(3);  // "day.", the last word
    ASSERT_EVENTUALLY(screen->player().playing());
    ASSERT_TRUE(waitUntil(
        [&] {
            return !screen->player().playing() && media->mediaStatus() == QMediaPlayer::LoadedMedia &&
                   media->position() == 0;
        },
        std::chrono::seconds(30)));
    EXPECT_NE(media->source(), QUrl());
    // Play starts it again from its start, and it pauses as ever.
    key(Qt::Key_Space);
    ASSERT_EVENTUALLY(screen->player().playing() && media->position() > 0);
    key(Qt::Key_Space);
    ASSERT_EVENTUALLY(!screen->player().playing());
}

TEST_F(TranscriptScreenTest, ClosingTheWindowWhileTheSheetHoldsWorkAsksFirst) {
    ASSERT_NO_FATAL_FAILURE(open());
    click("cut " + model().lines()[1].id);
    ASSERT_EVENTUALLY(model().plan().cuts.size() == 1);
    QSignalSpy quits(engine.get(), &QQmlEngine::quit);
    // The window stays, with the cut, and asks; Keep editing keeps both.
    window->close();
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_TRUE(window->isVisible());
    click("keepEditing");
    ASSERT_EVENTUALLY(!findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(sheet()->property("opened").toBool());
    EXPECT_EQ(model().plan().cuts.size(), 1);
    // Asked again and dropped: the sheet goes and the window closes, without a second question.
    window->close();
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    click("discardChanges");
    ASSERT_EVENTUALLY(!window->isVisible());
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(quits.count(), 0);
}

TEST_F(TranscriptScreenTest, QuittingWhileTheSheetHoldsWorkAsksFirst) {
    ASSERT_NO_FATAL_FAILURE(open());
    click("cut " + model().lines()[1].id);
    ASSERT_EVENTUALLY(model().plan().cuts.size() == 1);
    QSignalSpy quits(engine.get(), &QQmlEngine::quit);
    // (The menu's Quit: its standard key has no binding on the test's platform.)
    const auto quit = [&] { ASSERT_TRUE(QMetaObject::invokeMethod(findObject("quitAction"), "trigger")); };
    quit();
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_EQ(quits.count(), 0);
    // Escape keeps editing, and the next quit asks again.
    key(Qt::Key_Escape);
    ASSERT_EVENTUALLY(!findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_TRUE(sheet()->property("opened").toBool());
    EXPECT_EQ(quits.count(), 0);
    quit();
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    click("discardChanges");
    ASSERT_EVENTUALLY(quits.count() == 1);
    EXPECT_EQ(sheet(), nullptr);
    // With nothing held the program quits at once.
    quit();
    ASSERT_EVENTUALLY(quits.count() == 2);
}

TEST_F(TranscriptScreenTest, AVideoWhoseClipsSayNothingSaysSo) {
    ASSERT_NO_FATAL_FAILURE(open({.words = {}}));
    EXPECT_EQ(screen->state(), "noSpeech");
    EXPECT_EQ(text("transcriptMessage"), "No speech found in this video's clips.");
    EXPECT_EQ(text("countsText"), "No changes");
    EXPECT_FALSE(find("transcriptSend")->isEnabled());
    // Nothing to play, nothing to cut: Space, Delete and Ctrl+Z do nothing.
    key(Qt::Key_Space);
    key(Qt::Key_Delete);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(screen->player().sourceKind(), "none");
    EXPECT_EQ(screen->unsentCount(), 0);
    click("transcriptDone");
    ASSERT_EVENTUALLY(sheet() == nullptr);
}

TEST_F(TranscriptScreenTest, AVideoWithoutAnEditSaysWhatToDoFirst) {
    ASSERT_NO_FATAL_FAILURE(open({.edit = false}));
    EXPECT_EQ(screen->state(), "noEdit");
    EXPECT_EQ(text("transcriptMessage"), "Make the video first (or ask the AI in chat to), then cut it here.");
    click("transcriptDone");
    ASSERT_EVENTUALLY(sheet() == nullptr);
}

}  // namespace
}  // namespace kestrune
