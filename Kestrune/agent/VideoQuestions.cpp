/*
 * Keeps one fixed table of questions and translates between its choice ids, the fields of
 * VideoSettings and the text shown to the user. Labels and the list of unanswered questions are
 * derived from the table, while reading, writing and the finish hint match ids by literal strings.
 * An id changed in the table must therefore change in those comparisons too. Nothing is cached
 * between calls: the settings passed in are the only state.
 */
#include "Kestrune/agent/VideoQuestions.h"

namespace kestrune::VideoQuestions {

namespace {

// An id that is not among the question's choices gives no label, just like an absent one, so
// `summary` leaves it out.
std::optional<QString> labelOf(const QString& questionID, const std::optional<QString>& id) {
    if (!id) return std::nullopt;
    if (const Question* q = question(questionID))
        for (const Choice& choice : q->choices)
            if (choice.id == *id) return choice.label;
    return std::nullopt;
}

}  // namespace

const QList<Question>& all() {
    // Built on the first call and kept until the program exits, so the pointers `question` hands
    // out into this list stay valid. The length ids are plain seconds in decimal, because
    // `lengthLabel` looks them up by number.
    static const QList<Question> questions = {
        {QStringLiteral("kind"),
         QStringLiteral("What kind of video is it?"),
         {{QStringLiteral("teaching"), QStringLiteral("Teaching")},
          {QStringLiteral("story"), QStringLiteral("Personal story")},
          {QStringLiteral("voiceover"), QStringLiteral("B-roll with a voiceover")}}},
        {QStringLiteral("length"),
         QStringLiteral("How long should it be?"),
         {{QStringLiteral("15"), QStringLiteral("15 s")},
          {QStringLiteral("30"), QStringLiteral("30 s")},
          {QStringLiteral("60"), QStringLiteral("60 s")},
          {QStringLiteral("150"), QStringLiteral("2\u20133 min")}}},
        {QStringLiteral("finish"),
         QStringLiteral("How finished should it be?"),
         {{QStringLiteral("rough"), QStringLiteral("Rough cut only")},
          {QStringLiteral("polished"), QStringLiteral("Polished")},
          {QStringLiteral("handsoff"), QStringLiteral("Hands-off")}}},
    };
    return questions;
}

const Question* question(const QString& id) {
    for (const Question& q : all())
        if (q.id == id) return &q;
    return nullptr;
}

std::optional<QString> kindLabel(const std::optional<QString>& kind) {
    return labelOf(QStringLiteral("kind"), kind);
}

std::optional<QString> finishLabel(const std::optional<QString>& finish) {
    return labelOf(QStringLiteral("finish"), finish);
}

std::optional<QString> lengthLabel(const std::optional<qint64>& targetSeconds) {
    if (!targetSeconds) return std::nullopt;
    // The table goes first: 150 gives its range label, where the division below would give "2.5
    // min". Without a match, 45 gives "45 s" and 140 gives "2.3 min".
    if (auto label = labelOf(QStringLiteral("length"), QString::number(*targetSeconds))) return label;
    if (*targetSeconds < 120) return QString::number(*targetSeconds) + QStringLiteral(" s");
    return QString::number(double(*targetSeconds) / 60.0, 'f', 1) + QStringLiteral(" min");
}

// Returns what is stored without checking it against the choices, so an unknown kind still counts
// as answered.
std::optional<QString> answer(const QString& questionID, const VideoSettings& settings) {
    if (questionID == QLatin1String("kind")) return settings.kind;
    if (questionID == QLatin1String("finish")) return settings.finish;
    if (questionID == QLatin1String("length") && settings.targetSeconds)
        return QString::number(*settings.targetSeconds);
    return std::nullopt;
}

QStringList unanswered(const VideoSettings& settings) {
    QStringList ids;
    for (const Question& q : all())
        if (!answer(q.id, settings)) ids.append(q.id);
    return ids;
}

void apply(const QString& questionID, const QString& answer, VideoSettings& settings) {
    if (questionID == QLatin1String("kind")) {
        settings.kind = answer;
    } else if (questionID == QLatin1String("finish")) {
        settings.finish = answer;
    } else if (questionID == QLatin1String("length")) {
        // Digits only after an optional sign: "30 s", " 30" and "" clear the length.
        QStringView digits(answer);
        // The sign is skipped for the digit check only; the conversion reads the whole answer, so
        // "-30" stores -30. A lone "+" leaves no digits and clears the length.
        if (digits.startsWith(u'+') || digits.startsWith(u'-')) digits = digits.mid(1);
        bool ok = !digits.isEmpty();
        for (QChar c : digits) ok = ok && c >= u'0' && c <= u'9';
        // Digits too large for 64 bits make the conversion reset `ok`, which clears the length as
        // well.
        const qint64 value = ok ? answer.toLongLong(&ok, 10) : 0;
        settings.targetSeconds = ok ? std::optional<qint64>(value) : std::nullopt;
    }
}

QString summary(const VideoSettings& settings) {
    QStringList parts;
    // For example, teaching, 45 and polished give "Teaching · 45 s · Polished"; with no labels the
    // result is empty.
    for (const std::optional<QString>& label :
         {kindLabel(settings.kind), lengthLabel(settings.targetSeconds), finishLabel(settings.finish)})
        if (label) parts.append(*label);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString finishHint(const std::optional<QString>& finish) {
    // An absent finish and an unknown one both end at the last line's prompt.
    const QString f = finish.value_or(QString());
    if (f == QLatin1String("rough")) return QStringLiteral("Just the cuts. You approve the plan first.");
    if (f == QLatin1String("polished"))
        return QStringLiteral("Graphics, captions and sound. You approve the plan first.");
    if (f == QLatin1String("handsoff")) return QStringLiteral("Builds it without asking.");
    return QStringLiteral("Pick how far Kestro should take it.");
}

}  // namespace kestrune::VideoQuestions
