// The cut-by-words screen in the real app, offscreen, reached from the project screen's "Edit by hand"
// menu and driven with clicks and keys: words selected, cut and undone, a line cut, notes typed without
// the shortcuts firing, the close guard, and a cut sent to the stand-in server that comes back as the
// project's new edit.
#include "Kestrune/export/Exporter.h"
#include "Kestrune/project/PlayerSource.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/transcript/TranscriptScreen.h"
#include "tests/app/shell/AppFixture.h"
#include "tests/support/app/ProjectFixture.h"
#include "KestruneCore/media/MediaProbe.h"
#include "server/PhoneRoutes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMediaPlayer>

namespace kestrune {
namespace {

struct TranscriptScreenTest : AppFixture {
    PhoneRoutes phone{http};

    void TearDown() override {
        hideWindow();
        AppFixture::TearDown();
    }

    /// A video of one 2 s clip in which four words are said, "Hello there." and "Nice day.", all kept; with
    /// `hdr` the clip is an HDR movie (10-bit HEVC tagged PQ and BT.2020).
    void open(bool withEdit = true, bool hdr = false) {
        serverLink = true;
        (void)Exporter::shared();
        ASSERT_TRUE(testing::ProjectFixture::make("p300", {.clips = 1, .photo = false, .versions = 0}));
        {
            ProjectStore store("p300");
            ASSERT_EQ(store.clips().size(), 1);
            if (hdr) {
                const QString file = store.clipFiles().value(store.clips()[0].id);
                ASSERT_TRUE(QFile::remove(file));
                ASSERT_TRUE(testing::ProjectFixture::generate("hdr", file, 2));
            }
            std::optional<ClipAnalysis> record = store.clipAnalysis(store.clips()[0].id);
            ASSERT_TRUE(record.has_value());
            Transcript transcript;
            PauseMap pauses;
            pauses.thresholdDb = -40;
            const QStringList words{"Hello", "there.", "Nice", "day."};
            for (int k = 0; k < words.size(); ++k) {
                transcript.words.push_back(Word{words[k].toStdString(), k * 0.5 + 0.1, k * 0.5 + 0.4, std::nullopt});
                pauses.chunks.push_back(SpeechChunk{k * 0.5 + 0.1, k * 0.5 + 0.4, std::nullopt});
            }
            record->transcript = transcript;
            record->pauses = pauses;
            store.addAnalysis(*record);
            clip = store.clips()[0].id;
            if (withEdit) {
                QFile file(store.editFilePath());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QJsonDocument(QJsonObject{{"pieces", QJsonArray{QJsonObject{{"clip", clip}, {"in", 0}, {"out", 2},
                                                                             {"volume", 0.8}}}}})
                               .toJson(QJsonDocument::Compact));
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
    void shiftClick(const QString& name) {
        QQuickItem* item = nullptr;
        ASSERT_EVENTUALLY((item = find(name)) != nullptr && item->isVisible());
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, centre.toPoint());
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
    click("word 1");
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{1, 1}));
    ASSERT_EVENTUALLY(screen->player().sourceKind() == "clip");
    EXPECT_EQ(find("sourceBadge")->property("visible").toBool(), true);
    EXPECT_EQ(text("selectionCount"), "1 word");
    // Shift+click extends the selection from the anchor without playing anything else.
    shiftClick("word 3");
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
    QQuickItem* word = find("word 0");
    const QPoint at = word->mapToScene(QPointF(word->width() / 2, word->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    ASSERT_EVENTUALLY(model().selection() == (TranscriptModel::Selection{0, 1}));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    // The target menu sets the target, which the status bar shows.
    click("lengthMenu");
    click("target 30");
    ASSERT_EVENTUALLY(model().target() == 30);
    EXPECT_TRUE(model().lengthText().endsWith("target 30.0 s"));
}

TEST_F(TranscriptScreenTest, AnHdrClipPlaysFromItsStandardRangeCopyFromTheWordClicked) {
    ASSERT_NO_FATAL_FAILURE(open(true, true));
    const QString file = store().clipFiles().value(clip);
    ASSERT_TRUE(MediaProbe::probe(file.toStdString()).media.hdr);
    auto* media = qobject_cast<QMediaPlayer*>(screen->player().mediaPlayer());
    ASSERT_NE(media, nullptr);
    QList<QUrl> loaded;
    QObject::connect(media, &QMediaPlayer::sourceChanged, [&](const QUrl& url) {
        if (!url.isEmpty()) loaded.append(url);
    });

    // "Nice" is said at 1.1 s: its clip plays from a quarter second before it, once the copy is made.
    click("word 2");
    ASSERT_EVENTUALLY(screen->player().sourceKind() == "clip");
    ASSERT_TRUE(waitUntil([&] { return !screen->player().preparing(); }, std::chrono::seconds(90)));
    const QString copy = PlayerSource::copyPath(file);
    ASSERT_EQ(loaded, QList<QUrl>{QUrl::fromLocalFile(copy)}) << media->source().toString().toStdString() << " " << screen->player().sourceKind().toStdString();
    EXPECT_FALSE(MediaProbe::probe(copy.toStdString()).media.hdr);
    EXPECT_FALSE(find("videoPreparing")->isVisible());
    ASSERT_EVENTUALLY(media->position() >= 800);
    EXPECT_TRUE(screen->player().playing() || media->mediaStatus() == QMediaPlayer::EndOfMedia);

    // Another word of the clip plays at once from the same copy.
    key(Qt::Key_Space);
    click("word 0");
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
    click("transcriptSend");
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
    EXPECT_EQ(text("countsText"), "1 note \u00b7 not sent");
    // Done with an unsent note asks; Keep editing keeps everything.
    click("transcriptDone");
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    click("keepEditing");
    ASSERT_EVENTUALLY(!findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_EQ(model().notes().value(line), "tighten this");
    EXPECT_TRUE(sheet()->property("opened").toBool());
    // Return keeps editing too: changes are never dropped on a key press.
    click("transcriptDone");
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    key(Qt::Key_Return);
    ASSERT_EVENTUALLY(!findObject("closeConfirmation")->property("visible").toBool());
    EXPECT_TRUE(sheet()->property("opened").toBool());
    // An emptied note goes when its field lets go of the keyboard.
    const QString other = model().lines()[1].id;
    click("note " + other);
    ASSERT_EVENTUALLY(find("noteField " + other) != nullptr && find("noteField " + other)->hasActiveFocus());
    click("word 0");
    ASSERT_EVENTUALLY(!model().notes().contains(other));
    // Discard closes the sheet and drops the rest.
    click("transcriptDone");
    ASSERT_EVENTUALLY(findObject("closeConfirmation")->property("visible").toBool());
    click("discardChanges");
    ASSERT_EVENTUALLY(sheet() == nullptr);
}

TEST_F(TranscriptScreenTest, AVideoWithoutAnEditSaysWhatToDoFirst) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    EXPECT_EQ(screen->state(), "noEdit");
    EXPECT_EQ(text("transcriptMessage"), "Make the video first (or ask the AI in chat to), then cut it here.");
    click("transcriptDone");
    ASSERT_EVENTUALLY(sheet() == nullptr);
}

}  // namespace
}  // namespace kestrune
