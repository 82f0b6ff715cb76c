/*
 * Connects the cut-by-words view to a project: it owns one transcript model and one player, turns
 * their changes into the signals the view's properties listen to, and passes taps, notes, playback
 * and closing back to them. Signals are wired once in the constructor, but the store, render and
 * history handlers touch the model only between appear() and disappear(). While hidden they just
 * remember what they saw, because appear() loads the model anyway. Playback has two sources, the
 * rendered movie of the edit and a clip's own file, and playFrom() chooses between them for each
 * word.
 */
#include "Kestrune/transcript/TranscriptScreen.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QTimer>
#include <cmath>

namespace kestrune {

TranscriptScreen::TranscriptScreen(ProjectStore& store, ChatSession* chat, Services services, QObject* parent)
    : TranscriptScreen(store, chat,
                       TranscriptModel::Services::of(services.renders, services.link, services.consent,
                                                     services.defaults, store.name()),
                       services, parent) {}

TranscriptScreen::TranscriptScreen(ProjectStore& store, ChatSession* chat, TranscriptModel::Services modelServices,
                                   Services services, QObject* parent)
    : QObject(parent), store_(store), chat_(chat), services_(services) {
    // Both are made before any connection below uses them, and both get the screen as their
    // parent.
    model_ = new TranscriptModel(store, std::move(modelServices), this);
    player_ = new TranscriptPlayer(this);
    // state() reads hasEdit, the words and the clips' statuses, so a change in any of the three
    // must announce it; message() shares the same signal.
    for (auto signal : {&TranscriptModel::hasEditChanged, &TranscriptModel::wordsChanged})
        connect(model_, signal, this, &TranscriptScreen::stateChanged);
    connect(&store_, &ProjectStore::clipsChanged, this, &TranscriptScreen::stateChanged);
    for (auto signal : {&TranscriptModel::planChanged, &TranscriptModel::notesChanged,
                        &TranscriptModel::overridesChanged, &TranscriptModel::hasEditChanged})
        connect(model_, signal, this, &TranscriptScreen::unsentChanged);
    // badge() depends on the player's source and, for the rendered movie, on whether the model has
    // skips, hence the two senders.
    connect(model_, &TranscriptModel::skipsChanged, this, &TranscriptScreen::badgeChanged);
    connect(player_, &TranscriptPlayer::sourceChanged, this, &TranscriptScreen::badgeChanged);
    connect(player_, &TranscriptPlayer::sourceChanged, this, &TranscriptScreen::playTimeChanged);
    connect(player_, &TranscriptPlayer::timeChanged, this, &TranscriptScreen::playTimeChanged);
    connect(player_, &TranscriptPlayer::currentChanged, this, &TranscriptScreen::follow);
    // The note is announced even while hidden, since renderNote() turns empty once there is a
    // movie. When the movie goes away, only a player that was on it is stopped; a clip that is
    // playing carries on.
    connect(model_, &TranscriptModel::renderURLChanged, this, [this] {
        emit renderNoteChanged();
        if (!shown_) return;
        if (const std::optional<QUrl>& url = model_->renderURL())
            player_->load(PlayerSourceRef{PlayerSourceRef::Kind::render, {}, *url});
        else if (player_->source().kind == PlayerSourceRef::Kind::render)
            player_->stop();
    });
    // What the screen follows while shown.
    connect(&store_, &ProjectStore::editRevisionChanged, this, [this] {
        if (shown_) model_->load();
    });
    // The signal may come without a change in which clips are analysed, so the ids are compared
    // first. They are stored before the shown_ test, so that a change seen while hidden doesn't
    // count as new later.
    connect(&store_, &ProjectStore::analysisChanged, this, [this] {
        const QStringList ids = analysisIds();
        if (ids == analysisIds_) return;
        analysisIds_ = ids;
        if (shown_) model_->load();
    });
    if (services_.renders) {
        // The front version is taken as the newest. Only a different file name there attributes
        // the cuts again; other changes to the list are ignored.
        connect(services_.renders, &Exporter::versionsChanged, this, [this] {
            const auto& versions = services_.renders->versions();
            const QString newest = versions.empty() ? QString() : versions.front().file;
            if (newest == newestVersion_) return;
            newestVersion_ = newest;
            if (shown_) model_->reattribute(true);
        });
        connect(services_.renders, &Exporter::progressChanged, this, &TranscriptScreen::renderNoteChanged);
    }
    if (services_.link) {
        connect(services_.link, &PhoneBridge::historyChanged, this, [this] {
            const QList<HistoryStep> steps = services_.link->history().value(store_.name());
            if (steps == history_) return;
            history_ = steps;
            if (shown_) model_->reattribute(false);
        });
        history_ = services_.link->history().value(store_.name());
    }
    // Together with history_ above, these starting values keep the first signal that brings
    // nothing new from causing a needless reload.
    analysisIds_ = analysisIds();
    if (services_.renders && !services_.renders->versions().empty())
        newestVersion_ = services_.renders->versions().front().file;
}

TranscriptScreen::~TranscriptScreen() {
    // Runs while the player and the model still exist; QObject's destructor deletes the children
    // only after this body.
    player_->teardown();
}

// The order of the clips is part of the result, so the same ids in another order count as a
// change.
QStringList TranscriptScreen::analysisIds() const {
    QStringList ids;
    for (const ClipAnalysis& clip : store_.analysis().clips) ids.append(QString::fromStdString(clip.id));
    return ids;
}

// The tests go from the most basic lack to the least: no edit, then words to show, then clips
// still at work. One clip that is neither failed nor done is enough for "preparing"; with no clips
// at all the answer is "noSpeech".
QString TranscriptScreen::state() const {
    if (!model_->hasEdit()) return QStringLiteral("noEdit");
    if (!model_->words().isEmpty()) return QStringLiteral("ready");
    for (const ImportedClip& clip : store_.clips())
        if (clip.status.state != ClipStatus::State::failed && clip.status.state != ClipStatus::State::done)
            return QStringLiteral("preparing");
    return QStringLiteral("noSpeech");
}

QString TranscriptScreen::message() const {
    const QString now = state();
    if (now == u"noEdit") return QStringLiteral("Make the video first (or ask the AI in chat to), then cut it here.");
    if (now == u"preparing")
        return QStringLiteral("Your clips are still being prepared. What's said in them shows here when they're ready.");
    if (now == u"noSpeech") return QStringLiteral("No speech found in this video's clips.");
    return {};
}

void TranscriptScreen::setEditingNote(const QString& line) {
    if (editingNote_ == line) return;
    editingNote_ = line;
    emit editingNoteChanged();
}

// Moving the focus away from a note that holds only spaces deletes that note, so opening a note
// and leaving it leaves nothing behind. The new focus is stored before the signal goes out, so a
// handler that sets the same line again returns at once.
void TranscriptScreen::setNoteFocus(const QString& line) {
    if (noteFocus_ == line) return;
    const QString old = noteFocus_;
    noteFocus_ = line;
    emit noteFocusChanged();
    if (!old.isEmpty() && model_->notes().contains(old) && model_->notes().value(old).trimmed().isEmpty()) {
        model_->removeNote(old);
        if (editingNote_ == old) setEditingNote({});
    }
}

QString TranscriptScreen::badge() const {
    switch (player_->source().kind) {
    case PlayerSourceRef::Kind::render: return model_->skips().isEmpty() ? QString() : QStringLiteral("Cuts skipped");
    case PlayerSourceRef::Kind::clip: return QStringLiteral("From the clip");
    case PlayerSourceRef::Kind::none: return {};
    }
    return {};
}

QString TranscriptScreen::playTime() const {
    return player_->source().kind == PlayerSourceRef::Kind::none ? QString() : clockText(player_->time());
}

// Empty unless a render is running and no movie is there yet. The percentage is cut down, not
// rounded: 0.999 shows as 99%, so 100% appears only when progress reaches 1.
QString TranscriptScreen::renderNote() const {
    if (model_->renderURL() || !services_.renders || !services_.renders->progress()) return {};
    const double p = std::clamp(*services_.renders->progress(), 0.0, 1.0);
    return QStringLiteral("Rendering ") + QString::number(int(p * 100)) + u'%';
}

void TranscriptScreen::appear() {
    // Set before the load, because the renderURLChanged handler ignores changes while this is
    // false.
    shown_ = true;
    model_->load();
    // The player keeps these callbacks, so they hold a guarded pointer: once the model is gone
    // they answer "no word" and "no skips" instead of reaching into freed memory.
    QPointer<TranscriptModel> model(model_);
    player_->setResolve([model](const PlayerSourceRef& source, double t) -> std::optional<int> {
        return model ? model->currentWord(source, t) : std::nullopt;
    });
    player_->setSkips([model] { return model ? model->skips() : QList<ClosedRange<double>>{}; });
    if (const std::optional<QUrl>& url = model_->renderURL())
        player_->load(PlayerSourceRef{PlayerSourceRef::Kind::render, {}, *url});
}

void TranscriptScreen::disappear() {
    shown_ = false;
    player_->teardown();
}

// The caller closes only on true. While the confirmation is up, further calls return false without
// a second signal, until keepEditing() takes it down.
bool TranscriptScreen::done() {
    if (!holdsChanges()) return true;
    if (!confirmClose_) {
        confirmClose_ = true;
        emit confirmCloseChanged();
    }
    return false;
}

void TranscriptScreen::keepEditing() {
    if (!confirmClose_) return;
    confirmClose_ = false;
    emit confirmCloseChanged();
}

void TranscriptScreen::toggleFold(const QString& cutId) {
    // remove() tells whether the id was there, so one call both closes an open run and detects a
    // closed one.
    if (!open_.remove(cutId)) open_.insert(cutId);
    emit openChanged();
}

void TranscriptScreen::tapWord(int id, bool shift) {
    // A word's id is its position in the list, so this range check also drops ids left over from a
    // longer transcript.
    if (id < 0 || id >= model_->words().size()) return;
    if (shift) {
        model_->extendSelection(id);
        return;
    }
    model_->select(id);
    playFrom(id);
}

void TranscriptScreen::holdWord(int id) {
    if (id < 0 || id >= model_->words().size()) return;
    model_->extendSelection(id);
}

// Plays the rendered movie when the edit keeps the word and the user hasn't marked it to be cut;
// otherwise plays the word's own clip. An override of false is such a mark. Playback starts
// slightly early so the word's beginning is heard: 0.1 s in the movie (12.0 starts at 11.9) and
// 0.25 s in a clip, never below 0 (a word at 0.1 starts at 0). A clip without a file plays
// nothing.
void TranscriptScreen::playFrom(int id) {
    if (id < 0 || id >= model_->words().size()) return;
    const TWord& word = model_->words()[id];
    const auto mark = model_->overrides().constFind(word.key());
    const bool pendingCut = mark != model_->overrides().constEnd() && !*mark;
    if (model_->renderURL() && word.base && !pendingCut) {
        if (const std::optional<double> t = model_->outputTime(word, model_->base(), model_->baseStarts())) {
            player_->play(PlayerSourceRef{PlayerSourceRef::Kind::render, {}, *model_->renderURL()},
                          std::max(0.0, *t - 0.1));
            return;
        }
    }
    const QMap<QString, QString> files = store_.clipFiles();
    const auto file = files.constFind(word.clip);
    if (file == files.constEnd()) return;
    player_->play(PlayerSourceRef{PlayerSourceRef::Kind::clip, word.clip, QUrl::fromLocalFile(*file)},
                  std::max(0.0, word.a - 0.25));
}

// With a source loaded this only toggles it. Otherwise the start is the first selected word, else
// the movie from 0, else the first word kept, where a negative id means there is none.
void TranscriptScreen::togglePlayback() {
    if (player_->source().kind != PlayerSourceRef::Kind::none) {
        player_->toggle();
        return;
    }
    if (const auto& selection = model_->selection()) {
        playFrom(selection->lower);
    } else if (const std::optional<QUrl>& url = model_->renderURL()) {
        player_->play(PlayerSourceRef{PlayerSourceRef::Kind::render, {}, *url}, 0);
    } else {
        const int first = model_->firstKeptWord();
        if (first >= 0) playFrom(first);
    }
}

void TranscriptScreen::openNote(const QString& line) {
    if (line.isEmpty()) return;
    model_->addNote(line);
    setEditingNote(line);
    QPointer<TranscriptScreen> self(this);
    // The focus waits for the next turn of the event loop, so the view can react to editingNote
    // and have its field ready before focusNote asks it to take the keyboard.
    QTimer::singleShot(0, this, [self, line] {
        if (!self) return;
        self->setNoteFocus(line);
        emit self->focusNote(line);
    });
}

void TranscriptScreen::removeNote(const QString& line) {
    model_->removeNote(line);
    if (editingNote_ == line) setEditingNote({});
}

void TranscriptScreen::noteSelection() {
    if (const auto& selection = model_->selection()) openNote(model_->lineIdOfWord(selection->lower));
}

void TranscriptScreen::send() {
    model_->sendFrom(chat_);
}

void TranscriptScreen::follow() {
    const std::optional<int>& current = player_->current();
    // A change of word while paused doesn't move the transcript, so the user can scroll freely
    // then.
    if (!current || !player_->playing()) return;
    const QString line = model_->lineIdOfWord(*current);
    if (!line.isEmpty()) emit followLine(line);
}

}  // namespace kestrune
