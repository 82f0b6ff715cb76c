/*
 * Drives the first-run flow through its stages "name", "story" and "tour". submitName stores the
 * name and plays the story, where two single-shot timers take turns: hold_ keeps a beat on screen
 * and then shows the next, typing_ adds the prompt's characters and starts hold_ after the last
 * one. Showing an index past the last beat opens the tour, which advanceTour walks page by page.
 * finish can be called at any stage and emits done once.
 */
#include "Kestrune/onboarding/OnboardingModel.h"

#include "Kestrune/storage/UserDefaults.h"

#include <QVariantMap>

namespace kestrune {

namespace {

const QString nameKey = QStringLiteral("firstName");

// A tab is a control character in Unicode, not a space separator, so it needs its own test.
// QChar::isSpace would also take line breaks.
bool isSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

}  // namespace

OnboardingModel::OnboardingModel(UserDefaults& defaults, QString accountName, QObject* parent)
    : QObject(parent), defaults_(defaults), accountName_(std::move(accountName)) {
    hold_.setSingleShot(true);
    typing_.setSingleShot(true);
    // Qt's default coarse timers may be off by about five percent, which could make the typing
    // uneven.
    typing_.setTimerType(Qt::PreciseTimer);
    hold_.setTimerType(Qt::PreciseTimer);
    connect(&hold_, &QTimer::timeout, this, [this] { show(beat_ + 1); });
    connect(&typing_, &QTimer::timeout, this, &OnboardingModel::typeNext);
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == nameKey) emit changed();  // the welcome beat reads it
    });
}

void OnboardingModel::setPage(int page) {
    // The limit 2 goes with the three entries of pages() and with isLast(); a page added there
    // needs all three changed.
    page = std::clamp(page, 0, 2);
    if (page == page_) return;
    page_ = page;
    emit changed();
}

void OnboardingModel::setNameDraft(const QString& draft) {
    if (draft == nameDraft_) return;
    nameDraft_ = draft;
    emit changed();
}

QVariantList OnboardingModel::pages() const {
    const auto page = [](const char* title, const char* body) {
        return QVariantMap{{QStringLiteral("title"), QString::fromUtf8(title)},
                           {QStringLiteral("body"), QString::fromUtf8(body)}};
    };
    return {
        page(
            "From raw to reel in seconds",
            "Drop in your clips. Kestro cuts the ums and pauses, finds the good parts and puts it together."),
        page("Captions that pop",
             "Word-by-word captions in the looks you see everywhere. Nothing to type or time."),
        page("Bring your own AI",
             "Edit right here, or ask your own Claude or ChatGPT. Your footage stays on your computer.")};
}

QString OnboardingModel::trimSpaces(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isSpace(text.at(start))) ++start;
    while (end > start && isSpace(text.at(end - 1))) --end;
    // For "  Ana " start stops at 2 and end at 5, so three characters are kept. Text of spaces
    // alone leaves start equal to end and gives an empty string.
    return text.mid(start, end - start);
}

QList<OnboardingModel::Beat> OnboardingModel::storyBeats(const QString& firstName) {
    const QString name = trimSpaces(firstName);
    const QString all[] = {QStringLiteral("video"), QStringLiteral("voice"), QStringLiteral("photos")};
    const auto clips = [](std::initializer_list<QString> kinds) { return QStringList(kinds); };
    // The view text is lead, gold and tail in a row, with line breaks inside them. Without a name
    // the third beat's tail is empty, so no comma is left hanging after the welcome.
    return {
        {QStringLiteral("Imagine"), {}, {}, QStringLiteral("none"), {}, 1.6},
        {QStringLiteral("if your videos"), QStringLiteral("\nedited themselves"), {}, QStringLiteral("none"), {}, 2.2},
        {QStringLiteral("Welcome to\nKes"), QStringLiteral("tro"),
         name.isEmpty() ? QString() : QStringLiteral(",\n") + name, QStringLiteral("none"), {}, 2.6},
        {QStringLiteral("Start with "), QStringLiteral("your clips"), {}, QStringLiteral("clips"), clips({all[0]}), 1.8},
        {QStringLiteral("Start with "), QStringLiteral("a voice-over"), {}, QStringLiteral("clips"), clips({all[1]}), 1.8},
        {QStringLiteral("Start from "), QStringLiteral("your Videos folder"), {}, QStringLiteral("clips"),
         clips({all[2]}), 1.8},
        {QStringLiteral("or "), QStringLiteral("all of these"), {}, QStringLiteral("clips"),
         clips({all[0], all[1], all[2]}), 1.8},
        {QStringLiteral("Say what "), QStringLiteral("you want"), {}, QStringLiteral("typing"),
         clips({all[0], all[1], all[2]}), 1.6},
    };
}

QVariantList OnboardingModel::beats() const {
    QVariantList list;
    for (const Beat& b : storyBeats(defaults_.string(nameKey)))
        list.append(QVariantMap{{QStringLiteral("lead"), b.lead},
                                {QStringLiteral("gold"), b.gold},
                                {QStringLiteral("tail"), b.tail},
                                {QStringLiteral("visual"), b.visual},
                                {QStringLiteral("clips"), b.clips},
                                {QStringLiteral("seconds"), b.seconds}});
    return list;
}

void OnboardingModel::prefillName() {
    const QString stored = defaults_.string(nameKey);
    // "Ana Lee" gives "Ana"; an account name without a space is taken whole.
    setNameDraft(!stored.isEmpty() ? stored : accountName_.section(QLatin1Char(' '), 0, 0));
}

void OnboardingModel::submitName() {
    if (stage_ != QLatin1String("name")) return;
    defaults_.setValue(nameKey, trimSpaces(nameDraft_));
    // The stage must change before play, which does nothing outside "story".
    stage_ = QStringLiteral("story");
    emit changed();
    play(0);
}

// Emits nothing itself; its callers signal the change afterwards, so that playing is read again.
void OnboardingModel::stop() {
    hold_.stop();
    typing_.stop();
}

void OnboardingModel::play(int from) {
    if (finished_ || stage_ != QLatin1String("story")) return;
    // A typing_ timer left running from the last beat would go on adding characters under the
    // newly shown one.
    stop();
    show(from);
}

void OnboardingModel::show(int index) {
    const QList<Beat> story = storyBeats(defaults_.string(nameKey));
    if (index >= story.size()) {
        stop();
        stage_ = QStringLiteral("tour");
        emit changed();
        return;
    }
    beat_ = std::max(index, 0);
    const Beat& b = story.at(beat_);
    // Set here even for the typing beat, because typeNext later starts hold_ without giving a
    // time. That beat lasts 39 characters at 45 ms, about 1.76 s, plus its own 1.6 s.
    hold_.setInterval(qRound(b.seconds * 1000));
    if (b.visual == QLatin1String("typing")) {
        typed_.clear();
        typing_.start(typingStepMs);  // the stay is counted once the prompt is typed
    } else {
        hold_.start();
    }
    // Sent after a timer has started, so that playing already reads true.
    emit changed();
}

void OnboardingModel::typeNext() {
    // The length typed so far is the index of the next character. It stays in range because show
    // clears typed_ first and the timer is started again only while typed_ is shorter than the
    // prompt.
    typed_.append(prompt.at(typed_.size()));
    if (typed_.size() < prompt.size())
        typing_.start(typingStepMs);
    else
        hold_.start();
    emit changed();
}

void OnboardingModel::advanceTour() {
    if (isLast())
        finish(true);
    else
        setPage(page_ + 1);
}

void OnboardingModel::finish(bool started) {
    if (finished_) return;  // one finishing action per story
    // Set before the signals, so a handler that calls finish again gets no second done; play is
    // refused from here on as well.
    finished_ = true;
    stop();
    emit changed();
    emit done(started);
}

}  // namespace kestrune
