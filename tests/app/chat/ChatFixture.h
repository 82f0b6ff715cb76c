#pragma once

// The chat panel in the app's window on the offscreen platform: a project of its own, the consent given,
// a chat session whose relay is the stand-in server's (or no relay at all, for the scripted replies), and
// the panel laid over the window, driven with real clicks and keys.
#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/chat/LivePreviewModel.h"
#include "Kestrune/storage/ProjectStore.h"
#include "tests/app/agent/AgentFixture.h"
#include "tests/app/shell/AppFixture.h"
#include "server/RelayRoutes.h"

#include <QQmlComponent>

namespace kestrune {

struct ChatFixture : AppFixture {
    RelayRoutes relayRoutes{http};
    testing::SignedIn identity;
    std::unique_ptr<AIConsent> consent;
    std::unique_ptr<RelayClient> relay;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<ChatSession> chat;
    std::unique_ptr<QQuickItem> panel;

    void SetUp() override {
        AppFixture::SetUp();
        defaults->setValue(AIConsent::key, true);
        // No agent unless a test points the relay at the stand-in server.
        defaults->setValue("relayURL", "http://localhost:1");
        LivePreviewModel::setQueueForTesting(LivePreviewModel::Queue{});
    }
    void TearDown() override {
        panel.reset();
        chat.reset();
        store.reset();
        relay.reset();
        consent.reset();
        LivePreviewModel::setQueueForTesting(std::nullopt);
        AppFixture::TearDown();
    }

    void useRelay() { defaults->setValue("relayURL", http.baseUrl()); }

    /// Starts the app and lays the chat panel of a fresh project over its window.
    void open(QSize size = {1280, 800}) {
        start({}, size);
        store = std::make_unique<ProjectStore>(makeProject(ProjectStore::untitled));
        consent = std::make_unique<AIConsent>(*defaults);
        relay = std::make_unique<RelayClient>(RelayClient::Options{defaults.get(), &identity, nullptr});
        ChatSession::Services services;
        services.relay = relay.get();
        services.consent = consent.get();
        services.defaults = defaults.get();
        chat = std::make_unique<ChatSession>(*store, services);
        ChatSession::Timing fast;
        fast.analysisPoll = fast.afterBundle = fast.textPause = fast.stepPause = fast.scriptedPoll =
            std::chrono::milliseconds(1);
        chat->setTiming(fast);

        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/qml/chat/ChatPanel.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // In the window before it completes, as the project screen makes it: its sheets find the window's
        // overlay.
        QObject* object = component.beginCreate(engine->rootContext());
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        panel.reset(qobject_cast<QQuickItem*>(object));
        panel->setParentItem(window->contentItem());
        component.setInitialProperties(object, {{"session", QVariant::fromValue<QObject*>(chat.get())}});
        component.completeCreate();
        panel->setZ(100);
        panel->setSize(window->contentItem()->size());
    }

    /// A control of the chat panel.
    QQuickItem* control(const QString& name) const { return findIn(panel.get(), name); }

    void typeMessage(const QString& text) {
        click(control("composerField"));
        ASSERT_EVENTUALLY(control("composerField")->hasActiveFocus());
        keys(text);
    }

    /// The texts of the panel's visible text items, in tree order.
    QStringList texts() const {
        QStringList all;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible()) return;
            const QVariant t = item->property("text");
            if (t.isValid() && !t.toString().isEmpty() &&
                (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")))
                all.append(t.toString());
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(panel.get());
        return all;
    }
    bool shows(const QString& text) const { return texts().contains(text); }

    /// Stores a beat plan of that JSON object.
    void storePlan(const QJsonObject& plan) {
        VideoSettings settings = store->settings();
        settings.beatPlan = VideoSettings::BeatPlan::fromJSON(plan);
        store->setSettings(settings);
        store->save();
    }
};

}  // namespace kestrune
