/*
 * Turns one stored step counter and the last known link state into what a connector card shows.
 * Button handlers move the counter through raise() or store(), which write it to the settings and
 * emit changed(); setLink() does the same for the link state. The texts and rows are worked out
 * from those two sources at each read and not cached, so after changed() a reader gets a matching
 * set.
 */
#include "Kestrune/account/AppConnectCard.h"

#include "Kestrune/storage/UserDefaults.h"

#include <QVariantMap>
#include <algorithm>

namespace kestrune {

// The defaults object is held by reference and must outlive the card. The step list is padded to
// two entries, because steps() reads indexes 0 and 1 without a check.
AppConnectCard::AppConnectCard(QString name, QUrl settingsPage, QStringList steps, UserDefaults& defaults,
                               Actions actions, QString deviceWord, QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      settingsPage_(std::move(settingsPage)),
      steps_(std::move(steps)),
      defaults_(defaults),
      actions_(std::move(actions)),
      deviceWord_(std::move(deviceWord)),
      now_([] { return QDateTime::currentDateTimeUtc(); }) {
    while (steps_.size() < 2) steps_.append(QString());
    // Picks up changes to this card's counter made elsewhere and ignores other keys. With the card
    // as context, the connection ends when the card does.
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& changedKey) {
        if (changedKey == key()) emit changed();
    });
}

// A missing value reads as 0; a stored 7 reads as 5 and -2 as 0.
int AppConnectCard::done() const {
    // A value from elsewhere outside 0 to 5 reads as the nearest one.
    return std::clamp(defaults_.value(key(), 0).toInt(), 0, 5);
}

void AppConnectCard::store(int value) {
    value = std::clamp(value, 0, 5);
    // Compares the raw stored number, not the clamped one: with 9 stored, store(5) still writes
    // and so puts the setting back in range. A missing key is written even for 0.
    if (defaults_.contains(key()) && defaults_.value(key()).toInt() == value) return;
    defaults_.setValue(key(), value);
    emit changed();
}

// Never lowers the counter: raise(2) at 4 leaves 4. It may skip steps: raise(3) at 1 gives 3, so
// earlier rows count as done.
void AppConnectCard::raise(int atLeast) {
    store(std::max(done(), atLeast));
}

QString AppConnectCard::shortLabel(int n) const {
    switch (n) {
        case 1:
            return QStringLiteral("copy the link");
        case 2:
            return QStringLiteral("open ") + name_;
        case 3:
            return QStringLiteral("add the connector");
        case 4:
            return QStringLiteral("sign in");
        default:
            return QStringLiteral("ask ") + name_;
    }
}

// A reported use of the connector outranks everything else, the link phase and the counter
// included. Connecting, failed and off all read as idle.
QString AppConnectCard::statusKind() const {
    if (connected()) return QStringLiteral("done");
    if (link_.phase == ConnectorLinkState::Phase::online)
        return done() < 5 ? QStringLiteral("next") : QStringLiteral("waiting");
    return QStringLiteral("idle");
}

QString AppConnectCard::statusText() const {
    if (connected())
        return QStringLiteral("Connected · used ") + relativeWords(link_.clients.value(name_), now_());
    if (link_.phase == ConnectorLinkState::Phase::online) {
        // The counter holds steps done, so the next step is one higher: at 2 the text is "Next:
        // step 3, add the connector". At 5 there is no next step, and the card listens instead.
        const int next = done() + 1;
        if (done() < 5) return QStringLiteral("Next: step %1, %2").arg(next).arg(shortLabel(next));
        return QStringLiteral("Listening for %1…").arg(name_);
    }
    return QStringLiteral("Connect this %1 first").arg(deviceWord_);
}

QString AppConnectCard::connectedNote() const {
    return QStringLiteral(
               "Ask %1 to edit any project, like “Make a 30 second short from my newest video.” It "
               "renders here.")
        .arg(name_);
}

QVariantList AppConnectCard::steps() const {
    const QStringList texts = {
        QStringLiteral("Copy the Kestro link."),
        steps_[0],
        steps_[1],
        name_ +
            QStringLiteral(" opens a Kestro sign-in page. Continue with Apple, or sign in with your email "
                           "and password."),
        QStringLiteral("In a new chat in %1, send: “%2”").arg(name_, message()),
    };
    QVariantList rows;
    // With a counter of 2, rows 1 and 2 are done, row 3 is current and rows 4 and 5 are later. At
    // 5 all five are done and none is current.
    const int counter = done();
    for (int i = 0; i < texts.size(); ++i) {
        const QString state = i < counter    ? QStringLiteral("done")
                              : i == counter ? QStringLiteral("current")
                                             : QStringLiteral("later");
        rows.append(QVariantMap{{"n", i + 1}, {"text", texts[i]}, {"state", state}});
    }
    return rows;
}

QString AppConnectCard::linkNote() const {
    // Once the address is known the note stays empty, even if the link goes down later.
    if (!link_.mcpURL.isEmpty()) return {};
    if (link_.phase == ConnectorLinkState::Phase::online) return QStringLiteral("Getting your link…");
    return QStringLiteral("Connect this %1 first to get your link.").arg(deviceWord_);
}

QString AppConnectCard::waitingNote() const {
    if (done() < 5) return {};
    return QStringLiteral(
               "Send that message in %1. This turns green as soon as %1 reaches Kestro; if it "
               "doesn't, check steps 3 and 4.")
        .arg(name_);
}

void AppConnectCard::setLink(const ConnectorLinkState& state) {
    // An unchanged state emits nothing, so repeated reports don't refresh the card.
    if (state == link_) return;
    link_ = state;
    emit changed();
}

bool AppConnectCard::copyLink(int step) {
    if (link_.mcpURL.isEmpty()) return false;
    if (actions_.copy) actions_.copy(link_.mcpURL);
    // The copy button of step 3 passes another number: it copies the same link but leaves the
    // counter alone.
    if (step == 1) raise(1);
    return true;
}

void AppConnectCard::openSettings() {
    raise(2);
    if (actions_.open) actions_.open(settingsPage_);
}

void AppConnectCard::addedIt() {
    raise(3);
}

void AppConnectCard::signedIn() {
    raise(4);
}

// Moves the counter as signedIn() does, without asking how the sheet ended.
void AppConnectCard::codeSheetClosed() {
    raise(4);
}

bool AppConnectCard::copyMessage() {
    if (actions_.copy) actions_.copy(message());
    // 5 is the highest value, so store() can't lower the counter here.
    store(5);
    return true;
}

void AppConnectCard::select(int index) {
    if (index < 0 || index > 4 || index == done()) return;
    // Uses store(), not raise(), so a tap can go back: index 1 at counter 4 makes row 2 current
    // and the rows after it later. Index 4 is the highest, so a tap alone never marks the last
    // step done.
    store(index);
}

void AppConnectCard::startOver() {
    store(0);
}

// Spans under a day are measured in seconds, longer ones in calendar days. Divisions round down,
// so 3599 seconds is "59 minutes".
QString AppConnectCard::relativeWords(const QDateTime& when, const QDateTime& now) {
    const qint64 seconds = when.secsTo(now);
    const bool past = seconds >= 0;
    const qint64 span = past ? seconds : -seconds;
    const auto phrase = [past](qint64 count, const char* unit) {
        const QString words = QStringLiteral("%1 %2%3")
                                  .arg(count)
                                  .arg(QLatin1String(unit))
                                  .arg(QLatin1String(count == 1 ? "" : "s"));
        return past ? words + QStringLiteral(" ago") : QStringLiteral("in ") + words;
    };
    if (span < 60) return QStringLiteral("now");
    if (span < 3600) return phrase(span / 60, "minute");
    if (span < 86400) return phrase(span / 3600, "hour");
    // Counts local dates, not blocks of 24 hours: Monday 23:00 seen from Wednesday 01:00 is only
    // 26 hours back, yet gives "2 days ago". Times less than 24 hours away have already returned
    // as hours, even across midnight.
    const qint64 days = when.toLocalTime().date().daysTo(now.toLocalTime().date());
    if (days == 1) return QStringLiteral("yesterday");
    if (days == -1) return QStringLiteral("tomorrow");
    const qint64 spanDays = days < 0 ? -days : days;
    if (spanDays < 7) return phrase(spanDays, "day");
    // 30 days give 30 / 7 = 4 weeks, and 31 give 1 month. Months count as 30 days, so 364 days
    // read as "12 months".
    if (spanDays < 31) return phrase(spanDays / 7, "week");
    if (spanDays < 365) return phrase(spanDays / 30, "month");
    return phrase(spanDays / 365, "year");
}

}  // namespace kestrune
