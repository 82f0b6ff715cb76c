#pragma once

#include "Kestrune/link/ToolArguments.h"
#include "KestruneCore/document/MediaKind.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QNetworkAccessManager;

namespace kestrune {

class Exporter;
class ProjectStore;
class SubjectMask;
struct Bitmap;
struct ClipAnalysis;
struct Word;

/// The one entry point of every device tool: the server link's "call" messages and the in-app agent both
/// run a tool by name here, against the open project, and get back a list of content blocks
/// ({"type": "text", "text"} or {"type": "image", "mimeType", "data"}) or an error text for the AI.
/// Main thread; heavy work runs on the thread pool and is awaited.
class DeviceTools {
public:
    /// A tool's own failure; its text goes back to the AI as it stands.
    class ToolError : public std::runtime_error {
    public:
        explicit ToolError(const QString& text) : std::runtime_error(text.toStdString()) {}
        QString text() const { return QString::fromStdString(what()); }
    };

    /// What a caller gets from `call`: the blocks, or the error text when `failed`.
    struct Result {
        QJsonArray content;
        QString error;
        bool failed = false;
    };

    /// The clip record the clip tools share: its analysis and its media file.
    struct ClipRecord;

    /// A tool's request that the user records voice lines (shown by the app with a record button).
    struct RecordingRequest {
        QUuid id;
        QString project;
        QStringList lines;
        std::optional<QString> note;
    };
    /// Set by whoever stops the work a call belongs to (the user's stop of a turn); a tool that can take long
    /// (an export) ends soon after and answers that it was stopped. None: the call is never stopped.
    using StopFlag = std::shared_ptr<const std::atomic<bool>>;
    /// The My Style tools: the tool's name and arguments.
    using MyStyleRunner = std::function<QCoro::Task<QJsonArray>(QString name, QJsonObject arguments)>;

    /// `openProject` gives the project open in the app now, or null.
    explicit DeviceTools(std::function<ProjectStore*()> openProject);
    ~DeviceTools();
    DeviceTools(DeviceTools&&) noexcept;
    DeviceTools& operator=(DeviceTools&&) noexcept;

    /// How long the tools that add clips wait for their analysis: at most `checks` looks, `interval`
    /// apart (by default 240 looks 0.5 s apart for an imported file, half as many for cut pieces).
    void setAnalysisWait(int checks, std::chrono::milliseconds interval);
    /// The render queue the preview, export and version tools use (not owned); none: `Exporter::shared()`.
    void setRenderQueue(Exporter* queue) { renderQueue_ = queue; }
    /// Receives the recording requests; without it `request_recording` fails.
    void setRecordingRequestSink(std::function<void(const RecordingRequest&)> sink) {
        recordingRequest_ = std::move(sink);
    }
    /// The engine that finds the subjects cut_pieces cuts out; none: the program's shared one.
    void setSubjectMask(std::shared_ptr<const SubjectMask> engine) { subjects_ = std::move(engine); }
    /// Answers `list_my_style_videos` and `watch_my_style_video`: by default this computer's My Style
    /// samples (`runMyStyleTool`); with none they fail.
    void setMyStyleTools(MyStyleRunner runner) { myStyle_ = std::move(runner); }

    /// Runs the tool; throws ToolError for the tool's own failures and passes other failures (decoding,
    /// recognition, files) on unchanged.
    QCoro::Task<QJsonArray> runDeviceTool(QString name, QJsonObject arguments, StopFlag stop = {});
    /// The same, never throwing: every failure becomes its text.
    QCoro::Task<Result> call(QString name, QJsonObject arguments, StopFlag stop = {});

    /// Every tool this executor answers, as MCP tool definitions (name, description, inputSchema), in the
    /// order their names are tested.
    static QJsonArray toolTable();
    static bool hasTool(const QString& name);

    /// A JPEG image block of the picture, at quality 0.75 unless given.
    static QJsonObject imageBlock(const Bitmap& picture, double quality = 0.75);
    static QJsonObject pngBlock(const std::vector<std::uint8_t>& png);
    static QJsonObject textBlock(const QString& text);

private:
    QCoro::Task<QJsonArray> getFrames(ProjectStore& store, const QString& clip, const ToolArguments& args);
    QCoro::Task<QJsonArray> transcribeRange(ProjectStore& store, const QString& clip,
                                            const ToolArguments& args);
    QCoro::Task<QJsonArray> readText(ProjectStore& store, const QString& clip, const ToolArguments& args);
    QCoro::Task<QJsonArray> listen(ProjectStore& store, const ToolArguments& args);
    QCoro::Task<QJsonArray> findBeats(ProjectStore& store, const QString& clip, const ToolArguments& args);
    QCoro::Task<QJsonArray> contactSheet(ProjectStore& store, const QString& clip, const ToolArguments& args);
    QCoro::Task<QJsonArray> bestFrame(ProjectStore& store, const QString& clip, const ToolArguments& args);
    QCoro::Task<QJsonArray> cropPicture(ProjectStore& store, const QString& clip, const ToolArguments& args);
    QCoro::Task<QJsonArray> importAsset(ProjectStore& store, const ToolArguments& args);
    QCoro::Task<QJsonArray> cutPieces(ProjectStore& store, const QString& clip, const ToolArguments& args);
    QCoro::Task<QJsonArray> renderPreview(ProjectStore& store, const ToolArguments& args);
    QCoro::Task<QJsonArray> exportMovie(ProjectStore& store, StopFlag stop);
    QCoro::Task<QJsonArray> renderVersions(ProjectStore& store, const ToolArguments& args);
    QJsonArray requestRecording(ProjectStore& store, const ToolArguments& args);
    Exporter& renderQueue();
    /// Waits until every clip has an analysis record, or `checks` looks have failed; false when the
    /// project was closed meanwhile.
    QCoro::Task<bool> waitForAnalysis(QPointer<ProjectStore> store, QStringList ids, int checks);
    QNetworkAccessManager& network();

    std::function<ProjectStore*()> openProject_;
    std::unique_ptr<QNetworkAccessManager> network_;
    int analysisChecks_ = 240;
    std::chrono::milliseconds analysisInterval_{500};
    Exporter* renderQueue_ = nullptr;
    std::function<void(const RecordingRequest&)> recordingRequest_;
    MyStyleRunner myStyle_;
    std::shared_ptr<const SubjectMask> subjects_;
};

/// The analysis record and the file of a clip of the open project.
struct DeviceTools::ClipRecord {
    std::string id;
    std::optional<MediaKind> kind;  // absent counts as video
    double duration = 0;
    long long width = 0;
    long long height = 0;
    int rotation = 0;  // the analysis' suggested extra rotation, degrees
    std::filesystem::path file;

    bool isPhoto() const;
    bool isAudio() const;
    /// The clip with that id and an analysis record, or ToolError "no clip <id> on this computer".
    static ClipRecord find(const ProjectStore& store, const QString& id);
};

/// `name` with the open project: "open the project <name> in Kestro first" when a given `project` differs.
void checkProject(const ProjectStore& store, const ToolArguments& args);

/// The answer of `listen`: the words with a mark at every cut, then one line per cut with the words
/// on either side of it and a warning for a word that runs across it.
QString listenText(const std::vector<Word>& words, const std::vector<double>& joins);

/// The shortest decimal text that reads back as the number, with at least one digit after the point.
QString shortDecimal(double value);
/// printf-style "%.Nf" in the C locale, whatever the process' locale.
QString fixed(double value, int decimals);

}  // namespace kestrune
