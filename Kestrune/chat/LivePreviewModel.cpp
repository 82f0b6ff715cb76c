/*
 * Turns the exporter's progress, latest movie, last summary and error into the state and texts of
 * a preview card. Nothing is cached: each getter that depends on the queue takes a fresh snapshot,
 * and one shared signal tells the view to read them again. A process-wide override can stand in
 * for the exporter, and the snapshot function is where the two are chosen between. The chat
 * session is needed only for sending the export request.
 */
#include "Kestrune/chat/LivePreviewModel.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/chat/ChatText.h"
#include "Kestrune/export/Exporter.h"

#include <QUrl>

namespace kestrune {

namespace {

// A function-local static, so it is created on first use and shared by all cards.
std::optional<LivePreviewModel::Queue>& testQueue() {
    static std::optional<LivePreviewModel::Queue> queue;
    return queue;
}

}  // namespace

LivePreviewModel::LivePreviewModel(QObject* parent) : QObject(parent) {
    // A card created under an override never connects to the exporter, and doesn't start following
    // it when the override is removed.
    if (testQueue()) return;
    Exporter& exporter = Exporter::shared();
    for (auto signal : {&Exporter::progressChanged, &Exporter::lastChanged, &Exporter::latestChanged,
                        &Exporter::errorChanged})
        connect(&exporter, signal, this, &LivePreviewModel::changed);
}

void LivePreviewModel::setQueueForTesting(std::optional<Queue> queue) {
    // No signal is sent from here, so a card that already exists shows the new values only once it
    // reads them again.
    testQueue() = std::move(queue);
}

LivePreviewModel::Queue LivePreviewModel::queue() const {
    if (testQueue()) return *testQueue();
    const Exporter& exporter = Exporter::shared();
    // Filled by position, so the order must match the fields of Queue.
    return {exporter.progress(), exporter.latest(), exporter.last(), exporter.error()};
}

QObject* LivePreviewModel::sessionObject() const {
    return session_.data();
}

void LivePreviewModel::setSessionObject(QObject* session) {
    session_ = qobject_cast<ChatSession*>(session);
    emit changed();
}

QString LivePreviewModel::state() const {
    const Queue q = queue();
    // The order decides when several values are set: a running render hides an earlier movie, and
    // an error shows only while there is no latest movie.
    if (q.progress) return QStringLiteral("rendering");
    if (q.latest) return QStringLiteral("result");
    if (q.error) return QStringLiteral("failure");
    return QStringLiteral("idle");
}

QString LivePreviewModel::renderingText() const {
    return QStringLiteral("Rendering your video on this ") + ChatText::deviceWord() +
           QStringLiteral("\u2026");
}

QString LivePreviewModel::latest() const {
    const Queue q = queue();
    // The exporter's local path becomes a file URL, the form QML media and image sources take.
    return q.latest ? QUrl::fromLocalFile(*q.latest).toString() : QString();
}

QString LivePreviewModel::resultLine() const {
    const Queue q = queue();
    if (!q.last) return QStringLiteral("Rendered on your ") + ChatText::deviceWord();
    // Both times are rounded to whole seconds: 12.4 and 30.6 read as "12 s" and "rendered in 31
    // s".
    return QString::number(q.last->seconds, 'f', 0) + QStringLiteral(" s \u00B7 rendered in ") +
           QString::number(q.last->renderSeconds, 'f', 0) + QStringLiteral(" s on your ") +
           ChatText::deviceWord();
}

QString LivePreviewModel::failure() const {
    const Queue q = queue();
    return QStringLiteral("The render failed: ") + q.error.value_or(QString());
}

void LivePreviewModel::exportIt() {
    // Goes out as a chat message and doesn't call the exporter; without a session the tap does
    // nothing.
    if (session_) session_->sendMessage(QStringLiteral("Export it to your Videos folder"));
}

}  // namespace kestrune
