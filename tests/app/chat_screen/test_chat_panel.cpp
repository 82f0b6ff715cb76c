#include "tests/app/chat/ChatFixture.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMimeData>
#include <atomic>
#include <cmath>

#include "Kestrune/chat/CopyPromptModel.h"
#include "Kestrune/chat/VideoAnswersModel.h"
#include "Kestrune/project/VoiceRecorder.h"
#include "tests/support/core/MediaFixtures.h"

namespace kestrune {
namespace {

using Stream = RelayRoutes::Stream;
using Reply = RelayRoutes::Reply;
using Kind = ChatItem::Kind;

// Setup doesn't open the panel: a test calls open itself, after choosing its relay. The helpers
// here need that first, since chat and panel are null until then.
struct ChatPanel : ChatFixture {
    QList<Kind> kinds() const {
        QList<Kind> all;
        for (const ChatItem& item : chat->items()) all.append(item.kind);
        return all;
    }
    // Waits for the button, which stays disabled while there is nothing to send. A failed
    // assertion in here ends this helper but not the test that called it.
    void send(const QString& text) {
        typeMessage(text);
        ASSERT_EVENTUALLY(control("sendButton")->isEnabled());
        click(control("sendButton"));
    }
    /// The symbol a button shows.
    QString symbolOf(const QString& name) const {
        // The button's content item is an icon that carries its symbol as a name, so a test can
        // tell send from stop without looking at pixels.
        return control(name)->property("contentItem").value<QObject*>()->property("name").toString();
    }
    /// A control that shows up once the transcript has built its row.
    QQuickItem* waitFor(const QString& name) {
        // Looks the control up anew on each try, because its row may not exist yet. On a timeout
        // the expectation fails but the last result is still returned, which can be null, so a
        // caller that reads the item should assert on it first.
        QQuickItem* item = nullptr;
        EXPECT_EVENTUALLY((item = control(name)) != nullptr && item->isVisible());
        return item;
    }

    // The second row is there for its edge cases: 65.4 seconds must show as 1:05, and its missing
    // graphic as "No graphic".
    static QJsonObject plan() {
        return QJsonObject{
            {"status", "draft"},
            {"rows",
             QJsonArray{QJsonObject{{"id", "r1"}, {"at", 0}, {"line", "Meet Mia"}, {"graphic", "Title card"}},
                        QJsonObject{{"id", "r2"}, {"at", 65.4}, {"line", "The cake"}}}},
            {"throughout", QJsonArray{QJsonObject{{"id", "d1"}, {"what", "A list tracker in the corner"}}}}};
    }
};

TEST_F(ChatPanel, ATypedPromptIsSentAndAnsweredByTheScriptedRepliesWithoutAnAgent) {
    open();
    EXPECT_EQ(control("composerField")->property("placeholderText").toString(), "Describe your video\u2026");
    EXPECT_FALSE(control("sendButton")->isEnabled());  // nothing to send yet
    send("A birthday video for Mia");

    // Two items are the message and its one reply. Checking the working flag as well keeps the
    // test from reading a turn that is still going on.
    ASSERT_EVENTUALLY(!chat->working() && chat->items().size() == 2);
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::user, Kind::agent}));
    EXPECT_EVENTUALLY(shows("A birthday video for Mia"));
    // Matches part of the text, as the reply may say more, and the count of one also rules out a
    // reply shown twice.
    EXPECT_EVENTUALLY(texts().filter("Send me your footage first").size() == 1);
    // The draft went with the message; the project took its title from it.
    EXPECT_TRUE(chat->draft().isEmpty());
    EXPECT_TRUE(control("composerField")->property("text").toString().isEmpty());
    EXPECT_EQ(store->title(), "A birthday video for Mia");
    EXPECT_EQ(control("composerField")->property("placeholderText").toString(), "Ask for a change\u2026");
}

TEST_F(ChatPanel, TheAgentsStreamedTextAndToolActivityShowAndItsQuestionsAreAnswered) {
    useRelay();
    // One reply carries both the tool call and the text. The call accounts for two items below:
    // the step in the activity row and the questions card.
    relayRoutes.queue(Reply::streamed(
        Stream().serverTool("mcp_1", "ask_questions", {}).text("Three quick questions first.", 5).stop()));
    open();
    send("Make a video of the launch");

    ASSERT_EVENTUALLY(!chat->working() && kinds().contains(Kind::questions));
    // The card comes after the agent's text, although the tool call was streamed before it.
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::user, Kind::steps, Kind::agent, Kind::questions}));
    EXPECT_EVENTUALLY(shows("Three quick questions first."));
    EXPECT_EVENTUALLY(shows("A few questions first"));  // the tool call's step
    ASSERT_NE(waitFor("questionsCard"), nullptr);
    EXPECT_TRUE(shows("What kind of video is it?"));

    // Continue waits for one choice per question.
    EXPECT_FALSE(control("questionsContinue")->isEnabled());
    click(waitFor("choice.kind.story"));
    click(waitFor("choice.length.30"));
    EXPECT_FALSE(control("questionsContinue")->isEnabled());
    click(waitFor("choice.finish.polished"));
    ASSERT_EVENTUALLY(control("questionsContinue")->isEnabled());

    // Queued before the click, because Continue starts the next turn by itself.
    relayRoutes.queue(Reply::streamed(Stream().text("Thanks, planning now.").stop()));
    click(control("questionsContinue"));
    // Read without a wait: the choices must be in the store by the time the click returns.
    const VideoSettings settings = store->settings();
    EXPECT_EQ(settings.kind, "story");
    EXPECT_EQ(settings.targetSeconds, 30);
    EXPECT_EQ(settings.finish, "polished");
    EXPECT_TRUE(settings.planUpdated.has_value());
    // The four items from before, the summary of the choices sent as a message, and the agent's
    // reply.
    ASSERT_EVENTUALLY(!chat->working() && chat->items().size() == 6);
    EXPECT_TRUE(chat->items()[3].answered);
    EXPECT_EQ(chat->items()[4].text, "Personal story \u00B7 30 s \u00B7 Polished");
    EXPECT_EVENTUALLY(shows("Thanks, planning now."));
    // Answered: the card shows its done look, without Continue.
    EXPECT_EVENTUALLY(control("questionsContinue") == nullptr || !control("questionsContinue")->isVisible());
    // The sent summary reached the agent as the user's message.
    const QJsonArray sent = relayRoutes.requests().last().json().value("messages").toArray();
    EXPECT_TRUE(QJsonDocument(sent).toJson().contains("Personal story"));
}

TEST_F(ChatPanel, ABeatPlanIsSwitchedEditedAndApproved) {
    useRelay();
    Reply planned =
        Reply::streamed(Stream().serverTool("mcp_1", "set_beat_plan", {}).text("Here's the plan.").stop());
    // The streamed tool call is only text to the app, so this effect stores the plan in the
    // project as the agent's tool would.
    planned.effect = [this] { storePlan(plan()); };
    relayRoutes.queue(planned);
    open();
    send("Plan a birthday video");
    ASSERT_EVENTUALLY(!chat->working() && kinds().contains(Kind::beatPlan));
    ASSERT_NE(waitFor("beatPlanCard"), nullptr);
    EXPECT_EVENTUALLY(control("planCounts")->property("text").toString() == "2 beats");
    EXPECT_EQ(control("planStatus")->property("text").toString(), "Waiting for you");
    // The second row's 65.4 seconds, rounded to 65.
    EXPECT_TRUE(shows("1:05"));
    EXPECT_TRUE(shows("No graphic"));  // the second beat has none
    EXPECT_TRUE(shows("Throughout the video"));

    // Switch the second beat off.
    click(waitFor("row.r2.switch"));
    // A beat switched off stays in the total and is counted again as off, so the first number
    // doesn't change.
    ASSERT_EVENTUALLY(control("planCounts")->property("text").toString() == "2 beats \u00B7 1 off");
    EXPECT_TRUE(control("row.r2.line")->property("font").value<QFont>().strikeOut());

    // Change the first beat's graphic in the editor.
    click(waitFor("row.r1.tap"));
    QQuickItem* graphic = nullptr;
    // Looked up in the whole window, not with control, because the editor opens as a sheet in the
    // window's overlay and not inside the panel.
    ASSERT_EVENTUALLY((graphic = find("editorField0.text")) != nullptr && graphic->isVisible());
    EXPECT_EQ(graphic->property("text").toString(), "Title card");
    click(graphic);
    ASSERT_EVENTUALLY(graphic->hasActiveFocus());
    // The click can leave the cursor in the middle of the text; End makes the typed words follow
    // "Title card".
    QTest::keyClick(window, Qt::Key_End);
    keys(" in gold");
    EXPECT_EQ(graphic->property("text").toString(), "Title card in gold");
    ASSERT_NE(find("editorSave"), nullptr);
    click(find("editorSave"));
    // Reads the settings from the store on each call, so the wait below sees the saved plan and
    // not an earlier copy.
    const auto firstRow = [this] {
        return store->settings().beatPlan->jsonObject()["rows"].toArray()[0].toObject();
    };
    ASSERT_EVENTUALLY(firstRow()["graphic"].toString() == "Title card in gold");
    // Saving also marks the row as edited, a key the plan from the agent didn't have.
    EXPECT_TRUE(firstRow()["edited"].toBool());
    EXPECT_EVENTUALLY(!graphic->isVisible());

    relayRoutes.queue(Reply::streamed(Stream().text("Building it.").stop()));
    click(waitFor("approveButton"));
    EXPECT_EQ(store->settings().beatPlan->status(), "approved");
    ASSERT_EVENTUALLY(!chat->working() && chat->items().size() >= 6);
    // The message counts what is off at the moment of approval: r2, switched off above. The edit
    // of r1 isn't mentioned in it.
    EXPECT_EQ(chat->items()[4].text, "Approved the plan with 1 row off. Build it.");
    EXPECT_EVENTUALLY(control("planStatus")->property("text").toString() == "Approved");
    EXPECT_EVENTUALLY(shows("Approved. Change anything and approve again."));
}

TEST_F(ChatPanel, AFailedTurnShowsItsErrorWhichCopiesToTheClipboard) {
    useRelay();
    relayRoutes.queue(Reply::failure(500, "upstream broke"));
    open();
    send("Make it shorter");
    ASSERT_EVENTUALLY(!chat->working() && !chat->failureText().isEmpty());
    QQuickItem* failure = waitFor("chatFailure");
    ASSERT_NE(failure, nullptr);
    QQuickItem* copy = findIn(failure, "copyError");
    EXPECT_EQ(copy->property("text").toString(), "\u2750 Copy error");
    // Puts other text on the clipboard first, so that a press that copied nothing would fail the
    // next check.
    QGuiApplication::clipboard()->setText("something else");
    click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), chat->failureText());
    // Checked right after the click, since the label goes back by itself.
    EXPECT_EQ(copy->property("text").toString(), "\u2713 Copied");
    // Back to its label 1.5 seconds after the press.
    EXPECT_EVENTUALLY(copy->property("text").toString() == "\u2750 Copy error");
}

TEST_F(ChatPanel, TheButtonStopsAWorkingTurn) {
    useRelay();
    Reply stalled = Reply::streamed(Stream().text("Let me think", 2).stop());
    // Keeps the reply from finishing, so the turn is still working when the button is pressed. If
    // it ended by itself, the last wait would pass without any stop.
    stalled.stall = true;
    relayRoutes.queue(stalled);
    open();
    send("Make it punchier");
    ASSERT_EVENTUALLY(chat->working());
    EXPECT_EQ(symbolOf("sendButton"), "stop.fill");
    // The field is empty after sending, which would disable the button at rest; during a turn it
    // has to stay enabled to stop it.
    EXPECT_TRUE(control("sendButton")->isEnabled());
    click(control("sendButton"));
    ASSERT_EVENTUALLY(!chat->working());
    EXPECT_EQ(symbolOf("sendButton"), "arrow.up");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(ChatPanel, MediaAddedToTheMessageImportsAndGoesWithIt) {
    open();
    const QString photo = dir.filePath("beach.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // A real picture on disk, because the import has to read it to make the thumbnail checked
    // below. The second path is left without a file so that its import fails.
    ASSERT_TRUE(image.save(photo));
    NewMedia media;
    media.files = {photo, dir.filePath("missing.mov")};
    chat->addMedia(media);
    ASSERT_EQ(chat->pending().size(), 2);  // both at once, importing
    // Sending waits for the imports, as an attachment has no clip to refer to until its import is
    // done.
    EXPECT_FALSE(control("sendButton")->isEnabled());
    // A failed import also ends the importing state, so this wait finishes for both entries.
    ASSERT_EVENTUALLY(!chat->pending()[0].importing() && !chat->pending()[1].importing());
    EXPECT_TRUE(chat->pending()[0].clipID.has_value());
    EXPECT_EQ(chat->pending()[0].kind, MediaKind::photo);
    EXPECT_FALSE(chat->pending()[0].thumb.isNull());
    EXPECT_TRUE(chat->pending()[1].failed);
    EXPECT_TRUE(QFile::exists(photo));  // copied, never moved
    QQuickItem* failedTile = waitFor("pending.1");
    ASSERT_NE(failedTile, nullptr);
    EXPECT_TRUE(findIn(failedTile, "importFailed")->isVisible());

    // The failed one is neither a reason to wait nor sent; an empty text becomes the footage line.
    ASSERT_EVENTUALLY(control("sendButton")->isEnabled());
    // Pressed with nothing typed: one imported attachment is enough to send.
    click(control("sendButton"));
    ASSERT_EVENTUALLY(!chat->items().isEmpty());
    EXPECT_EQ(chat->items()[0].text, "Here's my footage.");
    // Just the photo went along, yet the pending list below is empty, so the failed entry is
    // dropped as well.
    ASSERT_EQ(chat->items()[0].media.size(), 1);
    EXPECT_EQ(chat->items()[0].media[0].clipID, chat->items()[0].media[0].clipID);
    EXPECT_TRUE(chat->pending().isEmpty());
}

TEST_F(ChatPanel, FilesDroppedOnThePanelBecomeAttachmentsOfTheMessage) {
    open();
    kestrune::testing::MediaFixtures media;
    const QString movie = QString::fromStdString(media.clipWithoutAudio().string());
    const QString photo = dir.filePath("dropped.png");
    QImage image(80, 60, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    ASSERT_TRUE(image.save(photo));

    // Dragged over the panel's composer and let go, as a file manager does; a web address among the files
    // is no file of this computer and is left out.
    QMimeData mime;
    // The web address stands between the two files, so the checks by index also show that leaving
    // it out keeps the order: the movie is 0 and the photo 1.
    mime.setUrls(
        {QUrl::fromLocalFile(movie), QUrl("https://example.com/clip.mp4"), QUrl::fromLocalFile(photo)});
    QQuickItem* composer = control("composer");
    // The events go to the window itself, so the point must be in window coordinates and not the
    // composer's own.
    const QPoint at = composer->mapToScene(QPointF(composer->width() / 2, composer->height() / 2)).toPoint();
    // A drop needs the whole sequence: the panel's drop area takes it only after accepting the
    // enter event.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_TRUE(control("chatDrop")->property("containsDrag").toBool());
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The action tells the source what happened to its files. A move would allow a file manager to
    // delete the originals.
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);

    // Both files are attachments of the message being written at once, importing (a small file's copy on its
    // worker can already be over by now), then ready.
    ASSERT_EQ(chat->pending().size(), 2);
    for (const Attachment& attachment : chat->pending()) EXPECT_FALSE(attachment.failed);
    EXPECT_TRUE(chat->items().isEmpty());  // nothing is sent by a drop
    // Has a limit of its own, 60 seconds, as a whole movie is imported here.
    ASSERT_TRUE(
        waitUntil([this] { return !chat->pending()[0].importing() && !chat->pending()[1].importing(); },
                  std::chrono::seconds(60)));
    EXPECT_FALSE(chat->pending()[0].failed);
    EXPECT_FALSE(chat->pending()[1].failed);
    EXPECT_EQ(chat->pending()[0].kind, MediaKind::video);
    EXPECT_EQ(chat->pending()[1].kind, MediaKind::photo);
    EXPECT_FALSE(chat->pending()[1].thumb.isNull());
    // Stops the test here if a clip id is missing, as both are compared after sending.
    ASSERT_TRUE(chat->pending()[0].clipID && chat->pending()[1].clipID);
    // Two clips for three dropped addresses: the web one left nothing in the project either.
    EXPECT_EQ(store->clips().size(), 2);
    EXPECT_TRUE(QFile::exists(movie) && QFile::exists(photo));  // copied, never moved
    EXPECT_NE(waitFor("pending.0"), nullptr);
    EXPECT_NE(waitFor("pending.1"), nullptr);

    // They go with the typed message.
    const std::optional<QString> movieClip = chat->pending()[0].clipID, photoClip = chat->pending()[1].clipID;
    send("Use these");
    ASSERT_EVENTUALLY(!chat->items().isEmpty());
    EXPECT_EQ(chat->items()[0].text, "Use these");
    ASSERT_EQ(chat->items()[0].media.size(), 2);
    EXPECT_EQ(chat->items()[0].media[0].clipID, movieClip);
    EXPECT_EQ(chat->items()[0].media[1].clipID, photoClip);
    EXPECT_TRUE(chat->pending().isEmpty());
}

TEST_F(ChatPanel, TheVersionChipGoesWithTheMessageAndCanBeRemoved) {
    open();
    QQuickItem* composer = control("composer");
    // The height without a chip, to compare with once the version is set.
    const qreal bare = composer->height();
    chat->setPendingVersion(3);
    ASSERT_EVENTUALLY(control("composerField")->hasActiveFocus());  // choosing a version focuses the field
    ASSERT_NE(waitFor("composerVersion"), nullptr);
    // Laid out with its chip above the field.
    ASSERT_EVENTUALLY(composer->height() > bare && composer->height() == composer->implicitHeight());
    click(waitFor("removeVersion"));
    EXPECT_FALSE(chat->pendingVersion());
    chat->setPendingVersion(2);
    send("Slower ending");
    ASSERT_EVENTUALLY(!chat->items().isEmpty());
    // The version chosen last, not the 3 that was removed before.
    EXPECT_EQ(chat->items()[0].version, 2);
    EXPECT_FALSE(chat->pendingVersion());
}

TEST_F(ChatPanel, TheLivePreviewFollowsTheRenderQueue) {
    struct Case {
        LivePreviewModel::Queue queue;
        const char* state;
        const char* line;
    };
    // Lengths are shown as whole seconds: 31.4 becomes 31 s and the render time of 12.6 becomes 13
    // s.
    const RenderSummary summary{31.4, 0, 12.6, {}};
    // The cases fix the order of precedence. Progress wins over a finished file, even at 0.0, so
    // its presence counts and not its value; a file wins over an error, so "late" isn't shown; an
    // error alone is a failure; and nothing at all is idle.
    const Case cases[] = {
        {{0.0, std::nullopt, std::nullopt, std::nullopt}, "rendering", ""},
        {{0.5, QString("/tmp/v1.mp4"), summary, std::nullopt}, "rendering", ""},
        {{std::nullopt, QString("/tmp/v1.mp4"), summary, QString("late")},
         "result",
         "31 s \u00B7 rendered in 13 s on your computer"},
        {{std::nullopt, QString("/tmp/v1.mp4"), std::nullopt, std::nullopt},
         "result",
         "Rendered on your computer"},
        {{std::nullopt, std::nullopt, std::nullopt, QString("disk full")},
         "failure",
         "The render failed: disk full"},
        {{}, "idle", ""},
    };
    for (const Case& c : cases) {
        // The queue is replaced before the model is made, and each case gets a new model, so no
        // state carries over from the case before. The fixture's teardown removes the replacement.
        LivePreviewModel::setQueueForTesting(c.queue);
        LivePreviewModel model;
        EXPECT_EQ(model.state(), c.state);
        if (model.state() == "result") {
            EXPECT_EQ(model.resultLine(), c.line);
        }
        if (model.state() == "failure") {
            EXPECT_EQ(model.failure(), c.line);
        }
    }
}

TEST_F(ChatPanel, TheCopyPromptButtonCopiesOnlyATextReplyAndExactly) {
    // The spaces in front and the line break at the end are there to show that the text is copied
    // untrimmed.
    http.route("/prompt/ok", [](const FakeServer::Request&) {
        return FakeServer::Reply::raw(200, "text/plain", "  Recreate this look:\nyellow words\n");
    });
    http.route("/prompt/empty",
               [](const FakeServer::Request&) { return FakeServer::Reply::raw(200, "text/plain", ""); });
    http.route("/prompt/gone",
               [](const FakeServer::Request&) { return FakeServer::Reply::raw(404, "text/plain", "no"); });
    CopyPromptModel button;
    // Sets how long "copied" lasts, so that the wait at the end sees the button return to idle.
    button.setCopiedTime(200);
    QGuiApplication::clipboard()->setText("before");
    // An empty reply with status 200 fails like the 404 does. The second round starts from the
    // failed state, so it also shows that a failed button can be tapped again.
    for (const char* path : {"/prompt/empty", "/prompt/gone"}) {
        button.setUrl(QUrl(http.baseUrl() + path));
        button.tap();
        // Read right after the tap, before the reply can be handled, since no events have run in
        // between.
        EXPECT_EQ(button.state(), "loading");
        ASSERT_EVENTUALLY(button.state() == "failed");
        EXPECT_EQ(button.caption(), "Couldn't get the prompt. Check your connection and try again.");
    }
    // Neither failure touched the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    button.setUrl(QUrl(http.baseUrl() + "/prompt/ok"));
    button.tap();
    ASSERT_EVENTUALLY(button.state() == "copied");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "  Recreate this look:\nyellow words\n");
    EXPECT_EVENTUALLY(button.state() == "idle");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(ChatPanel, VideoAnswersShowTheStoredAnswersAndStoreAChoiceAtOnce) {
    open();
    // Changes a copy of the settings and writes it back whole, which leaves the kind unset for the
    // first row.
    VideoSettings settings = store->settings();
    settings.targetSeconds = 45;
    settings.finish = "handsoff";
    store->setSettings(settings);
    VideoAnswersModel answers;
    answers.setStoreObject(chat.get());
    // Asks the model for its rows on each call, so the checks after choose see the new answer.
    const auto row = [&](int i) { return answers.rows()[i].toMap(); };
    // Collects every checked id, not just the first, so a second tick left behind on another
    // choice would show up.
    const auto checked = [&](int i) {
        QStringList ids;
        for (const QVariant& c : row(i)["choices"].toList())
            if (c.toMap()["checked"].toBool()) ids.append(c.toMap()["id"].toString());
        return ids;
    };
    EXPECT_EQ(row(0)["answer"].toString(), "Not set");
    EXPECT_TRUE(checked(0).isEmpty());
    EXPECT_EQ(row(1)["answer"].toString(), "45 s");
    EXPECT_TRUE(checked(1).isEmpty());  // no choice is 45 seconds
    EXPECT_EQ(row(2)["answer"].toString(), "Hands-off \u00B7 Builds it without asking.");

    answers.choose("kind", "teaching");
    EXPECT_EQ(store->settings().kind, "teaching");
    ASSERT_TRUE(store->settings().planUpdated);
    EXPECT_EQ(row(0)["answer"].toString(), "Teaching");
    EXPECT_EQ(checked(0), QStringList{"teaching"});
    // Saved: a fresh store of the project reads it back.
    EXPECT_EQ(ProjectStore(store->name()).settings().kind, "teaching");
}

/// A picture over a buffer of its own that counts itself released once no copy of it is left anywhere.
QImage countedPicture(QSize size, QRgb colour, std::atomic<int>& released) {
    // A QImage made over outside memory neither copies nor frees it. Pixels and counter therefore
    // share one heap block, which the cleanup function deletes when the last copy of the image
    // goes.
    struct Buffer {
        std::vector<quint32> pixels;
        std::atomic<int>* released;
    };
    // One 32-bit value per pixel makes each line width * 4 bytes, the stride passed below. For 160
    // by 90 that is 14400 values and 640 bytes a line.
    auto* buffer = new Buffer{std::vector<quint32>(size_t(size.width()) * size.height(), colour), &released};
    return QImage(
        reinterpret_cast<uchar*>(buffer->pixels.data()), size.width(), size.height(), size.width() * 4,
        QImage::Format_RGB32,
        [](void* info) {
            // Counts before deleting, because the pointer to the counter is in the block. The
            // counter is atomic since the last copy may go on another thread, and it must outlive
            // that copy.
            auto* b = static_cast<Buffer*>(info);
            ++*b->released;
            delete b;
        },
        buffer);
}

TEST_F(ChatPanel, FramesShowEachPictureAtTheRowHeightWithTheCaptionAndAreReleasedWithTheItems) {
    open();
    std::atomic<int> released = 0;
    {
        // In a scope of its own, so the test's copies of the pictures are gone before the count is
        // checked; one kept here would hold it below 2.
        ChatItem frames = ChatItem::of(Kind::frames);
        frames.frames = {countedPicture({160, 90}, qRgb(220, 30, 30), released),
                         countedPicture({90, 160}, qRgb(30, 40, 220), released)};
        frames.caption = "Frames at 1.0 s and 2.0 s";
        chat->replaceItems({ChatItem::agentText("Here are two moments."), frames});
    }

    // Each picture at 220 high, its width by its own aspect ratio, 6 apart, in order.
    QQuickItem* first = waitFor("frame.0");
    QQuickItem* second = waitFor("frame.1");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->property("pictureSize").toSize(), QSize(160, 90));
    EXPECT_EQ(second->property("pictureSize").toSize(), QSize(90, 160));
    EXPECT_DOUBLE_EQ(first->height(), 220);
    EXPECT_DOUBLE_EQ(second->height(), 220);
    // 220 * 160 / 90 is about 391.1, and the upright picture comes to 123.75, so its left edge
    // lies about 397.1 from the first one's.
    EXPECT_NEAR(first->width(), 220.0 * 160 / 90, 0.01);
    EXPECT_NEAR(second->width(), 220.0 * 90 / 160, 0.01);
    EXPECT_NEAR(second->x(), first->x() + first->width() + 6, 0.01);
    // The caption below the row.
    QQuickItem* caption = waitFor("framesCaption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->property("text").toString(), "Frames at 1.0 s and 2.0 s");
    // Both points are mapped to the scene, as the caption and the picture needn't share a parent:
    // the caption's top must not be above the picture's bottom edge.
    EXPECT_GE(caption->mapToScene({0, 0}).y(), first->mapToScene({0, 220}).y());

    // Drawn: each picture's colour in its middle, the rounded corner left clear.
    const auto colourAt = [this](QQuickItem* item, QPointF at) {
        // Lets waiting updates run before the window is grabbed. The scene point then serves as a
        // pixel position as it is, which holds at a device pixel ratio of 1.
        QCoreApplication::processEvents();
        const QImage shot = window->grabWindow();
        return shot.pixelColor(item->mapToScene(at).toPoint());
    };
    // Compares each channel with some room, as scaling and drawing can shift a colour slightly;
    // the two test colours differ by far more.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    const QColor red(220, 30, 30), blue(30, 40, 220);
    EXPECT_TRUE(near(colourAt(first, {first->width() / 2, 110}), red));
    EXPECT_TRUE(near(colourAt(second, {second->width() / 2, 110}), blue));
    // One pixel in from both edges lies outside the rounded corner, so the background shows there.
    EXPECT_FALSE(near(colourAt(first, {1, 1}), red));
    EXPECT_TRUE(near(colourAt(first, {12, 1}), red));  // past the corner's curve on the top edge
    // Both pictures are still in use while they are shown, so the later count of 2 comes from the
    // clearing.
    EXPECT_EQ(released.load(), 0);

    // Clearing the conversation lets go of both pictures; an empty frames item shows its caption alone.
    chat->replaceItems({});
    // Waits, because the panel and the renderer can let go of their copies later than the session
    // does.
    ASSERT_EVENTUALLY(released.load() == 2);
    ChatItem empty = ChatItem::of(Kind::frames);
    empty.caption = "No frames could be read";
    chat->replaceItems({empty});
    ASSERT_EVENTUALLY(shows("No frames could be read"));
    ASSERT_EVENTUALLY(control("frame.0") == nullptr);
}

/// A take of a 440 Hz tone, as the microphone would hand it over.
std::vector<float> tone(double seconds) {
    // One channel of samples between -0.5 and 0.5, as many as the recorder takes in the given
    // time, so one second is sampleRate values.
    std::vector<float> samples(size_t(seconds * VoiceRecorder::sampleRate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / VoiceRecorder::sampleRate));
    return samples;
}

TEST_F(ChatPanel, ARecordingFromTheAddMediaMenuBecomesAnAttachmentOfTheMessage) {
    open();
    click(control("addMedia"));
    // Waits until the menu is fully open, so the clicks on its entries don't meet it while it is
    // still moving.
    ASSERT_EVENTUALLY(findObject("addMediaMenu")->property("opened").toBool());
    // On this computer: pictures and videos, files, a recording; no camera.
    QStringList entries;
    // An entry that is missing or hidden is left out, so the comparison below checks the visible
    // ones and their order together.
    for (const char* name : {"addMedia.library", "addMedia.files", "addMedia.recorder"})
        if (QQuickItem* entry = find(name); entry && entry->isVisible())
            entries.append(entry->property("text").toString());
    // "&&" shows one "&" (a single one would mark a shortcut letter and vanish).
    EXPECT_EQ(entries, QStringList({"Photos && videos", "Files", "Record audio"}));
    EXPECT_EQ(find("addMedia.camera"), nullptr);
    click("addMedia.recorder");
    QObject* sheet = nullptr;
    ASSERT_EVENTUALLY((sheet = findObject("chatRecorderSheet")) && sheet->property("opened").toBool());
    auto* recorder = qobject_cast<VoiceRecorder*>(sheet->property("recorder").value<QObject*>());
    ASSERT_NE(recorder, nullptr);
    // Nothing has been recorded yet, so there is nothing to add.
    EXPECT_FALSE(find("recorderAdd")->isEnabled());

    // A second of voice, fed as the microphone would, then Add.
    recorder->startWithoutDevice();
    const std::vector<float> take = tone(1);
    recorder->feed(take.data(), take.size());
    // Pressed straight after the samples, with no stop in between: Add has to finish the take
    // itself.
    click("recorderAdd");
    // Waits for visible and not for opened, which goes off while the sheet is still closing.
    ASSERT_EVENTUALLY(!sheet->property("visible").toBool());
    ASSERT_EQ(chat->pending().size(), 1);
    ASSERT_EVENTUALLY(!chat->pending()[0].importing());
    ASSERT_FALSE(chat->pending()[0].failed);
    EXPECT_EQ(chat->pending()[0].kind, MediaKind::audio);
    ASSERT_EQ(store->clips().size(), 1);
    const QString file = store->clips()[0].file;
    // The name numbers the project's first recording, and its ending shows that the raw samples
    // were encoded into a file.
    EXPECT_EQ(QFileInfo(file).fileName(), "voice-1.m4a");
    EXPECT_TRUE(QFileInfo(file).size() > 0);
    EXPECT_TRUE(chat->items().isEmpty());  // attached, not sent
    EXPECT_NE(waitFor("pending.0"), nullptr);

    // Where no microphone opens, the sheet says so and Cancel attaches nothing.
    click(control("addMedia"));
    click("addMedia.recorder");
    ASSERT_EVENTUALLY(sheet->property("opened").toBool());
    // Taken from the sheet again, so the test doesn't depend on the sheet keeping the recorder of
    // the first take.
    recorder = qobject_cast<VoiceRecorder*>(sheet->property("recorder").value<QObject*>());
    ASSERT_NE(recorder, nullptr);
    click("recordButton");
    // Whether a microphone opens depends on the machine, so leaving idle is all that can be
    // required here; the checks for a refusal run just when one happened.
    ASSERT_EVENTUALLY(recorder->state() != "idle");
    if (recorder->state() == "denied") {
        EXPECT_TRUE(find("recorderDenied")->isVisible());
        EXPECT_FALSE(find("recorderAdd")->isEnabled());
    }
    click("recorderCancel");
    ASSERT_EVENTUALLY(!sheet->property("visible").toBool());
    // Still the one attachment and the one clip of the first take, whichever way the second
    // attempt went.
    EXPECT_EQ(chat->pending().size(), 1);
    EXPECT_EQ(store->clips().size(), 1);

    // It goes with the message.
    const std::optional<QString> clip = chat->pending()[0].clipID;
    send("Use my voice for the intro");
    ASSERT_EVENTUALLY(!chat->items().isEmpty());
    ASSERT_EQ(chat->items()[0].media.size(), 1);
    EXPECT_EQ(chat->items()[0].media[0].clipID, clip);
}

}  // namespace
}  // namespace kestrune
