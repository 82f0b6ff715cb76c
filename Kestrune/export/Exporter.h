#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrune/export/RenderLock.h"
#include "Kestrune/export/RenderSummary.h"
#include "Kestrune/export/RenderVersion.h"
#include "Kestrune/storage/AppServices.h"
#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/render/ChunkedRender.h"

namespace kestrune {

class GraphicsCapture;
class ProjectStore;
class VersionLink;

/// The app's single render queue. Whenever a project's edit changes it renders that project's latest edit
/// (`renderLatest`), one render at a time behind a first-come-first-served asynchronous lock that option
/// renders and saves to the Videos folder share; it holds new work back while an AI is still editing,
/// collapses repeated requests, skips an edit that is rendered already, adopts the movie of an unchanged edit
/// after a restart, numbers every movie as a version of its project (at most ten kept, with their edits),
/// and publishes what the screens show: `progress`, `last`, `latest`, `versions`, `latestIncludesGraphics`
/// and `error`.
///
/// Threads: every member is used on the main thread only. The chunked render itself runs on a thread of its
/// own; its progress reaches `progress` through queued calls, which may arrive after the render returned.
/// A render ends early only when a newer edit of its project supersedes it, its export is stopped, or the
/// queue goes (destroyed, or the application quits): then every running render is stopped, its graphics
/// sources torn down, its thread waited for and its unfinished movie removed before the queue returns. A
/// request keeps its project's folder and settings as they were when it began, so a project closed meanwhile
/// still gets its version recorded.
///
/// Files of a project's `renders` folder: see VersionFiles. Movies are written under a temporary name and
/// moved into place complete ("edit-<seconds>.mp4", "option-<milliseconds>.mp4"; a name already taken moves
/// on to the next second or millisecond), so a render killed at any moment leaves every earlier movie, the
/// version list and the edit as they were.
///
/// Diagnostics: "[latest] " lines on stderr (requested, waiting for the AI, rendering, done in, failed).
class Exporter : public QObject, public RenderQueueService {
    Q_OBJECT
    Q_PROPERTY(double progress READ progressValue NOTIFY progressChanged)
    Q_PROPERTY(bool rendering READ rendering NOTIFY progressChanged)
    Q_PROPERTY(QString latest READ latestFile NOTIFY latestChanged)
    Q_PROPERTY(bool latestIncludesGraphics READ latestIncludesGraphics NOTIFY latestIncludesGraphicsChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    using Media = std::map<std::string, std::filesystem::path>;

    /// The result of a project render: its figures, whether the movie got its graphics, and whether graphics
    /// it left out could be drawn at all by this build (false: no capture, or a motion document the runtime
    /// can't draw; rendering again would not add them).
    struct RenderOutcome {
        RenderSummary summary;
        bool withGraphics = true;
        bool graphicsDrawable = true;
    };

    /// One variant of an option render: its label, document and the document's JSON bytes.
    struct Option {
        QString label;
        EditDocument document;
        QByteArray editBytes;
    };

    /// What the chunked render is given; `run` below turns it into a movie.
    struct ChunkedJob {
        EditDocument doc;
        Media media;
        std::filesystem::path output;
        std::filesystem::path chunkFolder;
        std::filesystem::path projectFolder;
        double scale = 1;
        std::int64_t bitrate = 16000000;
        std::int64_t workers = 2;
        ChunkedRender::GraphicsKey graphicsKey;  // may wait for the graphics plan: asked on the render thread
        ChunkedRender::GraphicsKnown graphicsKnown;
        ChunkedRender::OverlayFor overlayFor;
        ChunkedRender::OverlayFor overlayBehindFor;
        ChunkedRender::Progress progress;
        /// Asked before each chunk (on the render's threads): true stops the render (see Engines::stopped).
        std::function<bool()> stopped;
        /// Asked before each frame: true ends the chunks being rendered at once (see Engines::abandoned).
        std::function<bool()> abandoned;
    };
    /// Runs a chunked render on the render thread; by default ChunkedRender::render with the renderer of the
    /// project folder. Throws the render's error.
    using ChunkedRun = std::function<ChunkedReport(const ChunkedJob&)>;
    /// The default of `ChunkedRun`: ChunkedRender::render with the renderer of the job's project folder.
    static ChunkedReport renderChunks(const ChunkedJob& job);

    /// Waits of the queue (the AI wait's poll and the window wait's step).
    struct Timing {
        std::chrono::milliseconds aiPoll{1000};
        std::chrono::milliseconds windowStep{250};
        int windowPasses = 20;
        /// A chat that never stops working must not hold every render back for good: past this the request
        /// renders anyway.
        std::chrono::milliseconds aiWaitLimit{std::chrono::minutes(30)};
    };

    explicit Exporter(QObject* parent = nullptr);
    ~Exporter() override;

    /// The program's queue, made on first use and kept for the life of the process. Every call registers it
    /// as the render queue of `AppServices`.
    static Exporter& shared();

    // What the screens show.
    const std::optional<double>& progress() const { return progress_; }
    double progressValue() const { return progress_.value_or(0); }
    bool rendering() const { return progress_.has_value(); }
    const std::optional<RenderSummary>& last() const { return last_; }
    const std::optional<QString>& latest() const { return latest_; }
    QString latestFile() const { return latest_.value_or(QString()); }
    const std::vector<RenderVersion>& versions() const { return versions_; }
    const std::optional<QString>& versionsDir() const { return versionsDir_; }
    bool latestIncludesGraphics() const { return latestIncludesGraphics_; }
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    const std::optional<QByteArray>& latestEdit() const { return latestEdit_; }
    /// Forgets the render key of `latest`, so that the next request renders even an unchanged edit.
    void forgetLatestEdit() { latestEdit_.reset(); }

    // Wiring.
    /// The test whether an AI is still editing; `renderLatest` waits while it answers true.
    void setAiBusy(std::function<bool()> test) { aiBusy_ = std::move(test); }
    /// The graphics capture that draws the edits' graphics (not owned; none: renders without graphics).
    void setGraphicsCapture(GraphicsCapture* capture) { capture_ = capture; }
    GraphicsCapture* graphicsCapture() const { return capture_; }
    /// Replaces the window test (default: the capture's, or true without a capture).
    void setWindowVisible(std::function<bool()> test) { windowVisible_ = std::move(test); }
    void setChunkedRun(ChunkedRun run) { chunkedRun_ = std::move(run); }
    void setTiming(Timing timing) { timing_ = timing; }
    /// Where recorded versions are announced (not owned; none: nowhere): each new version, then the
    /// project's whole list once it is pruned.
    void setVersionLink(VersionLink* link) { versionLink_ = link; }
    VersionLink* versionLink() const { return versionLink_; }
    /// Each time the application becomes active again, `refreshLatestGraphics` for the project that
    /// `openProject` names (none: nothing), so that a latest movie made without its graphics while the window
    /// was away gets them. An empty function stops this.
    void refreshGraphicsWhenActive(std::function<ProjectStore*()> openProject);
    /// Receives every diagnostic line (without its line feed) besides stderr.
    void setLogSink(std::function<void(const QString&)> sink) { logSink_ = std::move(sink); }

    /// Whether graphics capture can run now.
    bool windowVisible() const;

    // RenderQueueService.
    /// Starts `renderLatestTask` and returns at once.
    void renderLatest(ProjectStore& store) override;
    /// Forgets the latest movie of the previous project: `latest`, `latestEdit`, `last`, `error`, `versions`
    /// and `versionsDir`; `latestIncludesGraphics` true. A running render goes on.
    void reset() override;
    /// Loads the project's versions (dropping entries whose movie is gone), numbers entries of older builds,
    /// and gives the newest latest-edit version its edit file back when the folder has none.
    void loadVersions(ProjectStore& store) override;

    /// Renders the store's current edit unless it is rendered already. Never throws; failures end in `error`.
    QCoro::Task<> renderLatestTask(QPointer<ProjectStore> store);
    /// Renders the current edit again when `latest` lacks graphics that could now be drawn.
    QCoro::Task<> refreshLatestGraphics(QPointer<ProjectStore> store);

    /// The render lock shared by latest-edit renders, option renders and saves.
    QCoro::Task<> acquire();
    void release();
    bool lockHeld() const { return lock_.held(); }

    /// Renders one project's edit (`edit`, or its edit.json when none) into the movie `to`.
    /// `requireGraphics`: fail when the edit's graphics can't be drawn because the window is off screen (else
    /// render without). `pause`: seconds a capture waits for the window. Throws the read, decode, graphics or
    /// render error.
    QCoro::Task<RenderOutcome> render(QPointer<ProjectStore> store, QString to, bool requireGraphics,
                                      std::optional<EditDocument> edit, double pause);

    /// Adds a finished render as the project's newest version (number and summary recomputed; see the
    /// versions' rules). `edit`: the bytes of the document the render used (written as its edit file and sent
    /// to the server). Never fails.
    void recordVersion(RenderVersion version, ProjectStore& store, const std::optional<QByteArray>& edit);
    /// Stores a summary the server sent for a version of a project (by the project's folder name; a name
    /// that is not a plain project folder name is ignored).
    void applyVersionSummary(const QString& summary, std::int64_t number, const QString& project);

    /// Renders the options one after the other, each under the lock, as labelled versions; a failing option
    /// sets `error` to its label, ": " and the error, and the others still render.
    QCoro::Task<> renderOption(QPointer<ProjectStore> store, std::vector<Option> options);
    /// Makes sure a movie of the current edit with its graphics exists (the latest movie, or a fresh render
    /// into the project's `exports` folder), copies it into the Videos folder and returns its figures.
    /// Throws the render's or the copy's error. Once `stop` is set (before the lock is had, or while the
    /// render runs) the render ends after the chunks it is drawing, its unfinished movie is removed, nothing
    /// reaches the Videos folder and the call throws RenderError `exportStoppedText`.
    QCoro::Task<RenderSummary> exportToPhotos(QPointer<ProjectStore> store,
                                              std::shared_ptr<const std::atomic<bool>> stop = {});
    static constexpr const char* exportStoppedText =
        "The export was stopped before it finished; nothing was saved to the Videos folder.";

    /// Developer benchmark: on a copy of the project (its edit and settings; the media read in place), clears
    /// the graphics frame cache and the copy's chunks, then renders three times (cold, unchanged, one title
    /// of the graphics page changed) and logs "[gbench] " lines. Takes no lock; the project is never changed.
    QCoro::Task<> runGraphicsBench(QPointer<ProjectStore> store);
    /// Developer benchmark: once the clips are analysed, renders the edit with the bare renderer at full and
    /// at half size into the private temporary folder, logs "[bench] " lines and writes "render-report.json"
    /// (sorted, pretty) into `documents`. `arguments`: the launch arguments ("-renderTo" seconds limits both
    /// renders).
    QCoro::Task<> runRenderTest(QPointer<ProjectStore> store, QStringList arguments, QString documents);

    /// The detail text of a chunked report and the graphics sources' figures.
    static QString detailText(const ChunkedReport& report, const std::vector<std::string>& graphicsStats);

signals:
    void progressChanged();
    void lastChanged();
    void latestChanged();
    void versionsChanged();
    void latestIncludesGraphicsChanged();
    void errorChanged();

private:
    struct Project;  // name, folder and quality of a request, kept while it runs
    struct Running;  // a render on the render thread: its stop flag, graphics sources, movie and end

    /// Stops every running render, tears its sources down and waits for its thread (see the class).
    void stopRenders();

    void log(const QString& message) const;
    void setProgress(std::optional<double> value);
    void setLast(std::optional<RenderSummary> value);
    void setLatest(std::optional<QString> value);
    void setVersions(std::vector<RenderVersion> value);
    void setLatestIncludesGraphics(bool value);
    void setError(std::optional<QString> value);
    bool isCurrent(const QString& name) const;
    void recordVersionFor(const Project& project, RenderVersion version,
                          const std::optional<QByteArray>& edit);
    QCoro::Task<> waitForWindow();
    QCoro::Task<RenderOutcome> renderProject(Project project, EditDocument doc, QString to,
                                             bool requireGraphics, double pause);
    bool graphicsDrawable(const EditDocument& doc) const;

    std::optional<double> progress_;
    std::optional<RenderSummary> last_;
    std::optional<QString> latest_;
    std::vector<RenderVersion> versions_;
    std::optional<QString> versionsDir_;
    QPointer<ProjectStore> versionsStore_;
    QString versionsStoreName_;
    bool latestIncludesGraphics_ = true;
    std::optional<QString> error_;
    std::optional<QByteArray> latestEdit_;
    RenderLock lock_;
    QSet<QString> latestQueued_;
    /// The project whose latest edit is rendering now, and the flag that stops that render when a newer
    /// edit of the project asks for its render.
    QString latestRendering_;
    std::shared_ptr<std::atomic<bool>> latestStop_;
    /// The export's movie being rendered now and the flag that stops it.
    QString exportRendering_;
    std::shared_ptr<const std::atomic<bool>> exportStop_;
    std::vector<std::shared_ptr<Running>> running_;
    std::function<bool()> aiBusy_ = [] { return false; };

    GraphicsCapture* capture_ = nullptr;
    VersionLink* versionLink_ = nullptr;
    std::function<ProjectStore*()> openProject_;
    QMetaObject::Connection activation_;
    std::function<bool()> windowVisible_;
    ChunkedRun chunkedRun_;
    Timing timing_;
    std::function<void(const QString&)> logSink_;
};

}  // namespace kestrune
