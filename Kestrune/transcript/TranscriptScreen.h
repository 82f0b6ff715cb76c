#pragma once

#include "Kestrune/transcript/TranscriptModel.h"
#include "Kestrune/transcript/TranscriptPlayer.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace kestrune {

class ChatSession;
class Exporter;
class PhoneBridge;

/// The cut-by-words screen of one video: its model and player, which runs of cut lines are unfolded,
/// which note is open or has the keyboard, the close guard, and what a tap on a word, on the video or on
/// Play does. It follows the project while shown: a new edit or new analysis reloads the transcript, a new
/// version or history attributes the cuts again, and the player follows the rendered movie of the edit.
class TranscriptScreen : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ modelObject CONSTANT)
    Q_PROPERTY(QObject* player READ playerObject CONSTANT)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(QStringList open READ open NOTIFY openChanged)
    Q_PROPERTY(QString editingNote READ editingNote WRITE setEditingNote NOTIFY editingNoteChanged)
    Q_PROPERTY(QString noteFocus READ noteFocus WRITE setNoteFocus NOTIFY noteFocusChanged)
    Q_PROPERTY(bool confirmClose READ confirmClose NOTIFY confirmCloseChanged)
    Q_PROPERTY(int unsentCount READ unsentCount NOTIFY unsentChanged)
    Q_PROPERTY(bool holdsChanges READ holdsChanges NOTIFY unsentChanged)
    Q_PROPERTY(QString badge READ badge NOTIFY badgeChanged)
    Q_PROPERTY(QString playTime READ playTime NOTIFY playTimeChanged)
    Q_PROPERTY(QString renderNote READ renderNote NOTIFY renderNoteChanged)
    /// The editor's own red, for words and counts the user has just cut.
    Q_PROPERTY(QColor cutRed READ cutRed CONSTANT)

public:
    struct Services {
        Exporter* renders = nullptr;  ///< the render queue (versions, progress)
        PhoneBridge* link = nullptr;
        AIConsent* consent = nullptr;
        UserDefaults* defaults = nullptr;
    };

    TranscriptScreen(ProjectStore& store, ChatSession* chat, Services services, QObject* parent = nullptr);
    /// For tests: the model's services given whole.
    TranscriptScreen(ProjectStore& store, ChatSession* chat, TranscriptModel::Services modelServices,
                     Services services, QObject* parent = nullptr);
    ~TranscriptScreen() override;

    TranscriptModel& model() { return *model_; }
    TranscriptPlayer& player() { return *player_; }
    QObject* modelObject() const { return model_; }
    QObject* playerObject() const { return player_; }

    QString state() const;
    QString message() const;
    static QString hint() { return QStringLiteral("Click a word to play from it. Shift-click another to select up to it."); }
    QStringList open() const { return open_.values(); }
    QString editingNote() const { return editingNote_; }
    void setEditingNote(const QString& line);
    QString noteFocus() const { return noteFocus_; }
    void setNoteFocus(const QString& line);
    bool confirmClose() const { return confirmClose_; }
    int unsentCount() const { return model_->unsentCount(); }
    /// Whether closing would drop the user's work: unsent changes, or marks kept while the edit can't be read.
    bool holdsChanges() const { return unsentCount() + model_->unseenMarkCount() > 0; }
    QString badge() const;
    QString playTime() const;
    QString renderNote() const;
    static QColor cutRed() { return QColor::fromRgbF(0.94f, 0.30f, 0.28f); }

    /// The screen is shown: load, wire the player, show the rendered movie.
    Q_INVOKABLE void appear();
    /// The screen goes: the player stops for good.
    Q_INVOKABLE void disappear();
    /// Done: true when the screen may close now (nothing would be dropped); else the confirmation shows.
    Q_INVOKABLE bool done();
    Q_INVOKABLE void keepEditing();
    Q_INVOKABLE bool isOpen(const QString& cutId) const { return open_.contains(cutId); }
    Q_INVOKABLE void toggleFold(const QString& cutId);
    Q_INVOKABLE void tapWord(int id, bool shift);
    Q_INVOKABLE void holdWord(int id);
    Q_INVOKABLE void playFrom(int id);
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void openNote(const QString& line);
    Q_INVOKABLE void removeNote(const QString& line);
    Q_INVOKABLE void noteSelection();
    Q_INVOKABLE void send();
    /// The sheet has closed: the screen goes with its model and player.
    Q_INVOKABLE void release() { deleteLater(); }

signals:
    void stateChanged();
    void openChanged();
    void editingNoteChanged();
    void noteFocusChanged();
    void confirmCloseChanged();
    void unsentChanged();
    void badgeChanged();
    void playTimeChanged();
    void renderNoteChanged();
    /// The note field of the line takes the keyboard.
    void focusNote(const QString& line);
    /// The line holding the playing word should be centred.
    void followLine(const QString& line);

private:
    void follow();
    QStringList analysisIds() const;

    ProjectStore& store_;
    QPointer<ChatSession> chat_;
    Services services_;
    TranscriptModel* model_ = nullptr;
    TranscriptPlayer* player_ = nullptr;
    QSet<QString> open_;
    QString editingNote_;
    QString noteFocus_;
    bool confirmClose_ = false;
    bool shown_ = false;
    QStringList analysisIds_;
    QString newestVersion_;
    QList<HistoryStep> history_;
};

}  // namespace kestrune
