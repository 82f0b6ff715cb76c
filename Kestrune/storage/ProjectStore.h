#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "Kestrune/storage/VideoSettings.h"
#include "KestruneCore/document/JSONPath.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/document/ProjectAnalysis.h"

namespace kestrune {

struct EditDocument;

/// Where the analysis of a clip stands. Lives in memory only: every load rebuilds it as queued or done.
struct ClipStatus {
    Q_GADGET
    Q_PROPERTY(State state MEMBER state)
    Q_PROPERTY(QString stage MEMBER stage)
    Q_PROPERTY(double progress MEMBER progress)
    Q_PROPERTY(QString message MEMBER message)
public:
    enum class State { queued, analyzing, failed, done };
    Q_ENUM(State)

    State state = State::queued;
    QString stage;        // analyzing
    double progress = 0;  // analyzing
    QString message;      // failed

    static ClipStatus queued() { return {}; }
    static ClipStatus analyzing(const QString& stage, double progress) {
        return {State::analyzing, stage, progress, {}};
    }
    static ClipStatus failed(const QString& message) { return {State::failed, {}, 0, message}; }
    static ClipStatus done() { return {State::done, {}, 0, {}}; }

    /// Same case with equal payloads.
    bool operator==(const ClipStatus& other) const;
    bool operator!=(const ClipStatus& other) const { return !(*this == other); }
};

/// One file of the project's `media` folder.
struct ImportedClip {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString file MEMBER file)
    Q_PROPERTY(kestrune::ClipStatus status MEMBER status)
public:
    QString id;    // the clip name of the file; the clip's key everywhere
    QString file;  // absolute path inside `media`
    ClipStatus status;

    /// The kind of the file, by its extension.
    MediaKind kind() const;

    bool operator==(const ImportedClip& other) const {
        return id == other.id && file == other.file && status == other.status;
    }
    bool operator!=(const ImportedClip& other) const { return !(*this == other); }
};

/// One open project: its folder under the projects root, the state that the project's screens observe,
/// and the writers of its files (project.json, media, analysis.json, edit.json). Main thread only.
///
/// Unreadable files leave the defaults in place. A failed write of project.json or analysis.json keeps
/// the file as it was and the state in memory, and says so in `saveProblem` until a later write of that
/// file succeeds (`saveAgain` retries both). A project.json or analysis.json that exists but does not read is never lost: it is
/// kept aside (renamed "<file>.unreadable-<time>") before the first write over it, and when that is not
/// possible the write is refused; both are reported on stderr.
class ProjectStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString dir READ dir CONSTANT)
    Q_PROPERTY(QList<kestrune::ImportedClip> clips READ clips NOTIFY clipsChanged)
    Q_PROPERTY(int importing READ importing NOTIFY importingChanged)
    Q_PROPERTY(int editRevision READ editRevision NOTIFY editRevisionChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QDateTime created READ created NOTIFY createdChanged)
    Q_PROPERTY(QDateTime updated READ updated NOTIFY updatedChanged)
    Q_PROPERTY(kestrune::VideoSettings settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(Credits credits READ credits WRITE setCredits NOTIFY creditsChanged)
    Q_PROPERTY(bool hasEdit READ hasEdit NOTIFY editRevisionChanged)
    Q_PROPERTY(QString saveProblem READ saveProblem NOTIFY saveProblemChanged)

public:
    using VideoSettings = kestrune::VideoSettings;
    using Quality = VideoSettings::Quality;
    using Credits = QMap<QString, QString>;

    static inline const QString untitled = QStringLiteral("Untitled video");

    /// The encoder of the program's own files: compact, keys sorted (JSONWriter), "/" escaped, dates as
    /// "2026-12-15T04:05:43Z" (UTC, whole seconds).
    struct Encoder {
        std::string date(const QDateTime& time) const;
        /// The compact text of a record with `void write(JSONWriter&) const`. DocumentError when a number
        /// is not finite.
        template <class R>
        std::string encode(const R& record) const {
            JSONWriter w;
            record.write(w);
            return w.take();
        }
    };
    /// The decoder's date rule: only the encoder's form reads; anything else is a decoding error.
    struct Decoder {
        std::optional<QDateTime> date(std::string_view text) const;
        /// DocumentError at `path` unless `value` is a date string of the encoder's form.
        QDateTime date(const nlohmann::json& value, const JSONPath& path) const;
    };
    /// ISO-8601 with milliseconds ("2026-12-15T04:05:43.120Z"), for plan dates.
    struct ISOFormatter {
        QString string(const QDateTime& time) const;
        std::optional<QDateTime> date(QStringView text) const;
    };
    static const Encoder encoder;
    static const Decoder decoder;
    static const ISOFormatter isoFormatter;

    /// The record stored as project.json.
    struct Meta {
        QString title;
        QDateTime created;
        QDateTime updated;
        std::optional<VideoSettings> settings;
        std::optional<Credits> credits;

        /// `title`, `created` and `updated` are required; DocumentError when anything does not read.
        static Meta read(const nlohmann::json& value, const JSONPath& path = {});
        void write(JSONWriter& w) const;
    };

    /// Whether `name` can name a project folder: one path component, not empty, not "." or "..", without
    /// "/", "\" or NUL.
    static bool isValidName(const QString& name);

    /// Opens the project folder `projectsRoot()/name`, making it and its `media` folder when missing, and
    /// loads the project. Nothing but `media` is written: the temporary of an import that never finished (its
    /// program ended mid-copy) is removed there with the empty file that claimed its name. A name that is not
    /// valid gives an untitled store that touches no file (reported on stderr).
    explicit ProjectStore(const QString& name, QObject* parent = nullptr);
    ~ProjectStore() override;

    const QString& name() const { return name_; }
    const QString& dir() const { return dir_; }
    QString mediaDir() const;
    const ProjectAnalysis& analysis() const { return analysis_; }
    const QList<ImportedClip>& clips() const { return clips_; }
    int importing() const { return importing_; }
    int editRevision() const { return editRevision_; }
    const QString& title() const { return title_; }
    const QDateTime& created() const { return created_; }
    const QDateTime& updated() const { return updated_; }
    const VideoSettings& settings() const { return settings_; }
    const Credits& credits() const { return credits_; }

    /// Setters notify only when the value changes; none of them saves.
    void setTitle(const QString& title);
    void setSettings(const VideoSettings& settings);
    void setCredits(const Credits& credits);

    /// Stamps `updated`, writes project.json atomically and hands the store to the server link's meta
    /// message (also when the write failed).
    void save();
    /// What the last writes of project.json and analysis.json could not save, one sentence each, or empty.
    QString saveProblem() const;
    /// Writes project.json and analysis.json again after a failure (their state in memory was kept).
    Q_INVOKABLE void saveAgain();
    /// Gives an untitled project a title made from the user's first message (trimmed, 40 characters and
    /// "…" from 43 characters on), then saves. A titled project is only saved.
    void adoptTitle(const QString& text);

    // Media and clips.

    /// The clips whose status is queued, in order.
    QList<ImportedClip> queuedClips() const;
    /// Sets the status of the first clip with that id; nothing when no clip has it. Not saved.
    void setClipStatus(const QString& id, const ClipStatus& status);
    /// A path in `media` that names no existing file and whose clip id no clip of the project has:
    /// the name itself, else base-2.ext, base-3.ext, ...
    QString uniqueMediaURL(const QString& fileName) const;
    /// Copies (or, with `move`, moves) the file into `media` under `uniqueMediaURL`, adds a queued clip,
    /// saves and starts the analysis runner. The copy runs on a worker thread; the store's state changes on
    /// the main thread. Nothing, the line "import failed: <reason>" on stderr and `importFailed`, when it
    /// fails.
    /// `move` is for files the program made itself; a file the user picked or dropped is copied.
    QCoro::Task<std::optional<ImportedClip>> importFile(QString path, bool move = false);
    /// Writes the bytes as "<prefix>-<n+1>.<ext>" into the private temporary folder (n: clips whose id
    /// begins with "<prefix>-") and moves that file in with `importFile`.
    QCoro::Task<std::optional<ImportedClip>> importData(QByteArray bytes, QString prefix, QString ext);
    /// Renames a file the program made (a camera take, a recording) to "<prefix>-<n+1>.<ext>" beside itself
    /// and moves it in with `importFile`.
    QCoro::Task<std::optional<ImportedClip>> importMadeFile(QString path, QString prefix);
    /// Imports one file the user picked in the file dialog (copied); `importing` is raised meanwhile.
    QCoro::Task<std::optional<ImportedClip>> importPickerItem(QString path);
    /// Imports picked files one after another (copied), without saving project.json, then starts the
    /// analysis runner once.
    QCoro::Task<void> importPickerItems(QStringList paths);
    /// Stops the copies under way into every project and waits for their threads; called when the application
    /// quits. A copy of a file the user picked ends before its next piece: its temporary and the empty file that
    /// claimed its name in `media` are removed, the original is as it was, and its import fails. A move of a
    /// file the program made runs to its end, as nothing else keeps that file; the next load finds it in `media`.
    static void stopImports();
    /// Deletes the first clip with that id, its file, and every analysis record of that id (analysis.json
    /// rewritten). Nothing when no clip has the id.
    void removeClip(const QString& id);

    // Edit and analysis files.

    /// Stores the record (replacing one of the same id, list kept sorted by id), writes analysis.json,
    /// marks the clip done and asks the server link for its bundle.
    void addAnalysis(const ClipAnalysis& record);
    /// The first record with that id.
    std::optional<ClipAnalysis> clipAnalysis(const QString& id) const;
    /// Writes the object as edit.json: compact, keys sorted at every level, "/" escaped. Records the bytes
    /// with the folder watch first, raises `editRevision` and asks the render queue for a render. Nothing
    /// happens when the value is not an object or cannot be written (a number that is not finite). False
    /// when nothing was saved (then edit.json is as it was, and the reason is on stderr and, when asked
    /// for, in `why`).
    bool writeEdit(const nlohmann::json& object, QString* why = nullptr);
    bool writeEdit(const QJsonObject& object, QString* why = nullptr);
    /// Whether edit.json exists (observers re-read it on `editRevisionChanged`).
    bool hasEdit() const;
    /// The edit document of edit.json; throws when the file cannot be read (std::system_error) or does not
    /// decode (DocumentError).
    EditDocument loadEdit() const;
    /// Decodes an edit document and fills in the analysis' suggested rotations where the edit has none.
    EditDocument decodeEdit(const QByteArray& bytes) const;
    /// Clip id to file path; the first clip wins when two share an id.
    QMap<QString, QString> clipFiles() const;
    /// True for an untouched project: no clips, no import under way, no edit, untitled, default settings
    /// (`style` aside), and no project.json or analysis.json that failed to read.
    bool isPristine() const;

    QString projectFilePath() const;
    QString analysisFilePath() const;
    QString editFilePath() const;

signals:
    void analysisChanged();
    void clipsChanged();
    void importingChanged();
    void editRevisionChanged();
    void titleChanged();
    void createdChanged();
    void updatedChanged();
    void settingsChanged();
    void creditsChanged();
    void saveProblemChanged();
    /// A file could not be added: its name and why, in a person's words (no folders of this computer).
    void importFailed(const QString& fileName, const QString& why);

private:
    void load();
    void setImporting(int value);
    /// The diagnostic line on stderr, and `importFailed` for whoever shows it.
    void failImport(const QString& path, const QString& line, const QString& why);
    void setUpdated(const QDateTime& time);
    void writeAnalysis();
    /// Records the outcome of a write of project.json (`analysis` false) or analysis.json: empty is success.
    void setWriteProblem(bool analysis, const QString& problem);
    /// Makes room for a write over a file that did not read; false when it must not be overwritten.
    bool clearUnreadable(QString& unreadablePath, const char* what);
    QCoro::Task<std::optional<ImportedClip>> importFileImpl(QString path, bool move, bool saveAndAnalyse);

    QString name_;
    QString dir_;
    bool valid_ = false;
    ProjectAnalysis analysis_;
    QList<ImportedClip> clips_;
    int importing_ = 0;
    int editRevision_ = 0;
    QString title_ = untitled;
    QDateTime created_;
    QDateTime updated_;
    VideoSettings settings_;
    Credits credits_;

    // A file that exists but did not read: kept aside before the first write over it.
    QString unreadableProjectFile_;
    QString unreadableAnalysisFile_;
    // Why the last write of project.json / analysis.json failed; empty once one succeeds.
    QString projectWriteProblem_;
    QString analysisWriteProblem_;
    // Media names and clip ids of imports in flight, so that two imports never pick the same one.
    QSet<QString> reservedNames_;
    QSet<QString> reservedIds_;
};

}  // namespace kestrune
