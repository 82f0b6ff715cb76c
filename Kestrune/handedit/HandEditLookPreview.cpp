/*
 * Renders a small movie of the current edit in the background and keeps the embedded page informed
 * about it. A toggle, or a quiet spell after update, leads to start, and renderNext then builds a
 * self-contained job for the worker pool. Progress and result come back through a future watcher
 * to reportProgress and finished, which change the state and send it to the page as a script call.
 * running_ and dirty_ keep each preview to one render at a time. Separately, unkeptLookChanges
 * compares clip layers with the look stored in them.
 */
#include "Kestrune/handedit/HandEditLookPreview.h"

#include "Kestrune/handedit/HandEdit.h"
#include "Kestrune/handedit/HandEditJSON.h"
#include "Kestrune/handedit/HandEditLook.h"
#include "Kestrune/handedit/HandEditMotion.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/render/ChunkedRender.h"
#include "KestruneCore/render/Renderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kestrune {

using json = nlohmann::json;

namespace {

const QString kCouldNotRender = QStringLiteral("The look preview couldn\u2019t render.");
const QString kNothingToPreview = QStringLiteral("There's nothing in the cut to preview.");
constexpr int kProgressSteps = 1000;

// Set when the application quits: a preview rendering stops before its next chunk.
std::atomic<bool> quitting{false};

/// The previews render here, off the main thread, one at a time per preview. The application's quit stops
/// them and waits for them, so that none still runs while the process tears down what it uses.
QThreadPool& previewPool() {
    // The pool is never deleted, so no static destructor can take it away from a worker. The quit
    // handler is connected on the first call, so the application object has to exist by then.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [p] {
                // The flag goes first: without it the wait would last until the running renders
                // are complete.
                quitting = true;
                p->waitForDone();
            });
        return p;
    }();
    return *pool;
}

/// What a render on the worker needs, copied from the main thread.
struct RenderJob {
    EditDocument doc;
    std::map<std::string, std::filesystem::path> media;
    std::filesystem::path projectFolder, output, chunks;
    double scale = 1;
};

/// A failure whose text the page shows as it stands.
struct ShownFailure {
    QString text;
};

std::string base36(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    // Digits come lowest first, hence the insertion at the front: 37 gives 1 and then 1, so "11".
    // The do-while makes 0 come out as "0".
    do {
        out.insert(out.begin(), digits[value % 36]);
        value /= 36;
    } while (value);
    return out;
}

}  // namespace

HandEditLookPreview::HandEditLookPreview(ProjectStore& store, QObject* parent)
    : QObject(parent), store_(store), original_(std::make_shared<json>(json::object())) {
    waiting_.setSingleShot(true);
    // Each update restarts this timer while the preview is on, so a render starts 900 ms after the
    // last change.
    waiting_.setInterval(900);
    connect(&waiting_, &QTimer::timeout, this, &HandEditLookPreview::start);
}

// A render under way goes on without this object: the worker holds its own copy of the job, and
// the watcher, a child, is deleted along with its callbacks.
HandEditLookPreview::~HandEditLookPreview() = default;

QString HandEditLookPreview::stateName() const {
    switch (state_.kind) {
        case State::Kind::rendering: return QStringLiteral("rendering");
        case State::Kind::failed: return QStringLiteral("failed");
        case State::Kind::ready: return QStringLiteral("ready");
        case State::Kind::off: break;
    }
    return QStringLiteral("off");
}

void HandEditLookPreview::setOriginal(const json& edit) {
    original_ = std::make_shared<json>(edit.is_object() ? edit : json::object());
}

void HandEditLookPreview::clearDesign() { design_.reset(); }

void HandEditLookPreview::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

void HandEditLookPreview::toggle() {
    if (state_.kind == State::Kind::off) {
        // The state must leave off before start is called, because start returns at once while it
        // is off.
        setState({State::Kind::rendering, std::nullopt, {}});
        sendState();
        start();
        return;
    }
    switchOff();
}

// A running render is not stopped. Its result still arrives in finished, which notes the key but
// shows nothing while the state is off.
void HandEditLookPreview::switchOff() {
    waiting_.stop();
    if (state_.kind == State::Kind::off) return;
    setState({});
    sendState();
}

void HandEditLookPreview::update(const json& design) {
    // Kept even while the preview is off, so that the next toggle renders the newest design.
    design_ = std::make_shared<json>(design);
    if (state_.kind == State::Kind::off) return;
    waiting_.start();  // restarts the quiet time
}

QString HandEditLookPreview::lookFolder() const { return QDir(store_.dir()).filePath(QStringLiteral("renders/look")); }

QString HandEditLookPreview::mediaFolder() const { return QDir(lookFolder()).filePath(QStringLiteral("media")); }

QString HandEditLookPreview::stateMessage() const {
    json message = {{"type", "lookPreview"}, {"v", 1}, {"aspect", aspect_}, {"state", stateName().toStdString()}};
    if (state_.kind == State::Kind::rendering && state_.progress) message["progress"] = *state_.progress;
    if (state_.kind == State::Kind::failed) message["text"] = state_.text.toStdString();
    if (state_.kind == State::Kind::ready) message["text"] = "Look preview";
    // An earlier movie stays in the message while a new one renders and after a failure, so the
    // page can go on showing it.
    if (state_.kind != State::Kind::off && rendered_) {
        const std::string address = HandEdit::mediaURL(store_.name().toStdString(), rendered_->toStdString());
        message["media"] = "kestrune-look" + address.substr(address.find("://"));
    }
    return QString::fromStdString(message.dump());
}

void HandEditLookPreview::sendState() {
    QString text;
    try {
        text = stateMessage();
    } catch (const std::exception&) {
        return;  // not writable (a number that is not finite): nothing is sent
    }
    // The JSON text stands in the script as an object literal. The test before && makes the call
    // do nothing on a page that has not defined the receiver.
    emit script(QStringLiteral("window.quirionVideoEmbed && window.quirionVideoEmbed.receive(") + text +
                QStringLiteral(")"));
}

void HandEditLookPreview::start() {
    if (state_.kind == State::Kind::off) return;
    // Requests made during a render collapse into one flag, and the run that ends then starts a
    // single new one with the design as it is at that time.
    if (running_) {
        dirty_ = true;
        return;
    }
    running_ = true;
    dirty_ = false;
    renderNext();
}

void HandEditLookPreview::renderNext() {
    // The edit the page shows now, as the renderer reads it.
    std::optional<RenderJob> job;
    std::string key;
    QString file;
    try {
        const HandEditProject project = HandEditProject::of(store_);
        const json edit = design_ ? HandEdit::mergeEditorDocument(*design_, *original_, project).edit : *original_;
        JSONWriter w;
        w.value(edit);
        const std::string text = w.take();
        EditDocument doc = store_.decodeEdit(QByteArray::fromStdString(text));
        // ShownFailure is no std::exception, so its own text reaches the page, while other errors
        // give the general message and print their detail.
        if (!(doc.duration() > 0)) throw ShownFailure{kNothingToPreview};
        const double width = static_cast<double>(doc.format.width), height = static_cast<double>(doc.format.height);
        aspect_ = width / std::max(height, 1.0);
        key = previewKey(doc);
        file = QStringLiteral("look-") + QString::fromStdString(key) + QStringLiteral(".mp4");
        const QString media = mediaFolder();
        // The key stands for the edit's content, so an unchanged edit whose movie is still on disk
        // needs no new render. running_ is cleared before start is called, since start would
        // otherwise just set dirty_ again.
        if (renderedKey_ == key && QFileInfo::exists(QDir(media).filePath(file))) {
            running_ = false;
            if (state_.kind != State::Kind::off) finished(file, key, {});
            if (dirty_ && state_.kind != State::Kind::off) start();
            return;
        }
        setState({State::Kind::rendering, rendered_ ? std::nullopt : std::optional<double>(0), {}});
        sendState();
        if (!QDir().mkpath(media)) throw std::runtime_error("can't make " + media.toStdString());
        RenderJob made;
        // Brings the shorter side to 360 pixels and never enlarges: 1080 x 1920 gives 1/3, so 360
        // x 640, while 300 x 300 stays at 1.
        made.scale = std::min(360 / std::max(std::min(width, height), 1.0), 1.0);
        made.doc = std::move(doc);
        for (const ImportedClip& clip : store_.clips())
            made.media.emplace(clip.id.toStdString(), std::filesystem::path(clip.file.toStdString()));
        made.projectFolder = store_.dir().toStdString();
        made.output = QDir(media).filePath(file).toStdString();
        made.chunks = QDir(lookFolder()).filePath(QStringLiteral("chunks")).toStdString();
        // Set last, so job holds a value whenever control gets past the catch blocks, both of
        // which return.
        job = std::move(made);
    } catch (const ShownFailure& failure) {
        running_ = false;
        finished({}, {}, failure.text);
        return;
    } catch (const std::exception& error) {
        running_ = false;
        std::fprintf(stderr, "[look preview] %s\n", error.what());
        finished({}, {}, kCouldNotRender);
        return;
    }

    // The callbacks run on this object's thread, and they are connected before setFuture so that
    // no signal of a quick render is lost.
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::progressValueChanged, this,
            [this](int value) { reportProgress(static_cast<double>(value) / kProgressSteps); });
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, file, key] {
        const QString error = watcher->result();
        // Deleted later, because the watcher is still sending this very signal.
        watcher->deleteLater();
        running_ = false;
        if (!error.isEmpty()) std::fprintf(stderr, "[look preview] %s\n", qPrintable(error));
        finished(file, key, error.isEmpty() ? QString() : kCouldNotRender);
        if (dirty_ && state_.kind != State::Kind::off) start();
    });
    // The worker uses its own job, the promise and the quit flag but not this object, which may be
    // gone before the render ends.
    watcher->setFuture(QtConcurrent::run(&previewPool(), [job = std::move(*job)](QPromise<QString>& promise) {
        promise.setProgressRange(0, kProgressSteps);
        try {
            const ChunkedRender::Engines engines{.renderer = Renderer::factory(job.projectFolder),
                                                 .stopped = [] { return quitting.load(); },
                                                 .abandoned = [] { return quitting.load(); }};
            ChunkedRender::render(engines, job.doc, job.media, job.output, job.chunks, job.scale, 1'200'000, 2, {}, {},
                                  {}, [&promise](double fraction) {
                                      promise.setProgressValue(static_cast<int>(std::lround(fraction * kProgressSteps)));
                                  });
            promise.addResult(QString());
        } catch (const std::exception& error) {
            // An empty text means success to the finished callback, so a failure without a message
            // gets a text of its own.
            promise.addResult(QString::fromUtf8(error.what()).isEmpty() ? QStringLiteral("render failed")
                                                                       : QString::fromUtf8(error.what()));
        }
    }));
}

void HandEditLookPreview::finished(const QString& file, const std::string& key, const QString& error) {
    if (error.isEmpty()) {
        // Noted even while off: when the preview comes back with the same edit, renderNext finds
        // the movie and shows it without rendering.
        renderedKey_ = key;
        if (state_.kind == State::Kind::off) return;
        // Only the newest movie stays.
        QDir media(mediaFolder());
        for (const QString& name : media.entryList(QDir::Files))
            if (name.startsWith(QStringLiteral("look-")) && name != file) media.remove(name);
        // Set before sendState, whose message names this file.
        rendered_ = file;
        setState({State::Kind::ready, std::nullopt, {}});
        sendState();
        return;
    }
    if (state_.kind == State::Kind::off) return;
    if (error == kNothingToPreview) std::fprintf(stderr, "[look preview] %s\n", qPrintable(error));
    setState({State::Kind::failed, std::nullopt, error});
    sendState();
}

void HandEditLookPreview::reportProgress(double value) {
    // A report can arrive after the preview was switched off, and must not turn it on again.
    if (state_.kind != State::Kind::rendering) return;
    setState({State::Kind::rendering, value, {}});
    // The state follows each report, but the page hears of it at most about four times a second.
    // The first report goes out at once, as the timer is not yet valid.
    if (!lastProgressSent_.isValid() || lastProgressSent_.elapsed() > 250) {
        lastProgressSent_.start();
        sendState();
    }
}

std::string HandEditLookPreview::previewKey(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        // This is the 64-bit FNV-1a hash, whose multiplication is meant to wrap. The cast keeps
        // bytes from 0x80 up from being sign-extended over the upper bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return base36(hash);
}

std::string HandEditLookPreview::previewKey(const EditDocument& doc) {
    std::string text;
    try {
        text = doc.text();
    } catch (const std::exception&) {
        text.clear();
    }
    return previewKey(text);
}

// Returns one message at the first layer that differs from its stored look, or an empty list.
// Layers without a stored look are passed over.
std::vector<std::string> HandEditLookPreview::unkeptLookChanges(const json& document) {
    using namespace handeditjson;
    static const char* const numbers[] = {"brightness", "contrast", "saturation", "warmth", "tint",
                                          "fade",       "vignette", "sharpness",  "imageBlur", "blacks",
                                          "whites",     "highlights", "shadows",  "clarity", "vibrance"};
    static const char* const others[] = {"filterId",   "filterIntensity", "duotoneShadow", "duotoneHighlight",
                                         "invertColors", "colorEdits",    "autoAdjustIntensity", "sourceTransform",
                                         "sourceRotation", "flipX",       "flipY"};
    const auto close = [](const json* a, const json* b) {
        return a && b && a->is_number() && b->is_number() && std::fabs(a->get<double>() - b->get<double>()) <= 0.5;
    };
    const auto looseEqual = [&](const json* a, const json* b, std::string_view key) {
        // Lets a missing key match an explicit neutral value, such as no filterIntensity against
        // 100 or no flipX against false.
        if (HandEditLook::isNeutral(a, key) && HandEditLook::isNeutral(b, key)) return true;
        if (a && b && a->is_object() && b->is_object()) {
            // With equal sizes, finding each key of a in b proves that the key sets match.
            if (a->size() != b->size()) return false;
            for (auto it = a->begin(); it != a->end(); ++it) {
                const json* other = member(*b, it.key());
                if (!other) return false;
                const bool numbersBoth = it.value().is_number() && other->is_number();
                if (numbersBoth ? !close(&it.value(), other) : !HandEditMotion::jsonEqual(&it.value(), other))
                    return false;
            }
            return true;
        }
        if (a && b && a->is_number() && b->is_number()) return close(a, b);
        return HandEditMotion::jsonEqual(a, b);
    };
    for (const json& slide : listAt(document.is_object() ? document : emptyObject(), "slides")) {
        for (const json& layer : listAt(slide, "layers")) {
            const json* look = member(layer, "kestruneLook");
            if (!look || !look->is_object()) continue;
            bool differs = false;
            for (const char* key : numbers) {
                const auto side = [&](const json& object) {
                    // A missing number counts as neutral: no brightness against 100.4 differs by
                    // 0.4 and passes, while against 137 it is a change.
                    if (std::optional<double> v = numberAt(object, key)) return *v;
                    auto neutral = HandEditLook::neutralValues().find(key);
                    return neutral == HandEditLook::neutralValues().end() ? 0.0 : neutral->second;
                };
                if (std::fabs(side(layer) - side(*look)) > 0.5) differs = true;
            }
            for (const char* key : others)
                if (!looseEqual(member(layer, key), member(*look, key), key)) differs = true;
            if (differs) return {"colour, crop or zoom changes to the footage (the video style sets those)"};
        }
    }
    return {};
}

}  // namespace kestrune
