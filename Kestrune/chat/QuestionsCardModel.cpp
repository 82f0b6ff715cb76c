/*
 * Combines the choices tapped on a card with the answers already in the project's settings to
 * decide what shows selected and whether the card can be sent or is finished. Taps collect in a
 * local map and reach the session together on submit; until then the store is not written. Every
 * list and flag is computed on reading, so a change to any input just emits the one changed
 * signal.
 */
#include "Kestrune/chat/QuestionsCardModel.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/agent/VideoQuestions.h"
#include "Kestrune/storage/ProjectStore.h"

namespace kestrune {

QuestionsCardModel::QuestionsCardModel(QObject* parent) : SessionCardModel(parent) {}

void QuestionsCardModel::setItemId(const QString& id) {
    if (itemId_ == id) return;
    itemId_ = id;
    emit changed();
}

void QuestionsCardModel::setIds(const QStringList& ids) {
    if (ids_ == ids) return;
    ids_ = ids;
    emit changed();
}

void QuestionsCardModel::setAnswered(bool answered) {
    if (answered_ == answered) return;
    answered_ = answered;
    emit changed();
}

QStringList QuestionsCardModel::shownIDs() const {
    QStringList shown;
    // Walking the full question list fixes the order whatever the order of the ids given, leaves
    // out unknown ids and doesn't repeat an id given twice.
    for (const VideoQuestions::Question& q : VideoQuestions::all())
        if (ids_.contains(q.id)) shown.append(q.id);
    return shown;
}

QString QuestionsCardModel::selection(const QString& questionID) const {
    // The local pick wins, so a settings change elsewhere doesn't undo what was tapped here.
    if (picks_.contains(questionID)) return picks_.value(questionID);
    if (!session()) return {};
    return VideoQuestions::answer(questionID, session()->store().settings()).value_or(QString());
}

QVariantList QuestionsCardModel::questions() const {
    QVariantList list;
    for (const QString& id : shownIDs()) {
        const VideoQuestions::Question* q = VideoQuestions::question(id);
        const QString selected = selection(id);
        QVariantList choices;
        for (const VideoQuestions::Choice& c : q->choices)
            choices.append(QVariantMap{{"id", c.id}, {"label", c.label}, {"selected", c.id == selected}});
        list.append(QVariantMap{{"id", q->id}, {"title", q->title}, {"choices", choices}});
    }
    return list;
}

bool QuestionsCardModel::canContinue() const {
    for (const QString& id : shownIDs()) {
        // A question is covered by a pick or by a stored answer. With one picked and the other
        // stored, the card can continue; with no questions shown it can as well.
        if (picks_.contains(id)) continue;
        if (!session() || !VideoQuestions::answer(id, session()->store().settings())) return false;
    }
    return true;
}

bool QuestionsCardModel::isDone() const {
    if (answered_) return true;
    // Unsent picks keep the card open even when every question has a stored answer. Without picks,
    // stored answers to all shown questions are enough to finish it.
    if (!picks_.isEmpty()) return false;
    for (const QString& id : shownIDs())
        if (!session() || !VideoQuestions::answer(id, session()->store().settings())) return false;
    return true;
}

bool QuestionsCardModel::continueEnabled() const {
    // Stricter than canContinue(): it also needs a session that isn't busy.
    return canContinue() && session() && !session()->working();
}

void QuestionsCardModel::pick(const QString& questionID, const QString& choiceID) {
    // A finished card is frozen, so late taps can't change its choices.
    if (isDone()) return;
    if (picks_.value(questionID) == choiceID && picks_.contains(questionID)) return;
    picks_.insert(questionID, choiceID);
    emit changed();
}

void QuestionsCardModel::submit() {
    // The conditions are tested again because QML can call this whatever the button shows. A card
    // complete from stored answers alone is done and sends nothing.
    if (!session() || !continueEnabled() || isDone()) return;
    // Only the taps made here are passed on; questions covered by a stored answer are not in the
    // map.
    session()->answerQuestions(QUuid::fromString(itemId_), picks_);
}

}  // namespace kestrune
