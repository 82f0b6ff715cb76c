/*
 * Shows the project's stored answers as rows with menus and writes a new choice straight back to
 * the project. The rows are rebuilt from the settings on each read, and the store's settings
 * signal is passed on so that the view reads them again. No answer is kept here, so the store is
 * the only source for what is shown as checked.
 */
#include "Kestrune/chat/VideoAnswersModel.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/agent/VideoQuestions.h"
#include "Kestrune/storage/ProjectStore.h"

namespace kestrune {

VideoAnswersModel::VideoAnswersModel(QObject* parent) : QObject(parent) {}

QObject* VideoAnswersModel::storeObject() const {
    return store_.data();
}

void VideoAnswersModel::setStoreObject(QObject* object) {
    auto* store = qobject_cast<ProjectStore*>(object);
    // A chat session is accepted too and replaced by its store, so the comparison below sees the
    // same store whichever object was passed.
    if (auto* session = qobject_cast<ChatSession*>(object)) store = &session->store();
    if (store_ == store) return;
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) connect(store_, &ProjectStore::settingsChanged, this, &VideoAnswersModel::changed);
    emit changed();
}

QVariantList VideoAnswersModel::rows() const {
    QVariantList list;
    // Without a store there are no rows at all, rather than rows reading "Not set".
    if (!store_) return list;
    const VideoSettings& settings = store_->settings();
    const QString notSet = QStringLiteral("Not set");
    for (const VideoQuestions::Question& q : VideoQuestions::all()) {
        QString text;
        // The kind and length questions are told apart by id; any other id is treated as the
        // finish question. Its text joins label and hint with a dot, and a value without a label
        // reads "Not set" in all three cases.
        if (q.id == QLatin1String("kind")) {
            text = VideoQuestions::kindLabel(settings.kind).value_or(notSet);
        } else if (q.id == QLatin1String("length")) {
            text = VideoQuestions::lengthLabel(settings.targetSeconds).value_or(notSet);
        } else if (const auto label = VideoQuestions::finishLabel(settings.finish)) {
            text = *label + QStringLiteral(" \u00B7 ") + VideoQuestions::finishHint(settings.finish);
        } else {
            text = notSet;
        }
        // Taken separately from the text above, because the menu compares choice ids and not
        // labels. With no stored answer, nothing is checked.
        const QString stored = VideoQuestions::answer(q.id, settings).value_or(QString());
        QVariantList choices;
        for (const VideoQuestions::Choice& c : q.choices)
            choices.append(QVariantMap{
                {"id", c.id}, {"label", c.label}, {"checked", !stored.isEmpty() && c.id == stored}});
        list.append(QVariantMap{{"id", q.id}, {"title", q.title}, {"answer", text}, {"choices", choices}});
    }
    return list;
}

void VideoAnswersModel::choose(const QString& questionID, const QString& choiceID) {
    if (!store_) return;
    // A copy, so the edits below reach the project only through setSettings().
    VideoSettings settings = store_->settings();
    VideoQuestions::apply(questionID, choiceID, settings);
    store_->setSettings(settings);
    settings.planUpdated = QDateTime::currentDateTimeUtc();
    store_->setSettings(settings);
    // Saved last, after both the choice and the time stamp are in the store.
    store_->save();
}

}  // namespace kestrune
