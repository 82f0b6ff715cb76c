// The tools that work through the render queue: stills of the edit, the export, labelled versions, and the
// voice-recording request.

#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/RunDetached.h"

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/GraphicsCapture.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/render/PieceBounds.h"
#include "KestruneCore/render/Renderer.h"

#include <QJsonDocument>
#include <algorithm>
#include <exception>

namespace kestrune {

namespace {

// Both the graphics sources and Renderer::frame are given this scale, so overlay and picture are
// asked for at the same size.
constexpr double previewScale = 0.5;
constexpr double previewQuality = 0.75;
constexpr int maxPreviewFrames = 8;
/// Each variant is a whole render on this computer, one after the other.
constexpr qsizetype maxVariants = 6;

using SourcePtr = std::shared_ptr<GraphicsFrameSource>;

// Null is accepted, so a SourceGuard may stay empty. The companion goes down before the source
// that holds it.
void tearDown(const SourcePtr& source) {
    if (!source) return;
    if (source->companion) source->companion->tearDown();
    source->tearDown();
}

/// Takes the graphics down however the scope is left.
struct SourceGuard {
    SourcePtr source;
    ~SourceGuard() { tearDown(source); }
};

/// The graphics of a preview: one offscreen view or motion worker at half scale. None when the edit has
/// no graphics, the capture is missing or can't draw them, or the window is off screen.
QCoro::Task<SourcePtr> previewGraphics(Exporter& queue, const EditDocument& doc, Exporter::Media media) {
    GraphicsCapture* capture = queue.graphicsCapture();
    if (!capture || !queue.windowVisible()) co_return SourcePtr();
    const auto core = capture->motionRuntimeCore();
    // A motion worker needs at least one item and a runtime core no lower than the one the edit
    // names: with core 2 here and 3 in the edit this branch is skipped, and the edit's HTML
    // graphics, when it has them, are tried instead.
    if (doc.motion && doc.motion->itemCount >= 1 && core && *core >= doc.motion->core) {
        co_return co_await capture->prepareMotionLayers(doc, media, 1, previewScale, 0);
    }
    if (!doc.graphics) co_return SourcePtr();
    auto [front, behind] = capture->hideLayerStyles(doc.graphics->html);
    SourcePtr source = co_await capture->makeFramePump(front, doc, media, 1, previewScale, 0);
    if (behind) {
        // Until the second pump is ready, the first is owned only by this coroutine. If making the
        // second throws, the guard takes the first down.
        SourceGuard guard{source};
        source->companion = co_await capture->makeFramePump(*behind, doc, media, 1, previewScale, 0);
        // Lets go of the source before the guard ends; otherwise its destructor would tear down
        // the very source that is returned below.
        guard.source.reset();
    }
    co_return source;
}

// Repeats the tests of previewGraphics except the one for a visible window. That difference lets
// renderPreview tell a computer that can't draw the graphics from a window that is off screen.
bool drawable(Exporter& queue, const EditDocument& doc) {
    GraphicsCapture* capture = queue.graphicsCapture();
    if (!capture) return false;
    const auto core = capture->motionRuntimeCore();
    return (doc.motion && doc.motion->itemCount >= 1 && core && *core >= doc.motion->core) ||
           doc.graphics.has_value();
}

}  // namespace

// A queue set on this object wins; the shared one is the fallback.
Exporter& DeviceTools::renderQueue() {
    return renderQueue_ ? *renderQueue_ : Exporter::shared();
}

// Reads the edit from disk, picks the times, prepares the graphics here and renders the stills on
// the thread pool. The answer holds one image block per time, then a text block with the times and
// a word on missing graphics.
QCoro::Task<QJsonArray> DeviceTools::renderPreview(ProjectStore& store, const ToolArguments& args) {
    QPointer<ProjectStore> project(&store);
    // Only a regular file of a bounded size: outside tools write the project's folder, and a pipe would block.
    bool read = false;
    QString readError;
    const QByteArray editBytes = FileOps::readAll(store.editFilePath(), &read, &readError);
    if (!read) throw ToolError(QStringLiteral("couldn't read the edit: ") + readError);
    Renderer::Media media;
    const QMap<QString, QString> files = store.clipFiles();
    for (auto it = files.begin(); it != files.end(); ++it)
        media[it.key().toStdString()] = std::filesystem::path(it.value().toStdString());
    // Everything below, the duration and the clamps included, works on the edit as fitted to its
    // media, not as stored.
    const EditDocument doc = PieceBounds::fittedToMedia(store.decodeEdit(editBytes), media);
    const double duration = std::max(0.0, doc.duration());

    // Both ends stay on the timeline; a start after the end gives falling times, as asked.
    const double to = std::clamp(args.number("to").value_or(duration), 0.0, duration);
    const double from = std::clamp(args.number("from").value_or(0.0), 0.0, duration);
    // A fractional count reads as absent and gives 4; otherwise 0 becomes 1 and 20 becomes 8, so n
    // is at least 1 and the division below is sound.
    const int n = int(std::clamp<long long>(args.wholeNumber("frames").value_or(4), 1, maxPreviewFrames));
    std::vector<double> times;
    // Takes the middle of each of n equal parts, so no still falls on the ends of a range that has
    // length. From 0 to 10 with 4 frames gives 1.25, 3.75, 6.25 and 8.75; from 10 to 0 gives the
    // same times falling. When both ends are equal, every still shows that one time.
    for (int i = 0; i < n; ++i) times.push_back(from + (to - from) * (i + 0.5) / n);

    const std::filesystem::path folder(store.dir().toStdString());

    Exporter& queue = renderQueue();
    const bool hasGraphics = doc.graphics.has_value() || doc.motion.has_value();
    // Declared before the first wait, so the graphics are taken down on every way out, also when
    // rendering throws. It must outlive the wait for `work`, which draws from the same source.
    SourceGuard graphics;
    if (hasGraphics) graphics.source = co_await previewGraphics(queue, doc, media);
    const bool captured = graphics.source != nullptr;
    const bool canDraw = drawable(queue, doc);

    // Captures copies because this runs on a pool thread. `times` is read again after the wait for
    // the stamps, so it must not be moved in. It is a named variable because runDetached takes its
    // work by reference.
    auto work = [doc, media, folder, times, source = graphics.source] {
        Renderer renderer(doc, media, folder);
        if (source) {
            // The renderer calls this for each still's time, and the captured pointer keeps the
            // source alive for as long as the renderer holds the function.
            renderer.overlay = [source](double t) { return source->frame(t); };
            if (SourcePtr behind = source->companion)
                renderer.overlayBehind = [behind](double t) { return behind->frame(t); };
        }
        std::vector<Bitmap> stills;
        for (double t : times) stills.push_back(renderer.frame(t, previewScale));
        return stills;
    };
    const std::vector<Bitmap> stills = co_await runDetached(work);

    QJsonArray blocks;
    for (const Bitmap& still : stills) blocks.append(imageBlock(still, previewQuality));
    QStringList stamps;
    // Same order as the image blocks, so the first stamp belongs to the first picture.
    for (double t : times) stamps << fixed(t, 2);
    QString text = QStringLiteral("timeline ") + stamps.join(QStringLiteral(", ")) +
                   QStringLiteral(" s of ") + fixed(duration, 2) + QStringLiteral(" s");
    // An edit without graphics gets no remark. The test for a computer that can't draw comes
    // before the window's, since bringing the window back would not help there.
    if (captured) {
        text += QStringLiteral(", graphics included");
    } else if (hasGraphics && !canDraw) {
        text += QStringLiteral(
            ". These frames show the video and native layers only: this computer can't draw the edit's "
            "graphics (captions, titles, motion items) right now.");
    } else if (hasGraphics) {
        text += QStringLiteral(
            ". Kestro's window is minimized or on another desktop, so these frames show the video and native "
            "layers only: the graphics (captions, titles, motion items) render only while the window is on "
            "screen (ask the user to bring it back; the export waits for it).");
    }
    blocks.append(textBlock(text));
    co_return blocks;
}

QCoro::Task<QJsonArray> DeviceTools::exportMovie(ProjectStore& store, StopFlag stop) {
    QPointer<ProjectStore> project(&store);
    Exporter& queue = renderQueue();
    // Waits for the whole export, unlike renderVersions, because the answer reports the finished
    // file's length, loudness and render time. What the queue throws passes on to the caller.
    const RenderSummary summary = co_await queue.exportToPhotos(project, std::move(stop));
    co_return QJsonArray{
        textBlock(QStringLiteral("Saved to the Videos folder: ") + fixed(summary.seconds, 1) +
                  QStringLiteral(" s at ") + fixed(summary.lufs, 1) + QStringLiteral(" LUFS, rendered in ") +
                  shortDecimal(summary.renderSeconds) + QStringLiteral(" s on this computer (") +
                  summary.detail + QStringLiteral(")."))};
}

// Checks and decodes every variant before it queues any, so one that is refused stops the whole
// call with nothing rendered.
QCoro::Task<QJsonArray> DeviceTools::renderVersions(ProjectStore& store, const ToolArguments& args) {
    const QJsonValue given = args.object.value(QStringLiteral("variants"));
    // A missing key reads as an undefined value, which is no array either, so it ends here too.
    if (!given.isArray() || given.toArray().isEmpty()) throw ToolError(QStringLiteral("no variants"));
    const QJsonArray variants = given.toArray();
    if (variants.size() > maxVariants)
        throw ToolError(QStringLiteral("at most ") + QString::number(maxVariants) +
                        QStringLiteral(" variants at a time (got ") + QString::number(variants.size()) +
                        QStringLiteral(")"));
    std::vector<Exporter::Option> options;
    QStringList labels;
    for (const QJsonValue& entry : variants) {
        if (!entry.isObject()) throw ToolError(QStringLiteral("no variants"));
        const QJsonObject variant = entry.toObject();
        const QJsonValue label = variant.value(QStringLiteral("label"));
        const QJsonValue document = variant.value(QStringLiteral("document"));
        Exporter::Option option;
        // Variants without a text label all share this name.
        option.label = label.isString() ? label.toString() : QStringLiteral("Option");
        // A missing or null document gets through and becomes the empty object, so its bytes are
        // "{}" and decodeEdit decides what to make of them.
        if (!document.isUndefined() && !document.isNull() && !document.isObject())
            throw ToolError(QStringLiteral("the document of \"") + option.label +
                            QStringLiteral("\" must be an edit document (a JSON object)"));
        // QJsonObject keeps its keys sorted, so the text is the sorted form.
        option.editBytes = QJsonDocument(document.toObject()).toJson(QJsonDocument::Compact);
        // Decoded from the same bytes the option carries, so the two can't differ.
        option.document = store.decodeEdit(option.editBytes);
        // Must come before the move below, which leaves the option's own label unspecified.
        labels << option.label;
        options.push_back(std::move(option));
    }
    // Not awaited: the queue renders them behind whatever it is doing, and keeps their failures.
    renderQueue().renderOption(QPointer<ProjectStore>(&store), std::move(options));
    co_return QJsonArray{textBlock(QStringLiteral("Rendering ") + QString::number(labels.size()) +
                                   QStringLiteral(" versions on this computer (") + labels.join(", ") +
                                   QStringLiteral("). They show up labeled in the app; list_versions lists "
                                                  "them when done."))};
}

// Returns as soon as the request is handed over; the recording itself comes later and is not part
// of this answer.
QJsonArray DeviceTools::requestRecording(ProjectStore& store, const ToolArguments& args) {
    if (!recordingRequest_)
        throw ToolError(QStringLiteral("this computer can't record voice lines right now"));
    // One element that is not text makes the whole list absent, so a mixed list is refused just
    // like a missing or empty one.
    const std::optional<QStringList> lines = args.strings("lines");
    if (!lines || lines->isEmpty()) throw ToolError(QStringLiteral("give the lines to record"));
    RecordingRequest request;
    // A fresh id for each call keeps two requests for the same lines apart.
    request.id = QUuid::createUuid();
    request.project = args.string("project").value_or(store.name());
    request.lines = *lines;
    request.note = args.string("note");
    recordingRequest_(request);
    const qsizetype count = lines->size();
    return QJsonArray{
        textBlock(QStringLiteral("Kestro is showing the ") + QString::number(count) +
                  (count == 1 ? QStringLiteral(" line") : QStringLiteral(" lines")) +
                  QStringLiteral(
                      " with a record button. When the user finishes, the recording appears in list_media as "
                      "voice-N (analyzed, with a transcript)."))};
}

}  // namespace kestrune
