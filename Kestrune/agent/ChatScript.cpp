// The scripted replies of the chat, used whenever the in-app agent is not available.

#include "Kestrune/agent/ChatSession.h"

#include "Kestrune/agent/TurnCancel.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/EditDocument.h"

#include <QDir>
#include <QFile>
#include <cmath>

namespace kestrune {

namespace {

// Zero takes the plural too: "0 clips", "1 clip", "2 clips".
QString plural(int n) {
    return n == 1 ? QString() : QString::fromUtf8("s");
}

// Builds the card that scriptedReply goes on to update by position: it rewrites the label of step
// 1 and ticks steps 1 and 2, and it expects exactly three steps. The import step starts out done
// because the clips are in the store by then.
ChatItem footageSteps(const QString& title, int n, const QString& findStep) {
    QList<ChatItem::Step> steps;
    steps.append(ChatItem::Step{
        QUuid::createUuid(),
        QString::fromUtf8("Imported ") + QString::number(n) + QString::fromUtf8(" clip") + plural(n), true});
    steps.append(ChatItem::Step{QUuid::createUuid(),
                                QString::fromUtf8("Transcribing and mapping pauses\u2026"), false});
    steps.append(ChatItem::Step{QUuid::createUuid(), findStep, false});
    return ChatItem::stepsItem(title, steps);
}

}  // namespace

// Waits a moment, then posts the text as the agent's. The session can be deleted or the turn
// stopped during the wait, so both are checked before the list is touched; a stopped turn posts
// nothing.
QCoro::Task<void> ChatSession::say(QString text) {
    QPointer<ChatSession> self(this);
    co_await pause(timing_.textPause);
    if (gone(self) || cancelled()) co_return;
    append(ChatItem::agentText(text));
}

// Posts one card with its steps open and ticks them off in order, one after each pause. The ticks
// follow the timer alone and don't measure any work.
QCoro::Task<void> ChatSession::showSteps(QString title, QStringList labels) {
    QPointer<ChatSession> self(this);
    QList<ChatItem::Step> steps;
    for (const QString& label : labels) steps.append(ChatItem::Step{QUuid::createUuid(), label, false});
    const int at = append(ChatItem::stepsItem(title, steps));
    for (qsizetype i = 0; i < steps.size(); ++i) {
        co_await pause(timing_.stepPause);
        if (gone(self)) co_return;
        // The item at this index may have been replaced during the pause, so its kind and its
        // number of steps are checked again before the tick.
        if (items_[at].kind != ChatItem::Kind::steps || i >= items_[at].steps.size()) continue;
        items_[at].steps[i].done = true;
        emit itemChanged(at);
        emit itemsChanged();
    }
}

// Picks the thumbnail closest in time. The comparison is strict, so a tie keeps the earlier entry
// in the list: with thumbnails at 0, 2 and 4 seconds and a time of 3, the one at 2 wins.
std::optional<QString> ChatSession::sectionThumb(const QString& clip, double time) const {
    const std::optional<ClipAnalysis> record = store_.clipAnalysis(clip);
    if (!record || record->thumbnails.empty()) return std::nullopt;
    const Thumbnail* nearest = &record->thumbnails.front();
    for (const Thumbnail& thumbnail : record->thumbnails)
        if (std::abs(thumbnail.t - time) < std::abs(nearest->t - time)) nearest = &thumbnail;
    // The analysis names a file inside the project folder; anything that would lead out of it, as written
    // or through a link, is not shown.
    const QString relative = QDir::cleanPath(QString::fromStdString(nearest->file));
    // cleanPath has already folded inner steps up, so "a/../../b" arrives as "../b" and a look at
    // the start of the path is enough to find one that climbs out.
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative == QLatin1String("..") ||
        relative.startsWith(QLatin1String("../")))
        return std::nullopt;
    const QString path = QDir(store_.dir()).filePath(relative);
    if (!FileOps::liesIn(path, store_.dir())) return std::nullopt;
    return path;
}

// Gives the words spoken between two times of a clip. The transcript comes first; if it is missing
// or has no word in the range, the text of the speech chunks found with the pauses is used, and
// failing that the line is empty.
QString ChatSession::sectionLine(const QString& clip, double in, double out) const {
    const std::optional<ClipAnalysis> record = store_.clipAnalysis(clip);
    if (!record) return {};
    if (record->transcript) {
        QStringList words;
        for (const Word& word : record->transcript->words) {
            // A word belongs to the range that holds its middle. One spoken from 1.8 to 2.4
            // seconds has its middle at 2.1, so a piece starting at 2.0 includes it although the
            // word begins earlier.
            const double middle = (word.a + word.b) / 2;
            if (middle >= in && middle <= out) words.append(QString::fromStdString(word.w));
        }
        if (!words.isEmpty()) return words.join(QLatin1Char(' '));
    }
    if (!record->pauses) return {};
    // Strict comparisons leave out a chunk that merely touches the range at its edge. The first
    // overlapping chunk decides the result: if it has no text, the line is empty and later chunks
    // aren't tried.
    for (const SpeechChunk& chunk : record->pauses->chunks)
        if (chunk.b > in && chunk.a < out)
            return chunk.text ? QString::fromStdString(*chunk.text) : QString();
    return {};
}

// Describes the video for the plan card. A readable edit with at least one piece gives sections
// from its pieces; otherwise the analysed clips are listed instead.
QList<ChatItem::Section> ChatSession::planSections() const {
    QList<ChatItem::Section> sections;
    std::optional<EditDocument> edit;
    QFile file(store_.editFilePath());
    if (file.open(QIODevice::ReadOnly)) {
        try {
            // An edit that can't be decoded counts as no edit, so the reply goes on with the list
            // of clips.
            edit = store_.decodeEdit(file.readAll());
        } catch (const std::exception&) {
            edit.reset();
        }
    }
    if (edit && !edit->pieces.empty()) {
        for (const EditDocument::Piece& piece : edit->pieces) {
            const QString clip = QString::fromStdString(piece.clip);
            const QString line = sectionLine(clip, piece.in, piece.out);
            // Neighbouring pieces from the same clip join into one section, adding up their text
            // and seconds. A clip that returns after another one starts a new section: pieces from
            // clips A, A, B, A become "Hook", "Part 2" and "Part 3".
            if (!sections.isEmpty() && sections.last().clip == clip) {
                sections.last().line += QLatin1Char(' ') + line;
                sections.last().seconds += piece.out - piece.in;
                continue;
            }
            ChatItem::Section section;
            section.title = sections.isEmpty()
                                ? QString::fromUtf8("Hook")
                                : QString::fromUtf8("Part ") + QString::number(sections.size() + 1);
            section.line = line;
            section.clip = clip;
            section.seconds = piece.out - piece.in;
            // The picture comes from the middle of the section's first piece; pieces joined to it
            // later don't change it.
            section.thumb = sectionThumb(clip, (piece.in + piece.out) / 2);
            sections.append(section);
        }
        return sections;
    }
    const std::vector<ClipAnalysis>& records = store_.analysis().clips;
    // Without a usable edit, at most the first six analysed clips are listed, in the order of the
    // analysis.
    for (std::size_t i = 0; i < records.size() && i < 6; ++i) {
        const ClipAnalysis& record = records[i];
        ChatItem::Section section;
        section.title = QString::fromUtf8("Clip ") + QString::number(i + 1);
        section.clip = QString::fromStdString(record.id);
        section.seconds = record.duration;
        const SpeechChunk* first =
            record.pauses && !record.pauses->chunks.empty() ? &record.pauses->chunks.front() : nullptr;
        section.line =
            first && first->text ? QString::fromStdString(*first->text) : QString::fromUtf8("(no speech)");
        // The picture is taken where the first speech begins, or at the start of the clip if no
        // speech chunk is known.
        section.thumb = sectionThumb(section.clip, first ? first->a : 0);
        sections.append(section);
    }
    return sections;
}

// Plays one of three replies: a request for footage, a short follow-up, or the full walk through
// the clips. sendMessage refuses while working_ is set, so a path that ends with the session alive
// has to clear it. After a wait, gone(self) is checked before a member is used again.
QCoro::Task<void> ChatSession::scriptedReply() {
    QPointer<ChatSession> self(this);
    const QString device = ClaudeAgent::deviceWord();
    setWorking(true);

    if (store_.clips().isEmpty() && !store_.settings().noMedia) {
        co_await say(
            QString::fromUtf8("Send me your footage first: click + and pick the clips from your Pictures or Videos folder. Everything "
                              "stays on your ") +
            device + QString::fromUtf8("; I only see transcripts, cut points and a few small frames."));
        if (!gone(self)) setWorking(false);
        co_return;
    }
    // The user's message is in the list before the reply starts, so a fresh chat gets here with
    // one item. Three or more are taken as a conversation already under way.
    if (items_.size() >= 3) {
        co_await say(QString::fromUtf8("On it."));
        if (gone(self)) co_return;
        QStringList followUp;
        followUp << QString::fromUtf8("Re-checked the cuts around your change")
                 << QString::fromUtf8("Rendered a new preview");
        co_await showSteps(QString::fromUtf8("Updating the edit"), followUp);
        if (gone(self)) co_return;
        co_await say(
            QString::fromUtf8("Done. The preview is updated above. Anything else, or should I save it to "
                              "your Videos folder?"));
        if (gone(self)) co_return;
        ChatItem chips = ChatItem::of(ChatItem::Kind::chips);
        chips.chips << QString::fromUtf8("Export to your Videos folder") << QString::fromUtf8("Add captions")
                    << QString::fromUtf8("Make it 30 seconds");
        append(std::move(chips));
        setWorking(false);
        co_return;
    }

    const int n = int(store_.clips().size());
    co_await say(QString::fromUtf8("Great, ") + QString::number(n) + QString::fromUtf8(" clip") + plural(n) +
                 QString::fromUtf8(". Let me look through them."));
    if (gone(self)) co_return;
    const QString title = QString::fromUtf8("Getting your footage ready");
    const QString findStep = QString::fromUtf8("Finding your face and reading labels");
    const int at = append(footageSteps(title, n, findStep));
    const int total = n;
    // Polls the store until the clips counted at the start are finished. Failed clips count as
    // finished, so one broken clip doesn't hold up the reply. With two of three clips finished the
    // label ends in "(2 of 3)…" and both open steps stay open.
    for (;;) {
        const int finished = finishedClipCount();
        if (items_[at].kind == ChatItem::Kind::steps && items_[at].steps.size() == 3) {
            ChatItem item = items_[at];
            item.steps[1].label = finished < total
                                      ? QString::fromUtf8("Transcribing and mapping pauses (") +
                                            QString::number(finished) + QString::fromUtf8(" of ") +
                                            QString::number(total) + QString::fromUtf8(")\u2026")
                                      : QString::fromUtf8("Transcribed ") + QString::number(total) +
                                            QString::fromUtf8(" clip") + plural(total) +
                                            QString::fromUtf8(" and mapped every pause");
            // The last step has no progress of its own here, so it is ticked together with the
            // transcription.
            item.steps[1].done = item.steps[2].done = finished >= total;
            replace(at, item);
        }
        if (finished >= total) break;
        // A stopped reply ends here: the analysis may never finish, and waiting would keep the chat busy.
        if (cancelled()) {
            setWorking(false);
            co_return;
        }
        co_await pause(timing_.scriptedPoll);
        if (gone(self)) co_return;
    }

    // Read only after the loop, because the lines and thumbnails come from the analysis the loop
    // waits for.
    const QList<ChatItem::Section> sections = planSections();
    if (store_.hasEdit()) {
        double seconds = 0;
        for (const ChatItem::Section& section : sections) seconds += section.seconds;
        // The length is rounded to whole seconds, so 29.6 is shown as 30.
        co_await say(QString::fromUtf8("Here's the plan, ") + QString::asprintf("%.0f", seconds) +
                     QString::fromUtf8(" seconds, hook first:"));
        if (gone(self)) co_return;
        ChatItem plan = ChatItem::of(ChatItem::Kind::plan);
        plan.sections = sections;
        append(std::move(plan));
        QStringList building;
        building << QString::fromUtf8("Cut only at real pauses, checked each cut for clipped words")
                 << QString::fromUtf8("Framed 9:16 on your face")
                 << QString::fromUtf8("Froze on the labels and drew the gold ovals")
                 << QString::fromUtf8("Levelled your voice to \u221214 LUFS (no noise reduction)");
        // The edit is already in the store on this path; showSteps only plays these fixed labels
        // before the preview appears.
        co_await showSteps(QString::fromUtf8("Building the edit"), building);
        if (gone(self)) co_return;
        ChatItem preview = ChatItem::of(ChatItem::Kind::preview);
        // latestRender may be unset; the preview then has just its thumbnails and caption.
        if (services_.latestRender) preview.preview.video = services_.latestRender();
        for (const ChatItem::Section& section : sections)
            if (section.thumb) preview.preview.thumbs.append(*section.thumb);
        preview.preview.caption = QString::fromUtf8("Rendered on your ") + device;
        append(std::move(preview));
        co_await say(
            QString::fromUtf8("Here's your short. Want me to tighten the hook, add captions, or export it?"));
        if (gone(self)) co_return;
        ChatItem chips = ChatItem::of(ChatItem::Kind::chips);
        chips.chips << QString::fromUtf8("Tighten the hook") << QString::fromUtf8("Add captions")
                    << QString::fromUtf8("Export to your Videos folder");
        append(std::move(chips));
    } else {
        const QString ready = QString::fromUtf8("Your clips are ready on this ") + device +
                              QString::fromUtf8(
                                  ". In this test build the built-in editor isn't connected yet, so I "
                                  "can't cut it myself. Ask Claude with the Kestro connector to edit this "
                                  "project, and the result will render here.");
        // With no sections to show, the plan card and its opening line are left out and only the
        // closing text is posted.
        if (!sections.isEmpty()) {
            co_await say(QString::fromUtf8("Here's what's in your clips:"));
            if (gone(self)) co_return;
            ChatItem plan = ChatItem::of(ChatItem::Kind::plan);
            plan.sections = sections;
            append(std::move(plan));
        }
        co_await say(ready);
        if (gone(self)) co_return;
    }
    setWorking(false);
}

}  // namespace kestrune
