#pragma once

#include "Kestrune/link/ChatNote.h"
#include "Kestrune/link/HistoryStep.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <variant>

namespace kestrune {

class PhoneBridge;

/// "How it was made": one video's kept chat notes and its history steps on one timeline, for the step a
/// history row was opened on. It reads the server link's store each time it is asked (the timeline
/// follows every new history message) and keeps nothing but the focused step, a copy taken when the
/// sheet opened. Main thread.
class HowItWasMade : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString target READ target CONSTANT)
    Q_PROPERTY(qint64 focusID READ focusID CONSTANT)

public:
    /// One item of the timeline: a kept chat note or a history step.
    struct Entry {
        std::variant<ChatNote, HistoryStep> item;

        bool isNote() const { return std::holds_alternative<ChatNote>(item); }
        /// "m<id>" for a note, "s<id>" for a step: a note and a step of the same number stay apart.
        QString id() const;
        QDateTime at() const;
    };

    /// The notes, then the steps, each in the server's order, sorted by time with a stable sort: at equal
    /// times a note comes before a step, and items of one kind keep their order.
    static QList<Entry> timeline(const QList<ChatNote>& notes, const QList<HistoryStep>& steps);
    /// The line above the timeline when the video has no kept notes; empty when it has some.
    static QString noticeText(bool hasNotes, bool keepChats);
    /// The entry the sheet opens scrolled to: the note behind the step, else the step itself.
    static QString targetOf(const HistoryStep& focus);
    /// "You to Claude · Dec 16, 2026, 09:30" or "Claude · …".
    static QString noteHeader(const ChatNote& note);

    /// `bridge` may be null (no link: nothing kept, the notice for kept chats).
    HowItWasMade(PhoneBridge* bridge, QString project, HistoryStep focus, QObject* parent = nullptr);

    QList<Entry> timeline() const;
    /// The timeline for the view: per entry its id, kind ("note" or "step"), header, text and marks.
    QVariantList entries() const;
    QString notice() const;
    QString target() const { return targetOf(focus_); }
    qint64 focusID() const { return focus_.id; }
    const HistoryStep& focus() const { return focus_; }
    /// The row of the target in the timeline as it is now, or -1 when no row has its id.
    Q_INVOKABLE int targetIndex() const;

signals:
    void changed();

private:
    QPointer<PhoneBridge> bridge_;
    QString project_;
    HistoryStep focus_;
};

}  // namespace kestrune
