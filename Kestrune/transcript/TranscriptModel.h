#pragma once

#include "Kestrune/analysis/ClipSpeech.h"
#include "Kestrune/export/RenderVersion.h"
#include "Kestrune/link/HistoryStep.h"
#include "Kestrune/link/ServerRequests.h"
#include "Kestrune/transcript/TranscriptTypes.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

namespace kestrune {

class AIConsent;
class ChatSession;
class Exporter;
class PhoneBridge;
class ProjectStore;
class TranscriptSections;
class UserDefaults;

/// Where the transcript stands in the player: the rendered movie of the current edit, a source clip, or
/// nothing.
struct PlayerSourceRef {
    enum class Kind { none, render, clip };
    Kind kind = Kind::none;
    QString clip;
    QUrl url;
    bool operator==(const PlayerSourceRef&) const = default;
};

/// The transcript of one video as the cut-by-words screen edits it: every recognised word of the project's
/// clips in edit order, cut into lines; who cut the words the edit drops; the user's unsent marks and
/// notes with their undo steps; the cut plan those marks make, with its warnings, the stretches a preview
/// skips and the sections the list shows; and the sending of it all. Main thread.
class TranscriptModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasEdit READ hasEdit NOTIFY hasEditChanged)
    Q_PROPERTY(int wordCount READ wordCount NOTIFY wordsChanged)
    Q_PROPERTY(double aspect READ aspect NOTIFY aspectChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(int selectionLower READ selectionLower NOTIFY selectionChanged)
    Q_PROPERTY(int selectionUpper READ selectionUpper NOTIFY selectionChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
    Q_PROPERTY(QString sent READ sentText NOTIFY sentChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoesChanged)
    Q_PROPERTY(QUrl renderURL READ renderURLValue NOTIFY renderURLChanged)
    Q_PROPERTY(bool hasSkips READ hasSkips NOTIFY skipsChanged)
    Q_PROPERTY(QVariant target READ targetValue WRITE setTargetValue NOTIFY targetChanged)
    // What the bars show.
    Q_PROPERTY(int changeCount READ changeCount NOTIFY planChanged)
    Q_PROPERTY(int noteCount READ noteCount NOTIFY notesChanged)
    Q_PROPERTY(QString countsText READ countsText NOTIFY barsChanged)
    Q_PROPERTY(QString lengthText READ lengthText NOTIFY barsChanged)
    Q_PROPERTY(bool over READ over NOTIFY barsChanged)
    Q_PROPERTY(QString selectionText READ selectionText NOTIFY selectionChanged)
    Q_PROPERTY(bool selectionHasKept READ selectionHasKept NOTIFY barsChanged)
    Q_PROPERTY(bool selectionHasCut READ selectionHasCut NOTIFY barsChanged)
    Q_PROPERTY(QObject* sections READ sectionsObject CONSTANT)

public:
    using Selection = ClosedRange<int>;
    using CutRequest = std::function<QCoro::Task<TranscriptCutReply>(
        QString project, QList<QJsonObject> base, QList<QJsonObject> pieces, QList<QJsonObject> cuts,
        QList<QJsonObject> restores)>;

    /// What the model reads of the program besides the project. Every member may be missing: no versions,
    /// no history, no server (a send fails with the link's text), no consent gate (notes wait for none),
    /// no defaults (the target is kept for the model only).
    struct Services {
        UserDefaults* defaults = nullptr;
        std::function<std::vector<RenderVersion>()> versions;  ///< newest first
        std::function<std::optional<QString>()> versionsDir;
        std::function<QList<HistoryStep>()> history;  ///< the project's steps
        CutRequest transcriptCut;
        AIConsent* consent = nullptr;

        /// The program's own: the render queue's versions, the link's history and cut request.
        static Services of(Exporter* renders, PhoneBridge* link, AIConsent* consent, UserDefaults* defaults,
                           const QString& project);
    };

    TranscriptModel(ProjectStore& store, Services services, QObject* parent = nullptr);
    ~TranscriptModel() override;

    ProjectStore& store() const { return store_; }

    // The fields, as loading and editing leave them.
    const QList<TWord>& words() const { return words_; }
    const QList<TLine>& lines() const { return lines_; }
    const QList<TranscriptSection>& sectionList() const { return sections_; }
    const QHash<QString, ClipSpeech>& speech() const { return speech_; }
    const QList<CutPiece>& base() const { return base_; }
    const QList<double>& baseStarts() const { return baseStarts_; }
    bool hasEdit() const { return hasEdit_; }
    double aspect() const { return aspect_; }
    const QHash<WordKey, CutBy>& cutBy() const { return cutBy_; }
    const CutPlan& plan() const { return plan_; }
    const QList<double>& planStarts() const { return planStarts_; }
    const QHash<QString, QStringList>& warnings() const { return warnings_; }
    const QList<ClosedRange<double>>& skips() const { return skips_; }
    const std::optional<QUrl>& renderURL() const { return renderURL_; }
    const QHash<WordKey, bool>& overrides() const { return overrides_; }
    const QHash<QString, QString>& notes() const { return notes_; }
    const std::optional<Selection>& selection() const { return selection_; }
    const std::optional<int>& anchor() const { return anchor_; }
    qsizetype undoCount() const { return undoes_.size(); }
    bool sending() const { return sending_; }
    const std::optional<QString>& problem() const { return problem_; }
    const std::optional<QString>& sent() const { return sent_; }
    const std::optional<double>& target() const { return target_; }
    const QList<int>& lineOf() const { return lineOf_; }
    const QHash<WordKey, int>& index() const { return index_; }
    const QHash<QString, QList<int>>& byClip() const { return byClip_; }

    /// Writes the target to the defaults on every assignment (removed when none).
    void setTarget(std::optional<double> target);
    void setSelection(std::optional<Selection> selection);
    /// The note field's text, written as typed: no undo step, no recomputation.
    Q_INVOKABLE void setNote(const QString& line, const QString& text);

    // Queries.
    int noteCount() const;
    double baseLength() const;
    double planLength() const;
    bool isKept(const WordKey& key) const;
    WordState state(const TWord& word) const;
    std::optional<double> outputTime(const TWord& word, const QList<CutPiece>& pieces,
                                     const QList<double>& starts) const;
    std::optional<double> plannedStart(WordRange words) const;
    std::optional<int> currentWord(const PlayerSourceRef& source, double time) const;
    std::optional<int> wordAt(const QString& clip, double time) const;
    std::optional<QString> notesMessage() const;
    std::optional<QString> noteLine(const TLine& line) const;
    QList<TranscriptSection> buildSections() const;
    QHash<QString, QStringList> computeWarnings() const;

    // Loading.
    Q_INVOKABLE void load();
    void attributeCuts();
    void refreshRenderURL();
    /// Attribution again and the sections rebuilt (a new version or a new history).
    Q_INVOKABLE void reattribute(bool renderToo);
    void recompute();

    // Editing.
    void pushUndo();
    void setKept(WordRange range, bool keep);
    void setKept(const QList<int>& ids, bool keep);
    void setKept(int from, int through, bool keep);
    Q_INVOKABLE void setSelectionKept(bool keep);
    Q_INVOKABLE void cutSelection() { setSelectionKept(false); }
    Q_INVOKABLE void bringBackSelection() { setSelectionKept(true); }
    Q_INVOKABLE void undo();
    Q_INVOKABLE void select(int id);
    Q_INVOKABLE void extendSelection(int id);
    Q_INVOKABLE void clearSelection() { setSelection(std::nullopt); }
    Q_INVOKABLE void addNote(const QString& line);
    Q_INVOKABLE void removeNote(const QString& line);
    // The line rows' buttons.
    Q_INVOKABLE void setLineKept(const QString& line, bool keep);
    Q_INVOKABLE void bringBackStillCut(const QString& line);

    /// Sends the cut to the server and the notes to the chat (Send).
    QCoro::Task<void> send(QPointer<ChatSession> chat);
    Q_INVOKABLE void sendFrom(QObject* chat);

    // What the screen shows.
    int changeCount() const { return int(plan_.cuts.size() + plan_.restores.size()); }
    int unsentCount() const { return changeCount() + noteCount(); }
    /// The marks kept while the edit cannot be read: no plan counts them, yet they are the user's work and
    /// come back with the words once the edit reads again.
    int unseenMarkCount() const { return hasEdit_ ? 0 : int(overrides_.size()); }
    QString countsText() const;
    QString lengthText() const;
    bool over() const;
    QString selectionText() const;
    bool selectionHasKept() const;
    bool selectionHasCut() const;
    /// The id of the line holding a word, or empty.
    Q_INVOKABLE QString lineIdOfWord(int id) const;
    /// The line's row: its start, words, warnings, status lines, note and buttons (see the .cpp).
    QVariantMap lineRow(const TLine& line) const;
    QVariantMap sectionRow(const TranscriptSection& section) const;
    Q_INVOKABLE QVariantMap wordInfo(int id) const;
    Q_INVOKABLE int firstKeptWord() const;
    Q_INVOKABLE static QVariantList targetChoices();

    bool hasSelection() const { return selection_.has_value(); }
    int selectionLower() const { return selection_ ? selection_->lower : -1; }
    int selectionUpper() const { return selection_ ? selection_->upper : -1; }
    QString problemText() const { return problem_.value_or(QString()); }
    QString sentText() const { return sent_.value_or(QString()); }
    bool canUndo() const { return !undoes_.isEmpty(); }
    QUrl renderURLValue() const { return renderURL_.value_or(QUrl()); }
    bool hasSkips() const { return !skips_.isEmpty(); }
    QVariant targetValue() const { return target_ ? QVariant(*target_) : QVariant(); }
    void setTargetValue(const QVariant& value);
    int wordCount() const { return int(words_.size()); }
    QObject* sectionsObject() const;

signals:
    void hasEditChanged();
    void wordsChanged();
    void linesChanged();
    void sectionsChanged();
    void aspectChanged();
    void cutByChanged();
    void planChanged();
    void warningsChanged();
    void skipsChanged();
    void renderURLChanged();
    void overridesChanged();
    void notesChanged();
    void selectionChanged();
    void anchorChanged();
    void undoesChanged();
    void sendingChanged();
    void problemChanged();
    void sentChanged();
    void targetChanged();
    /// Anything the bars derive from changed.
    void barsChanged();

private:
    struct UndoStep {
        QHash<WordKey, bool> overrides;
        QHash<QString, QString> notes;
    };

    void failLoad();
    void buildWords();
    void setProblem(std::optional<QString> problem);
    void setSent(std::optional<QString> sent);
    void setSending(bool sending);
    void setOverrides(QHash<WordKey, bool> overrides);
    void setNotes(QHash<QString, QString> notes);
    void setRenderURL(std::optional<QUrl> url);
    void setHasEdit(bool hasEdit);
    void setSections(QList<TranscriptSection> sections);
    bool baseState(const WordKey& key) const;
    /// The words' ids of a line id, or none.
    std::optional<TLine> lineById(const QString& id) const;
    QString targetKey() const;
    QList<QJsonObject> requestPieces() const;

    ProjectStore& store_;
    Services services_;
    QList<TWord> words_;
    QList<TLine> lines_;
    QList<TranscriptSection> sections_;
    QHash<QString, ClipSpeech> speech_;
    QStringList speechOrder_;  ///< the speech's clip ids by code point
    QList<CutPiece> base_;
    QList<double> baseStarts_;
    bool hasEdit_ = false;
    double aspect_ = 0.5625;
    QHash<WordKey, CutBy> cutBy_;
    CutPlan plan_;
    QList<double> planStarts_;
    QHash<QString, QStringList> warnings_;
    QList<ClosedRange<double>> skips_;
    std::optional<QUrl> renderURL_;
    QHash<WordKey, bool> overrides_;
    QHash<QString, QString> notes_;
    std::optional<Selection> selection_;
    std::optional<int> anchor_;
    QList<UndoStep> undoes_;
    bool sending_ = false;
    std::optional<QString> problem_;
    std::optional<QString> sent_;
    std::optional<double> target_;
    QList<int> lineOf_;
    QHash<WordKey, int> index_;
    QHash<QString, QList<int>> byClip_;
    TranscriptSections* sectionsModel_ = nullptr;
};

}  // namespace kestrune
