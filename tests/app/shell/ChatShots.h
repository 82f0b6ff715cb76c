/*
 * Builds a chat scene in memory and on disk, then lays its QML view over an existing window.
 * ChatScene::show creates the settings, consent, relay, store and chat session, picks settings and
 * chat items by picture name, hands them over, and creates the panel last, so it is built on
 * finished data. showCards reuses that setup but swaps the panel for a small inline QML card. The
 * objects refer to one another by raw pointer, so the scene has to stay alive for as long as its
 * picture is on screen.
 */
#pragma once

// The chat's pictures for kestrune-shots: a project's chat panel laid over the app's window with a filled
// conversation (stills drawn at run time), one picture per card: the transcript, the composer with its
// media, the frames row, the questions card, the beat plan card and its editor, the live preview's states,
// and the video answers with the copy-prompt button.
#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/chat/LivePreviewModel.h"
#include "Kestrune/shell/KestruneApp.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune::shots {

/// A still of a clip: a gradient with a label, as a file in `dir` and as a picture.
inline QImage still(const QColor& top, const QColor& bottom, const QString& label, QSize size = {180, 320}) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    // The label scales with the picture by integer division: 320 px high gives 35 px text, 160
    // gives 17. A height under 9 would give 0, which QFont does not accept as a pixel size.
    f.setPixelSize(size.height() / 9);
    f.setBold(true);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, label);
    return image;
}

// Owns all that one picture needs. Members are declared in order of dependence, since C++ destroys
// them in reverse: the relay, consent and chat go before the defaults they were given.
struct ChatScene {
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AIConsent> consent;
    std::unique_ptr<RelayClient> relay;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<ChatSession> chat;
    std::unique_ptr<QQuickItem> view;
    QString dir;

    // The view goes first because its session property points at the chat, and the chat goes
    // before the store it was built on. The preview queue is set through a static call and would
    // outlast the scene, so the override is cleared here.
    ~ChatScene() {
        view.reset();
        chat.reset();
        store.reset();
        LivePreviewModel::setQueueForTesting(std::nullopt);
    }

    // Needs `dir`, which show sets and creates first. The name serves as both file name and label,
    // so reusing one overwrites the earlier picture.
    QString stillFile(const QString& name, const QColor& a, const QColor& b) const {
        const QString path = dir + "/" + name + ".png";
        still(a, b, name).save(path);
        return path;
    }

    // The rows differ in their optional fields: r2 has a note, r3 is switched off and has neither
    // graphic nor sound, and r4 starts at 65.4 s, past the 60 s target that show sets. Approval
    // changes the status and adds a name; the rows stay the same. A syntax slip in the literal
    // would not fail the build: fromJson would return a null document, and the plan would be
    // empty.
    static QJsonObject plan(bool approved) {
        QJsonObject o = QJsonDocument::fromJson(QByteArray(R"({
            "status": "draft", "by": "ai",
            "rows": [
              {"id": "r1", "at": 0, "line": "Mia wakes up to a kitchen full of balloons", "graphic": "Title: Mia turns 7",
               "captions": "Word captions, yellow", "sound": "Soft piano"},
              {"id": "r2", "at": 4.5, "line": "The cake comes out", "sound": "Crowd cheering",
               "note": "Make the title yellow"},
              {"id": "r3", "at": 11, "line": "Blowing out the candles", "off": true},
              {"id": "r4", "at": 65.4, "line": "Thank-you wave at the end", "graphic": "End card"}],
            "throughout": [{"id": "d1", "what": "A countdown tracker in the corner"}]
        })"))
                            .object();
        if (approved) {
            o["status"] = "approved";
            o["approvedBy"] = "You";
        }
        return o;
    }

    /// The project's chat filled for `which`, laid over the window.
    void show(QQuickWindow& window, const QString& which) {
        // The folder is the same on each run, so chat.conf and the stills from an earlier run may
        // still be there. The values this code relies on are therefore written again below.
        dir = QDir::tempPath() + "/kestrune-shots-chat";
        QDir().mkpath(dir);
        defaults = std::make_unique<UserDefaults>(dir + "/chat.conf");
        // Consent and the relay's address are stored before the objects that take these defaults
        // are built. The address is a loopback one, so a request to it cannot leave this computer.
        defaults->setValue(AIConsent::key, true);
        defaults->setValue("relayURL", "http://localhost:1");
        consent = std::make_unique<AIConsent>(*defaults);
        relay = std::make_unique<RelayClient>(RelayClient::Options{defaults.get(), nullptr, nullptr});
        store = std::make_unique<ProjectStore>(QStringLiteral("p100"));
        // Services carries plain pointers; ownership stays with the scene's members.
        ChatSession::Services services;
        services.relay = relay.get();
        services.consent = consent.get();
        services.defaults = defaults.get();
        chat = std::make_unique<ChatSession>(*store, services);
        // Each picture starts from a default queue, so no render state carries over from the one
        // before. The two render pictures replace it further down.
        LivePreviewModel::setQueueForTesting(LivePreviewModel::Queue{});

        // A working copy: the branches below change it, and it reaches the store in one call after
        // them.
        VideoSettings settings = store->settings();
        QList<ChatItem> items;
        ChatItem user = ChatItem::of(ChatItem::Kind::user);
        user.text = "Make a one-minute birthday video for Mia, upbeat, with her name in the title";
        if (which == "chat") {
            Attachment a;
            a.clipID = "clip1";
            a.thumb = still("#ff9a5a", "#c2185b", "clip1", {90, 160});
            a.seconds = 12.4;
            Attachment b = a;
            // The copy of `a` brought its id along, so the photo gets a fresh one to stay a
            // separate attachment. Its copied length of 12.4 s is cleared below for the same
            // reason: a photo has none.
            b.id = QUuid::createUuid();
            b.kind = MediaKind::photo;
            b.thumb = still("#4fc3f7", "#283593", "photo", {90, 160});
            b.seconds.reset();
            user.media = {a, b};
            items << user << ChatItem::agentText("Great, 2 clips. I'll look at them and plan a short cut.");
            // One step has its flag set and the other does not, so both looks appear in one card.
            items << ChatItem::stepsItem("Working on it",
                                         {ChatItem::Step{QUuid::createUuid(), "Looking at clip1", true},
                                          ChatItem::Step{QUuid::createUuid(), "Building the edit", false}});
            ChatItem sections = ChatItem::of(ChatItem::Kind::plan);
            // The last section has no still, which puts the card's look without a picture beside
            // the two that have one.
            sections.sections = {
                ChatItem::Section{QUuid::createUuid(), "HOOK", "Surprise! Happy birthday Mia", "clip1", 2.0,
                                  stillFile("hook", "#ff9a5a", "#c2185b")},
                ChatItem::Section{QUuid::createUuid(), "MIDDLE", "She blows out all seven candles at once",
                                  "clip1", 12.34, stillFile("middle", "#81c784", "#1b5e20")},
                ChatItem::Section{QUuid::createUuid(), "END", "Thank you for coming", "clip1", 4.5,
                                  std::nullopt}};
            items << sections;
            ChatItem chips = ChatItem::of(ChatItem::Kind::chips);
            chips.chips = {"Export to your Videos folder", "Add captions", "Make it 30 seconds"};
            items << chips;
            ChatItem about = ChatItem::of(ChatItem::Kind::user);
            about.text = "Make the ending slower";
            about.version = 3;
            items << about;
            ChatItem preview = ChatItem::of(ChatItem::Kind::preview);
            preview.preview.thumbs = {stillFile("preview", "#ffd54f", "#e65100")};
            preview.preview.caption = "Version 3 · rendered on this computer";
            items << preview;
        } else if (which == "chat-questions") {
            // Of the three questions asked below, just the kind gets an answer here; length and
            // finish stay as the store returned them.
            settings.kind = "story";
            items << user << ChatItem::agentText("A few things first, then I'll plan it.");
            ChatItem q = ChatItem::of(ChatItem::Kind::questions);
            q.questions = {"kind", "length", "finish"};
            items << q;
        } else if (which == "chat-plan" || which == "chat-editor" || which == "chat-plan-approved") {
            settings.kind = "story";
            settings.targetSeconds = 60;
            settings.finish = "polished";
            // The plan travels in the settings, while the chat item added below is a bare one of
            // its kind. "chat-plan" and "chat-editor" get the same draft; "chat-plan-approved"
            // passes true and gets the approved one.
            settings.beatPlan = VideoSettings::BeatPlan::fromJSON(plan(which == "chat-plan-approved"));
            items << user << ChatItem::agentText("Here's the plan. Switch off anything you don't want.")
                  << ChatItem::of(ChatItem::Kind::beatPlan);
        } else if (which == "chat-rendering" || which == "chat-render-failed") {
            // The render state goes through the queue override, not the chat item: progress 0.42
            // for one picture, an error text for the other, never both.
            LivePreviewModel::Queue queue;
            if (which == "chat-rendering")
                queue.progress = 0.42;
            else
                queue.error = "The clip clip2.mov could not be read (moov atom not found).";
            LivePreviewModel::setQueueForTesting(queue);
            items << user << ChatItem::agentText("Cut it to 58 seconds with the title up front.")
                  << ChatItem::of(ChatItem::Kind::livePreview);
        } else if (which == "chat-frames") {
            ChatItem ask = ChatItem::of(ChatItem::Kind::user);
            ask.text = "Show me the moments you picked for the ending";
            items << ask << ChatItem::agentText("These three, from clip1 and the photo.");
            ChatItem frames = ChatItem::of(ChatItem::Kind::frames);
            // An upright, a wide and another upright frame, so the row has to cope with mixed
            // shapes. The labels match the times in the caption.
            frames.frames = {still("#ff9a5a", "#c2185b", "0:41", {180, 320}),
                             still("#81c784", "#1b5e20", "0:47", {320, 180}),
                             still("#4fc3f7", "#283593", "0:52", {180, 320})};
            frames.caption = "Frames at 0:41, 0:47 and 0:52 · read on this computer";
            items << frames;
        } else if (which == "chat-composer") {
            items << user << ChatItem::agentText("Done. Anything else?");
            Attachment ready;
            ready.clipID = "clip3";
            ready.thumb = still("#ba68c8", "#4a148c", "clip3", {90, 160});
            ready.seconds = 8.2;
            Attachment audio;
            audio.clipID = "voice-1";
            audio.kind = MediaKind::audio;
            audio.seconds = 31;
            // Left at its defaults, with no clip, picture or failure, to stand for media still on
            // its way in. With the others, the composer shows a finished clip, a sound without a
            // picture, and a failed import.
            Attachment importing;
            Attachment failed;
            failed.failed = true;
            chat->setPending({ready, audio, importing, failed});
            chat->setPendingVersion(2);
            // The line break makes the draft two lines high.
            chat->setDraft("Use the new clip for the ending\nand keep the music");
        }
        // Settings go in before the items, and both before the view exists. A name that matches no
        // branch, such as "cards", arrives here with no items and unchanged settings, which leaves
        // an empty chat.
        store->setSettings(settings);
        chat->replaceItems(items);

        // qmlEngine finds an engine only for an object that QML created, so the window must come
        // from a QML document.
        QQmlEngine* engine = qmlEngine(&window);
        QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qml/chat/ChatPanel.qml")));
        // Creation is split in two so that `session` is set before completeCreate finishes the
        // bindings. If the component has errors, beginCreate returns null and the window stays
        // without a panel.
        QObject* object = component.beginCreate(engine->rootContext());
        if (!object) return;
        view.reset(qobject_cast<QQuickItem*>(object));
        // This sets the visual parent only; `view` remains the owner and deletes the item.
        view->setParentItem(window.contentItem());
        component.setInitialProperties(object, {{"session", QVariant::fromValue<QObject*>(chat.get())}});
        component.completeCreate();
        view->setZ(100);
        // The size is copied once, not bound, so the window should have its final size by now.
        view->setSize(window.contentItem()->size());
    }

    /// The video answers and the copy-prompt button in a card of their own.
    void showCards(QQuickWindow& window) {
        // Run for its setup: the store, the chat and an empty conversation. The panel it creates
        // is dropped at once, and the card below takes its place.
        show(window, "cards");
        view.reset();
        VideoSettings settings = store->settings();
        settings.targetSeconds = 45;
        settings.finish = "handsoff";
        store->setSettings(settings);
        QQmlEngine* engine = qmlEngine(&window);
        QQmlComponent component(engine);
        // The card's width is capped: a 1000 px window gives 520, a 400 px one gives 368. The
        // rounded box takes its height from the answers inside it. The URL passed with the text
        // names the document for error messages and relative paths.
        component.setData(R"(
import QtQuick
import QtQuick.Layouts
import Kestrune
import "qrc:/qml/chat"
Rectangle {
    property var session
    color: Theme.background
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 520)
        spacing: 24
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: answers.implicitHeight
            radius: 18
            color: Theme.card
            VideoAnswers { id: answers; width: parent.width; store: session }
        }
        CopyPromptButton { Layout.fillWidth: true; url: "http://localhost:1/prompt" }
    }
})",
                          QUrl("qrc:/shots/Cards.qml"));
        // The same two-stage creation as in show, again so that `session` is there before the
        // bindings that read it are completed.
        QObject* object = component.beginCreate(engine->rootContext());
        if (!object) return;
        view.reset(qobject_cast<QQuickItem*>(object));
        view->setParentItem(window.contentItem());
        component.setInitialProperties(object, {{"session", QVariant::fromValue<QObject*>(chat.get())}});
        component.completeCreate();
        view->setZ(100);
        view->setSize(window.contentItem()->size());
    }
};

}  // namespace kestrune::shots
