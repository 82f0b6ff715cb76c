#pragma once

// A video's history as the server sends it over the device link, for the screens' tests and pictures:
// steps that made versions 1 and 2 (an import with its source, a render, a warning, the user's own
// change), two steps in no version yet, and the kept conversation with Claude behind some of them.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace kestrune::testing {

struct HistoryFixture {
    /// The note ids behind steps 1 and 4, and the steps with and without a note.
    static constexpr long long firstNote = 2;
    static constexpr long long stepWithNote = 4;
    static constexpr long long stepWithoutNote = 5;

    static QJsonObject step(long long n, const QDateTime& at, const QString& by, const QString& who,
                            const QString& text, QJsonObject more = {}) {
        more.insert("n", n);
        more.insert("at", at.toUTC().toString(Qt::ISODate));
        more.insert("by", by);
        more.insert("who", who);
        more.insert("text", text);
        return more;
    }
    static QJsonObject note(long long n, const QDateTime& at, bool fromYou, const QString& text) {
        return QJsonObject{{"n", n},
                           {"at", at.toUTC().toString(Qt::ISODate)},
                           {"role", fromYou ? "user" : "assistant"},
                           {"app", "Claude"},
                           {"text", text}};
    }

    static QJsonArray steps(const QDateTime& start) {
        const auto at = [&](int minutes) { return start.addSecs(60 * minutes); };
        return QJsonArray{
            step(1, at(2), "ai", "Claude", "Opened on the biggest wave, then the paddle out",
                 {{"tool", "edit"}, {"version", 1}, {"chat", firstNote}, {"why", "Start on the strongest shot"}}),
            step(2, at(3), "app", "Kestrune", "Added sunset.jpg",
                 {{"tool", "import"},
                  {"version", 1},
                  {"details", QJsonObject{{"url", "https://photos.example.com/sunset.jpg"}}}}),
            step(3, at(5), "app", "Kestrune", "Rendered version 1", {{"tool", "render"}, {"version", 1}}),
            step(stepWithNote, at(22), "ai", "Claude", "Cut the shaky ending of clip 3 and tightened the middle",
                 {{"tool", "edit"},
                  {"version", 2},
                  {"chat", 4},
                  {"details", QJsonObject{{"checks", QJsonArray{"The music ends 2 s before the video"}}}}}),
            step(stepWithoutNote, at(23), "you", "Mia", "Moved the title to the top",
                 {{"tool", "edit"}, {"version", 2}}),
            step(6, at(40), "ai", "Claude", "Added word-by-word captions",
                 {{"tool", "edit"}, {"chat", 6}, {"why", "You asked for words on screen"}}),
            step(7, at(41), "you", "Mia", "Made the captions larger", {{"tool", "edit"}}),
        };
    }
    static QJsonArray notes(const QDateTime& start) {
        const auto at = [&](int minutes) { return start.addSecs(60 * minutes); };
        return QJsonArray{
            note(1, at(0), true, "Make a 30 second reel of the surf trip, upbeat, with the best waves first."),
            note(firstNote, at(1), false,
                 "I'll open on the biggest wave at 0:12 of clip 1, cut to the paddle out, and end on the "
                 "sunset photo."),
            note(3, at(20), true, "Shorter please, and drop the shaky bit at the end."),
            note(4, at(21), false, "Done: the last 4 seconds of clip 3 are gone and the middle is tighter."),
            note(5, at(39), true, "Can we have the words on screen?"),
            note(6, at(40), false, "Added captions that follow each word as it's said."),
        };
    }

    /// The "history" message for the project; without notes when `withNotes` is off.
    static QJsonObject message(const QString& project, const QDateTime& start, bool withNotes = true) {
        QJsonObject message{{"type", "history"}, {"project", project}, {"steps", steps(start)}};
        message.insert("messages", withNotes ? notes(start) : QJsonArray{});
        return message;
    }
};

}  // namespace kestrune::testing
