// A turn of the chat: from a posted message to the reply, a failure or a stop.

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/agent/EventStream.h"

#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/agent/TurnCancel.h"
#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QHash>
#include <QImage>

namespace kestrune {

// What a single agent turn has to remember between events. handleAgentEvent fills it while the
// agent runs, and askAgent reads it afterwards to tidy the steps and choose the closing cards.
struct ChatSession::TurnState {
    // The position in items_ of the text this turn wrote last; a new piece of text may extend that
    // item but not one from an earlier turn.
    std::optional<int> textIndex;
    std::optional<int> stepsIndex;
    // The name is kept from the start of a call because the end of the call is matched to it by
    // id.
    QHash<QString, QString> toolNames;
    // Maps a call's id to the position of its step within the current steps card. Several calls
    // can share a position.
    QHash<QString, int> toolSteps;
    bool askedQuestions = false;
    bool postedPlan = false;
    // The edit's revision before the agent ran; a different one afterwards means the edit changed
    // during the turn.
    int revisionBefore = 0;
};

// Joined once and then reused. Neighbouring literals form one line until a comma ends it, so a
// stray comma would split a sentence. The text speaks of a project name "given below", which
// askAgent appends for the turn. The tool names ask_questions and set_beat_plan are also matched
// in handleAgentEvent, so a renamed tool has to change in both places.
const QString& ChatSession::systemPrompt() {
    static const QString prompt =
        QStringList{
            "You are Kestro, a video editor that works on the user's iPhone. The footage never leaves the "
            "phone; "
            "you see it through tools.",
            "",
            "How to work:",
            "- Start with get_project and get_style (craft rules plus this user's own style). Pass the "
            "project name "
            "given below to every Kestro tool. get_project's `next` says which step a new video is on.",
            "- A new video (no edit yet) is agreed before you build it (get_guide \"plan\"). First the three "
            "questions: what kind of video, the target length, how finished. Skip what the user already said "
            "(pass "
            "it to ask_questions); if any are left, call ask_questions and end your turn with one short "
            "line: the "
            "app shows the choices as buttons, so don't list them. Then post the beat-by-beat plan with "
            "set_beat_plan and end your turn with one short line asking them to check it and tap Approve: "
            "the app "
            "shows the plan, so don't write it out. Build only after they approve it (or say so: "
            "approve_beat_plan), unless the video is hands-off. Read get_beat_plan before building and leave "
            "every "
            "row that's off out of the video (its line, graphic and sound).",
            "- Find material with find_moments, find_takes, find_stumbles and get_transcript; see a whole "
            "clip with "
            "contact_sheet, exact moments with get_frames; pick freeze frames with best_frame.",
            "- Cut only at real pauses (chunk edges, find_pauses), never at word times, and check the cuts "
            "with "
            "listen.",
            "- Write the edit with set_edit (patch_edit for small changes). Cards, chips, titles and "
            "pictures are "
            "blocks (get_guide \"blocks\"); freeze highlights can name the printed words. Photos go in "
            "pieces or "
            "B-roll; recordings and music in audio.tracks.",
            "- A video style (the Plan's Video style, or one the user names: set_video_style; get_guide "
            "\"styles\" "
            "lists them) adds its whole look on every save: punch-ins, transitions, grade, effects, B-roll "
            "layout, "
            "style text, captions. You still choose the cuts and B-roll: follow the style's notes "
            "(get_project "
            "\u2192 videoStyle).",
            "- \"Remove my background\", \"put me on blue\", a blurred or photo background: "
            "remove_background (a "
            "color, blur, gradient, pattern or a photo in the video; whole video or from/to; off: true puts "
            "it "
            "back).",
            "- lint_edit, then render_preview, and fix what you see. Offer alternatives with render_versions "
            "when "
            "the user should choose. Need a voice-over or pickup line? request_recording. Outside pictures: "
            "import_asset (keep credits).",
            "- Every render is a numbered version that keeps its edit. A message may start \"[About version "
            "N "
            "\u2026]\": the user tapped that version. Use get_version, compare_versions and restore_version "
            "(whole, "
            "or parts like just the freezes).",
            "- Save lasting preferences the user states with update_style. Only call export when the user "
            "asks.",
            "- My Style is not something you watch. If they ask you to watch their finished videos, read "
            "their "
            "style, or learn their edit from a folder of reels, tell them to open Explore \u203A My Style on "
            "the "
            "Mac and run it in their own Claude (the Kestro connector). Then stop. Do not try to watch that "
            "folder. "
            "If a My Style profile already exists, apply it with set_video_style \"My Style\" like any other "
            "video "
            "style. update_style only saves the prose note; it must not replace that profile. A lasting "
            "preference "
            "(\"no music\", \"captions higher\") is correct_my_style. \"No music on this one\" changes only "
            "this "
            "video.",
            "- Tools that change the video take `why`: pass the user's request in a few words, so the "
            "video's "
            "history (get_history, and the app's Rendered tab) says what each step was for. This chat is "
            "kept with "
            "the video by the app: don't call note_chat.",
            "- Fact-check claims before they go on screen.",
            "",
            "You run inside the Kestro app and the user is looking at it while you work, so render_preview "
            "includes "
            "the graphics (text, tracers, effects). After any change, preview the exact moments it affects "
            "and look "
            "at the frames before saying it's done; never tell the user you couldn't see it unless a preview "
            "says "
            "the app is in the background.",
            "",
            "The user is on a phone: reply once, at the end, in two to four short lines: what changed and "
            "one next "
            "step. Don't announce what you're about to do or repeat it afterwards. Don't list tool calls or "
            "internal details.",
        }
            .join(QLatin1Char('\n'));
    return prompt;
}

// Wraps a whole turn: it gives the turn a fresh TurnCancel, so an earlier stop can't end the new
// one, runs the reply and then reports the end. The parameters are taken by value because the
// coroutine outlives the call that started it.
QCoro::Task<void> ChatSession::respond(QString text, QStringList clipIDs) {
    auto* cancel = new TurnCancel(this);
    // The old object is deleted later, from the event loop, and not in the middle of this call.
    if (turn_) turn_->deleteLater();
    turn_ = cancel;
    turnRunning_ = true;
    QPointer<ChatSession> self(this);
    co_await runTurn(std::move(text), std::move(clipIDs));
    if (gone(self)) co_return;
    turnRunning_ = false;
    emit turnEnded();
}

// The choice between the agent and the scripted replies is made once, at the start of the turn.
QCoro::Task<void> ChatSession::runTurn(QString text, QStringList clipIDs) {
    if (services_.relay->isAvailable()) {
        co_await askAgent(std::move(text), std::move(clipIDs));
    } else {
        co_await scriptedReply();
    }
}

// A failed clip counts as finished, since the waits built on this number would otherwise hang on
// it.
int ChatSession::finishedClipCount() const {
    int finished = 0;
    for (const ImportedClip& clip : store_.clips())
        if (clip.status.state == ClipStatus::State::done || clip.status.state == ClipStatus::State::failed)
            ++finished;
    return finished;
}

// Shows a card with the progress of the analysis and polls until the clips counted at the start
// are finished, the turn is stopped or the number of passes is used up. In the last case the turn
// goes on with what is ready. If nothing is left to wait for, it returns without a card.
QCoro::Task<void> ChatSession::waitForAnalysis() {
    QPointer<ChatSession> self(this);
    const int total = int(store_.clips().size());
    if (finishedClipCount() >= total) co_return;
    const QString title = QStringLiteral("Getting your footage ready");
    auto label = [total](int done) {
        if (done < total)
            return QStringLiteral("Analysing your clips on this ") + ClaudeAgent::deviceWord() +
                   QStringLiteral(" (") + QString::number(done) + QStringLiteral(" of ") +
                   QString::number(total) + QStringLiteral(")\u2026");
        return QStringLiteral("Analysed ") + QString::number(total) + QStringLiteral(" clips on this ") +
               ClaudeAgent::deviceWord();
    };
    const int at = append(ChatItem::stepsItem(title, {ChatItem::Step{QUuid::createUuid(), label(0), false}}));
    for (int pass = 0; pass < timing_.analysisPasses; ++pass) {
        const int done = finishedClipCount();
        // The card is built anew on every pass, and replace keeps its id. With one of three clips
        // finished, the label ends in "(1 of 3)…" and the step stays open.
        replace(at, ChatItem::stepsItem(title,
                                        {ChatItem::Step{QUuid::createUuid(), label(done), done >= total}}));
        // A stop ends the wait at once; the turn then ends before anything is sent.
        if (done >= total || cancelled()) break;
        co_await pause(timing_.analysisPoll);
        if (gone(self)) co_return;
    }
    if (cancelled()) co_return;
    // The bundle is sent only after an actual wait, even if the passes ran out before the analysis
    // was done. The early return at the top skips it along with the pause that follows.
    if (ServerLinkService* link = AppServices::shared().serverLink) link->sendBundle();
    co_await pause(timing_.afterBundle);
}

// Turns the agent's events into chat items in the order they arrive. Text and steps grow in place
// while their item is the last one; once something else has been added, the next event of that
// kind starts a new item. Two pieces of text, a tool call and more text thus give a text, a steps
// card and a second text.
void ChatSession::handleAgentEvent(TurnState& turn, const ClaudeAgent::Event& event) {
    using Kind = ClaudeAgent::Event::Kind;
    const int last = int(items_.size()) - 1;
    switch (event.kind) {
        case Kind::text:
            if (turn.textIndex && *turn.textIndex == last && items_[last].kind == ChatItem::Kind::agent) {
                items_[last].text += event.text;
                emit itemChanged(last);
                emit itemsChanged();
            } else {
                turn.textIndex = append(ChatItem::agentText(event.text));
            }
            break;
        case Kind::toolStarted: {
            turn.toolNames.insert(event.id, event.name);
            const QString label = ClaudeAgent::activityLabel(event.name, event.input);
            setStatus(label);
            if (turn.stepsIndex && *turn.stepsIndex == last && items_[last].kind == ChatItem::Kind::steps) {
                QList<ChatItem::Step>& steps = items_[last].steps;
                // A repeated label joins the last step while that one is still open, so several
                // similar calls in a row show as one line. The first of them to finish ticks it.
                if (!steps.isEmpty() && steps.last().label == label && !steps.last().done) {
                    turn.toolSteps.insert(event.id, int(steps.size()) - 1);
                    break;
                }
                steps.append(ChatItem::Step{QUuid::createUuid(), label, false});
                turn.toolSteps.insert(event.id, int(steps.size()) - 1);
                emit itemChanged(last);
                emit itemsChanged();
            } else {
                turn.stepsIndex = append(ChatItem::stepsItem(
                    QStringLiteral("Working on it"), {ChatItem::Step{QUuid::createUuid(), label, false}}));
                turn.toolSteps.insert(event.id, 0);
            }
            break;
        }
        case Kind::toolFinished: {
            // The id, the position and the kind of the item are checked before the tick, because
            // the event may belong to a call that has no step in the list.
            if (turn.stepsIndex && turn.toolSteps.contains(event.id) && *turn.stepsIndex < items_.size() &&
                items_[*turn.stepsIndex].kind == ChatItem::Kind::steps) {
                const int position = turn.toolSteps.value(event.id);
                QList<ChatItem::Step>& steps = items_[*turn.stepsIndex].steps;
                if (position >= 0 && position < steps.size()) {
                    steps[position].done = true;
                    emit itemChanged(*turn.stepsIndex);
                    emit itemsChanged();
                }
            }
            // A failed call doesn't count: the questions card or the plan card would otherwise
            // follow a call that set nothing up.
            if (!event.error) {
                const QString name = turn.toolNames.value(event.id);
                if (name == QLatin1String("ask_questions")) turn.askedQuestions = true;
                if (name == QLatin1String("set_beat_plan")) turn.postedPlan = true;
            }
            break;
        }
        case Kind::frames: {
            ChatItem item = ChatItem::of(ChatItem::Kind::frames);
            for (const QByteArray& bytes : event.frames) {
                // Data that can't be read as a picture is left out, and the other frames are still
                // shown.
                QImage picture = QImage::fromData(bytes);
                if (!picture.isNull()) item.frames.append(picture);
            }
            item.caption = event.caption;
            append(std::move(item));
            break;
        }
    }
}

void ChatSession::endWorking() {
    setWorking(false);
}

// Runs a turn with the agent: it waits for the analysis, hands over the message with its context,
// lets events fill the chat, and then handles a stop, an error or success in one place. While the
// session lives, the status and working_ are cleared at the end whichever way it went.
QCoro::Task<void> ChatSession::askAgent(QString text, QStringList clipIDs) {
    QPointer<ChatSession> self(this);
    // Keeps hold of this turn's own object, since turn_ is a member that the next turn replaces.
    QPointer<TurnCancel> cancel(turn_);
    setWorking(true);
    setFailure(std::nullopt);
    setStatus(QStringLiteral("Getting your footage ready"));
    co_await waitForAnalysis();
    if (gone(self)) co_return;
    setStatus(QStringLiteral("Planning your video"));

    TurnState turn;
    turn.revisionBefore = store_.editRevision();
    ClaudeAgent& agent = this->agent();

    // The context is added to the agent's copy only; the chat keeps showing the user's own words.
    // The settings are read after the wait, so the agent gets them as they are now and not as they
    // were when the message was sent.
    QString content = text;
    if (!clipIDs.isEmpty())
        content += QStringLiteral("\n\n[The user attached clips ") + clipIDs.join(QStringLiteral(", ")) +
                   QStringLiteral(" to project \"") + store_.name() + QStringLiteral("\".]");
    content += QStringLiteral("\n\n") + store_.settings().promptText();
    agent.addUserMessage(content);
    // Built for the turn and not cached, because the title and the number of clips can change
    // between messages.
    const QString system = systemPrompt() + QStringLiteral("\n\nProject name: \"") + store_.name() +
                           QStringLiteral("\" (titled \"") + store_.title() + QStringLiteral("\"). It has ") +
                           QString::number(store_.clips().size()) + QStringLiteral(" clips.");

    bool stopped = false;
    std::optional<QString> error;
    // Failures are only noted here and dealt with below, so that the check for a deleted session
    // comes first and the clean-up at the end is reached. Handlers are tried in order, so the
    // general one comes last.
    try {
        // The callback holds a reference to turn. That works because turn lives in this
        // coroutine's frame, which stays in place while the agent runs.
        co_await agent.runTurn(
            system, store_.name(),
            [this, &turn](const ClaudeAgent::Event& event) { handleAgentEvent(turn, event); }, cancel.data());
    } catch (const TurnCancelled&) {
        stopped = true;
    } catch (const ClaudeAgent::AgentError& failure) {
        error = failure.errorDescription();
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (gone(self)) co_return;
    // The run may also return normally after a stop. It then counts as stopped, so that no success
    // cards follow.
    if (!stopped && !error && cancel && cancel->isCancelled()) stopped = true;

    if (stopped) {
        agent.repairHistory();
        if (turn.stepsIndex && items_[*turn.stepsIndex].kind == ChatItem::Kind::steps) {
            ChatItem item = items_[*turn.stepsIndex];
            // Steps that were still open are dropped, as nothing will finish them now: a card with
            // two finished steps and one open keeps the two.
            QList<ChatItem::Step> kept;
            for (const ChatItem::Step& step : item.steps)
                if (step.done) kept.append(step);
            item.steps = kept;
            replace(*turn.stepsIndex, item);
        }
        append(ChatItem::agentText(
            QStringLiteral("Stopped. Tell me what to do differently, or tap Make my video to start again.")));
    } else if (error && *error == QString::fromStdString(EventStream::noModelMessage)) {
        // Said once, in the chat: trying again can't help until the server has a model service.
        services_.relay->setWithoutModel(true);
        append(ChatItem::agentText(*error));
    } else if (error) {
        // Other errors are shown twice: as the session's failure, which the next agent turn
        // clears, and as a text that stays in the chat.
        setFailure(*error);
        append(ChatItem::agentText(QStringLiteral("Something went wrong talking to Claude: ") + *error));
    } else {
        // A successful run lifts the mark set when the server had no model service.
        services_.relay->setWithoutModel(false);
        if (turn.stepsIndex && items_[*turn.stepsIndex].kind == ChatItem::Kind::steps) {
            ChatItem item = items_[*turn.stepsIndex];
            // After success the steps are ticked as a whole, including one whose end was never
            // matched to it.
            for (ChatItem::Step& step : item.steps) step.done = true;
            replace(*turn.stepsIndex, item);
        }
        QStringList replies;
        // Walks back to the user's last message and collects the agent's texts on the way,
        // prepending them to restore their order. A reply broken up by steps cards is thus passed
        // on as one message.
        for (qsizetype i = items_.size() - 1; i >= 0 && items_[i].kind != ChatItem::Kind::user; --i)
            if (items_[i].kind == ChatItem::Kind::agent) replies.prepend(items_[i].text);
        sendChat(QStringLiteral("assistant"), replies.join(QStringLiteral("\n\n")));
        if (turn.askedQuestions) {
            // Only what the settings still lack is asked. If the kind is known but the length and
            // the finish aren't, the card has those two questions; with nothing missing, no card
            // is shown.
            const VideoSettings& settings = store_.settings();
            QStringList unanswered;
            if (!settings.kind) unanswered.append(QStringLiteral("kind"));
            if (!settings.targetSeconds) unanswered.append(QStringLiteral("length"));
            if (!settings.finish) unanswered.append(QStringLiteral("finish"));
            if (!unanswered.isEmpty()) {
                ChatItem item = ChatItem::of(ChatItem::Kind::questions);
                item.questions = unanswered;
                append(std::move(item));
            }
        }
        // Added after the run and not when the tool finishes, so that the card stands below the
        // agent's closing words.
        if (turn.postedPlan) append(ChatItem::of(ChatItem::Kind::beatPlan));
        // A turn that only answered a question leaves the revision alone and so adds no preview.
        if (store_.editRevision() != turn.revisionBefore) append(ChatItem::of(ChatItem::Kind::livePreview));
    }
    // Reached after a stop, an error and a success alike. Without it the status line would stay up
    // and canSend would go on refusing.
    setStatus(std::nullopt);
    endWorking();
}

}  // namespace kestrune
