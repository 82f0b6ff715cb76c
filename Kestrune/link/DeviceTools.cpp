/*
 * Describes the device tools as JSON, runs one by name and packs answers as JSON content blocks.
 * `call` awaits runDeviceTool and turns its exceptions into a failed result, so a tool reports
 * trouble by throwing. runDeviceTool serves the My Style tools first, as they need no project,
 * then asks for the open project and hands it to the chosen tool's function with the wrapped
 * arguments. The remaining functions are helpers for the tools: clip lookup, the project check,
 * number texts, and text and image blocks.
 */
#include "Kestrune/link/DeviceTools.h"

#include "Kestrune/mystyle/MyStyleTools.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/ImageFile.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <charconv>

namespace kestrune {

namespace {

QJsonObject property(const char* type, const char* description) {
    return QJsonObject{{"type", type}, {"description", description}};
}

// Builds one table entry. `required` is left out of the schema when empty, so a tool with optional
// arguments alone, such as render_preview, carries no such key.
QJsonObject tool(const char* name, const char* description, QJsonObject properties,
                 QStringList required = {}) {
    QJsonObject schema{{"type", "object"}, {"properties", properties}};
    if (!required.isEmpty()) schema.insert("required", QJsonArray::fromStringList(required));
    return QJsonObject{{"name", name}, {"description", description}, {"inputSchema", schema}};
}

QJsonObject numberArray(const char* description) {
    return QJsonObject{
        {"type", "array"}, {"items", QJsonObject{{"type", "number"}}}, {"description", description}};
}

// Filled during static initialisation, so toolTable() must not be called from another file's
// static initialiser: the table is built once and would keep an empty object here.
const QJsonObject clipProperty = property("string", "the clip id");

}  // namespace

// Keeps a function instead of a project pointer, so each tool call works on whichever project is
// open when it starts.
DeviceTools::DeviceTools(std::function<ProjectStore*()> openProject)
    : openProject_(std::move(openProject)), myStyle_(&runMyStyleTool) {}

// Built on the first call and kept for later ones. A name listed here without a branch in
// runDeviceTool would pass hasTool and then end in "unknown tool", so a new tool needs both. The
// schemas only inform the caller: runDeviceTool checks the arguments against neither `required`
// nor the ranges in the descriptions.
QJsonArray DeviceTools::toolTable() {
    static const QJsonArray table{
        tool("list_my_style_videos", "The ids of the user's finished sample videos in My Style.", {}),
        tool("watch_my_style_video", "Stills and words of one My Style sample video.",
             {{"id", property("string", "the sample's id (list_my_style_videos)")}}, {"id"}),
        tool("get_frames", "Still frames of a clip at the given times (at most 8), as JPEG pictures.",
             {{"clip", clipProperty},
              {"times", numberArray("seconds in the clip")},
              {"size", property("integer", "longest side in pixels, 128 to 1024 (512)")}},
             {"clip"}),
        tool("transcribe_range", "The words heard in a stretch of a clip, recognised on this computer.",
             {{"clip", clipProperty},
              {"a", property("number", "start, seconds in the clip")},
              {"b", property("number", "end, seconds in the clip")}},
             {"clip", "a", "b"}),
        tool("read_text",
             "The on-screen text of one frame of a clip, each word with its corner points, as JSON.",
             {{"clip", clipProperty}, {"t", property("number", "time of the frame, seconds")}}, {"clip"}),
        tool("render_preview",
             "Still frames of the rendered edit (at most 8, half size) over a stretch of its timeline, as "
             "JPEG "
             "pictures.",
             {{"from", property("number", "start, seconds on the edit's timeline (0)")},
              {"to", property("number", "end, seconds on the edit's timeline (its end)")},
              {"frames", property("integer", "how many stills, 1 to 8 (4)")}}),
        tool("export", "Render the whole edit and save the movie to the user's Videos folder.", {}),
        tool("listen",
             "Hear the edit (or the given pieces) as text, with every cut marked and the words on either "
             "side.",
             {{"pieces",
               QJsonObject{{"type", "array"},
                           {"items", QJsonObject{{"type", "object"}}},
                           {"description", "pieces in the edit's format, instead of the project's edit"}}},
              {"from", property("number", "start, seconds on the edit's timeline")},
              {"to", property("number", "end, seconds on the edit's timeline")}}),
        tool("find_beats", "The beat grid of a clip's music, as JSON.",
             {{"clip", clipProperty},
              {"from", property("number", "start, seconds in the clip")},
              {"to", property("number", "end, seconds in the clip")},
              {"beatsPerBar", property("integer", "beats in a bar (4)")}},
             {"clip"}),
        tool("contact_sheet",
             "One picture of up to 30 frames of a stretch of a clip, each stamped with its time.",
             {{"clip", clipProperty},
              {"from", property("number", "start, seconds")},
              {"to", property("number", "end, seconds")},
              {"every", property("number", "seconds between frames")}},
             {"clip"}),
        tool("best_frame",
             "The sharpest frame, the one with the most text or the best face in a stretch of a clip, with "
             "the "
             "boxes of its words.",
             {{"clip", clipProperty},
              {"for", QJsonObject{{"type", "string"}, {"enum", QJsonArray{"sharp", "text", "face"}}}},
              {"a", property("number", "start, seconds")},
              {"b", property("number", "end, seconds")}},
             {"clip"}),
        tool("import_asset",
             "Download a picture, video or audio file (https, under 60 MB) into the open project as a new "
             "clip.",
             {{"project", property("string", "the project's name")},
              {"url", property("string", "https address of the file")},
              {"name", property("string", "a name for the clip")},
              {"credit", property("string", "credit line: author, source")},
              {"license", property("string", "licence, kept with the credit")}},
             {"url"}),
        tool("cut_pieces",
             "Cut named pieces out of a picture clip as new picture clips (the subject cut out, or a plain "
             "crop), and a backdrop with the holes filled.",
             {{"project", property("string", "the project's name")},
              {"clip", clipProperty},
              {"pieces",
               QJsonObject{
                   {"type", "array"},
                   {"items",
                    QJsonObject{{"type", "object"},
                                {"properties",
                                 QJsonObject{{"name", property("string", "the piece's name")},
                                             {"box", numberArray("[x0, y0, x1, y1]")},
                                             {"mode", QJsonObject{{"type", "string"},
                                                                  {"enum", QJsonArray{"crop", "clean"}}}},
                                             {"url", property("string",
                                                              "https address of a clean "
                                                              "cut-out PNG")}}},
                                {"required", QJsonArray{"name", "box"}}}}}},
              {"backdrop", property("boolean", "also make the backdrop without the pieces (true)")}},
             {"clip", "pieces"}),
        tool("crop_picture", "Crops of a picture clip as PNG pictures, at most 1536 px on their longer side.",
             {{"project", property("string", "the project's name")},
              {"clip", clipProperty},
              {"boxes", QJsonObject{{"type", "array"},
                                    {"items", numberArray("[x0, y0, x1, y1] in the picture's pixels")}}}},
             {"clip", "boxes"}),
        tool("request_recording",
             "Show the user lines to read aloud with a record button; the recording becomes a clip.",
             {{"lines", QJsonObject{{"type", "array"}, {"items", QJsonObject{{"type", "string"}}}}},
              {"project", property("string", "the project's name")},
              {"note", property("string", "a note shown with the lines")}},
             {"lines"}),
        tool("render_versions",
             "Render alternative edit documents as labelled versions of the project (answers at once).",
             {{"variants",
               QJsonObject{
                   {"type", "array"},
                   {"items",
                    QJsonObject{{"type", "object"},
                                {"properties",
                                 QJsonObject{{"label", property("string", "the version's label")},
                                             {"document", property("object", "an edit document")}}}}}}}},
             {"variants"}),
    };
    return table;
}

// Searches the same table that is handed out, so there is no second list of names to keep; the
// match is exact, including case.
bool DeviceTools::hasTool(const QString& name) {
    for (const QJsonValue& entry : toolTable())
        if (entry.toObject().value("name").toString() == name) return true;
    return false;
}

// The parameters are taken by value because this is a coroutine: they live in its frame while a
// tool is suspended, where references to a caller's temporaries could dangle.
QCoro::Task<QJsonArray> DeviceTools::runDeviceTool(QString name, QJsonObject arguments, StopFlag stop) {
    // My Style belongs to the user, not to a project.
    if (name == "list_my_style_videos" || name == "watch_my_style_video") {
        if (!myStyle_) throw ToolError(QStringLiteral("My Style isn't available on this computer yet"));
        // A copy in the coroutine's frame, so the runner stays valid until the await ends even if
        // the member changes meanwhile.
        MyStyleRunner runner = myStyle_;
        co_return co_await runner(name, arguments);
    }
    // The project is taken once and held for the whole call, even if another one is opened meanwhile.
    QPointer<ProjectStore> store(openProject_ ? openProject_() : nullptr);
    // An unset openProject_ and one that returns null both end here, so the tools below can take
    // the project by reference.
    if (!store) throw ToolError(QStringLiteral("no project open"));
    const ToolArguments args{arguments};
    // A missing clip id becomes an empty string here, not an error, because several tools take no
    // clip. The tools that do must handle the empty id themselves.
    const QString clip = args.string("clip").value_or(QString());
    if (name == "get_frames") co_return co_await getFrames(*store, clip, args);
    if (name == "transcribe_range") co_return co_await transcribeRange(*store, clip, args);
    if (name == "read_text") co_return co_await readText(*store, clip, args);
    if (name == "render_preview") co_return co_await renderPreview(*store, args);
    // Only the export receives the stop flag; the other tools are started without it and can't be
    // stopped through it.
    if (name == "export") co_return co_await exportMovie(*store, std::move(stop));
    if (name == "listen") co_return co_await listen(*store, args);
    if (name == "find_beats") co_return co_await findBeats(*store, clip, args);
    if (name == "contact_sheet") co_return co_await contactSheet(*store, clip, args);
    if (name == "best_frame") co_return co_await bestFrame(*store, clip, args);
    if (name == "import_asset") co_return co_await importAsset(*store, args);
    if (name == "cut_pieces") co_return co_await cutPieces(*store, clip, args);
    if (name == "crop_picture") co_return co_await cropPicture(*store, clip, args);
    // The one branch without co_await: its content is ready as soon as the function returns.
    if (name == "request_recording") co_return requestRecording(*store, args);
    if (name == "render_versions") co_return co_await renderVersions(*store, args);
    // Reached only with a project open; without one, an unknown name is answered with "no project
    // open" instead.
    throw ToolError(QStringLiteral("unknown tool ") + name);
}

// Keeps exceptions thrown by a tool from reaching the caller. The message of a std::exception is
// read as UTF-8 and becomes the error text; anything else thrown gets a fixed sentence. `content`
// is assigned only once the tool has finished, so a failed result carries no partial answer.
QCoro::Task<DeviceTools::Result> DeviceTools::call(QString name, QJsonObject arguments, StopFlag stop) {
    Result result;
    try {
        result.content = co_await runDeviceTool(name, arguments, std::move(stop));
    } catch (const std::exception& error) {
        result.failed = true;
        result.error = QString::fromUtf8(error.what());
    } catch (...) {
        result.failed = true;
        result.error = QStringLiteral("the tool failed");
    }
    co_return result;
}

QJsonObject DeviceTools::textBlock(const QString& text) {
    return QJsonObject{{"type", "text"}, {"text", text}};
}

QJsonObject DeviceTools::imageBlock(const Bitmap& picture, double quality) {
    // Encoded in memory: no temporary file to leave behind.
    const std::vector<std::uint8_t> jpeg = ImageFile::encodeJPEG(picture, quality);
    // JSON can't hold raw bytes, so the picture travels as base64, four characters for each three
    // bytes: 300,000 bytes become 400,000 characters. That text is plain ASCII, which is why
    // fromLatin1 is enough.
    const QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size()));
    return QJsonObject{
        {"type", "image"}, {"mimeType", "image/jpeg"}, {"data", QString::fromLatin1(bytes.toBase64())}};
}

// Takes bytes that are already encoded, unlike imageBlock, so a PNG made elsewhere passes through
// unchanged with its transparency.
QJsonObject DeviceTools::pngBlock(const std::vector<std::uint8_t>& png) {
    const QByteArray bytes(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
    return QJsonObject{
        {"type", "image"}, {"mimeType", "image/png"}, {"data", QString::fromLatin1(bytes.toBase64())}};
}

bool DeviceTools::ClipRecord::isPhoto() const {
    return kind == MediaKind::photo;
}
bool DeviceTools::ClipRecord::isAudio() const {
    return kind == MediaKind::audio;
}

// Joins two sources: the project's clip list gives the file, the clip's analysis gives kind,
// duration, size and rotation. The values are copied into the record.
DeviceTools::ClipRecord DeviceTools::ClipRecord::find(const ProjectStore& store, const QString& id) {
    for (const ImportedClip& clip : store.clips()) {
        if (clip.id != id) continue;
        const std::optional<ClipAnalysis> analysis = store.clipAnalysis(id);
        // A clip that is listed but has no analysis yet ends in the same error as an unknown id,
        // since its kind and size can't be filled in.
        if (!analysis) break;
        ClipRecord record;
        record.id = id.toStdString();
        record.kind = analysis->kind;
        record.duration = analysis->duration;
        record.width = analysis->media.width;
        record.height = analysis->media.height;
        // Without a known orientation the rotation is 0.
        record.rotation = analysis->orientation ? int(analysis->orientation->suggestedExtraRotation) : 0;
        record.file = std::filesystem::path(clip.file.toStdString());
        return record;
    }
    throw ToolError(QStringLiteral("no clip ") + id + QStringLiteral(" on this computer"));
}

// Guards tools that name a project: the work is done on the open one, so another name is refused
// instead of switching projects. An absent name passes; a given one must match exactly.
void checkProject(const ProjectStore& store, const ToolArguments& args) {
    const std::optional<QString> project = args.string("project");
    if (project && *project != store.name())
        throw DeviceTools::ToolError(QStringLiteral("open the project ") + *project +
                                     QStringLiteral(" in Kestro first"));
}

QString shortDecimal(double value) {
    return QString::fromStdString(decimalText(value));
}

// Gives a set number of decimals, so 2.5 with 2 decimals becomes "2.50". The largest double has
// 309 digits before the point, which leaves room in the 400 characters for about 90 decimals.
QString fixed(double value, int decimals) {
    // std::to_chars ignores the process' locale, which the Qt application sets from the environment.
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A text too long for the buffer falls back to the short form instead of being cut off.
    if (ec != std::errc()) return shortDecimal(value);
    // to_chars writes no closing zero, so the length has to come from `end`.
    return QString::fromLatin1(buffer, end - buffer);
}

}  // namespace kestrune
