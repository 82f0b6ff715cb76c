/*
 * Renders the frames of a graphic into a GIF or movie file, on a thread of its own when called
 * through writeFileAsync. exportPage derives the geometry, sets up the frame source and awaits
 * writeFileAsync, whose thread runs writeFile: each frame is captured, scaled by fitFrame and
 * handed to FrameSink. Output goes to a partial file that is renamed at the end or removed on
 * failure. The two threads share a WriteJob under its lock, and WriteJobGuard ties the thread's
 * life to the owner, so the thread is joined before the guard is gone.
 */
#include "Kestrune/export/GraphicFileWriter.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <mutex>
#include <thread>

#include "Kestrune/export/GraphicsCapture.h"
#include "Kestrune/storage/FileOps.h"
#include "KestruneCore/media/AlphaMovieWriter.h"
#include "KestruneCore/media/GifWriter.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MovieWriter.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune::GraphicExport {

namespace {

// Premultiplied colour of a picture, 0 to 255 floats, four per pixel.
std::vector<float> premultiplied(const Bitmap& b) {
    // Colours are weighted by alpha before they are averaged, so the hidden colour of clear pixels
    // doesn't bleed in. Opaque red beside clear green averages to red 127.5 at alpha 127.5, which
    // fitFrame turns back into full red at half alpha.
    std::vector<float> out(b.rgba.size());
    for (std::size_t i = 0; i + 3 < b.rgba.size(); i += 4) {
        const float a = b.rgba[i + 3] / 255.0f;
        out[i] = b.rgba[i] * a;
        out[i + 1] = b.rgba[i + 1] * a;
        out[i + 2] = b.rgba[i + 2] * a;
        out[i + 3] = b.rgba[i + 3];
    }
    return out;
}

std::uint8_t byte(float v) {
    // Clamped because dividing by a small alpha can end slightly above 255.
    return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// The file writer of the format: a picture file (GIF, ProRes with alpha) or an H.264/HEVC movie.
class FrameSink {
public:
    // Exactly one of `pictures` and `movie` gets set, by format first and codec second. append and
    // finish use `movie` unchecked when `pictures` is null, so a new kind of file has to fill one
    // of them.
    FrameSink(const std::filesystem::path& file, const Geometry& g, const Options& o) {
        const int w = int(g.width), h = int(g.height);
        if (o.format == Format::gif) {
            pictures = std::make_unique<GifWriter>(file, w, h, g.fps);
        } else if (g.codec == Codec::prores4444) {
            pictures = std::make_unique<AlphaMovieWriter>(file, w, h, g.fps);
        } else {
            MovieWriter::Settings s;
            s.preset = "medium";
            s.width = w;
            s.height = h;
            s.fps = g.fps;
            s.videoBitRate = g.bitRate;
            s.audio = false;
            try {
                // Passed explicitly, since the partial file's name doesn't end in the format's
                // extension.
                s.container =
                    o.format == Format::mov ? MovieWriter::Container::mov : MovieWriter::Container::mp4;
                movie = std::make_unique<MovieWriter>(file, s);
            } catch (const MediaError& e) {
                throw RenderError("Couldn't start the video. (" + e.description() + ")");
            }
        }
    }
    // Picture writers get no index, so frames have to come in order and without gaps, as the loop
    // in writeFile delivers them.
    void append(Bitmap&& picture, std::int64_t index) {
        if (pictures)
            pictures->appendFrame(picture);
        else
            movie->appendFrame(std::move(picture.rgba), MovieWriter::PixelOrder::rgba, index);
    }
    void finish() {
        if (pictures)
            pictures->finish();
        else
            movie->finish();
    }

private:
    std::unique_ptr<PictureFileWriter> pictures;
    std::unique_ptr<MovieWriter> movie;
};

// A new empty file beside `file`, made by this export alone; the output is written there and renamed.
std::filesystem::path newPartialFile(const std::filesystem::path& file, bool gif) {
    // Staying in the target's folder keeps the final rename within one file system. The file is
    // created here only to claim the name; the writer then opens it by path.
    std::random_device random;
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path partial = file;
        partial += ".part-" + std::to_string(random() & 0xffffffu);
        // O_EXCL makes the call fail on an existing name, so two exports of the same graphic can't
        // share a partial file.
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return partial;
        }
        // Only a taken name is worth another try; a missing folder or a refused permission would
        // fail again. After 16 taken names the last error is reported.
        error = errno;
        if (error != EEXIST) break;
    }
    throw RenderError(std::string(gif ? "Couldn't write the GIF." : "Couldn't start the video.") + " (" +
                      std::strerror(error) + ": " + file.parent_path().string() + ")");
}

}  // namespace

// Scales the capture to the output width and samples it from the top left. The height follows the
// same scale: extra rows of the capture are cut off, and missing ones stay clear, or black without
// alpha. An empty capture or a size that isn't positive returns the new bitmap as it is.
Bitmap fitFrame(const Bitmap& captured, int width, int height, bool keepAlpha) {
    Bitmap out(width, height);
    if (captured.empty() || width <= 0 || height <= 0) return out;
    const std::vector<float> src = premultiplied(captured);
    const double s = double(width) / captured.width;
    // Shrinking averages the pixels each output pixel covers (bilinear taps spread over the footprint);
    // enlarging interpolates between the nearest four.
    const int taps = s < 1 ? std::max(1, int(std::ceil(1 / s))) : 1;
    // Samples at the border reach one pixel outside, so coordinates are clamped and the edge pixel
    // repeats.
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, captured.width - 1);
        y = std::clamp(y, 0, captured.height - 1);
        return &src[(std::size_t(y) * captured.width + x) * 4];
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int ty = 0; ty < taps; ++ty) {
                for (int tx = 0; tx < taps; ++tx) {
                    // Maps a sample's centre back to the capture; the last 0.5 is there because
                    // pixel centres lie at half positions. Shrinking 200 to 100 gives s = 0.5 and
                    // 2 taps, so output pixel 0 samples at 0 and 1, the two pixels it covers.
                    const double sx = (x + (tx + 0.5) / taps) / s - 0.5;
                    const double sy = (y + (ty + 0.5) / taps) / s - 0.5;
                    if (sy > captured.height - 0.5) continue;  // below the picture: transparent
                    const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                    const float fx = float(sx - x0), fy = float(sy - y0);
                    const float* p00 = at(x0, y0);
                    const float* p10 = at(x0 + 1, y0);
                    const float* p01 = at(x0, y0 + 1);
                    const float* p11 = at(x0 + 1, y0 + 1);
                    for (int c = 0; c < 4; ++c)
                        acc[c] += (p00[c] * (1 - fx) + p10[c] * fx) * (1 - fy) +
                                  (p01[c] * (1 - fx) + p11[c] * fx) * fy;
                }
            }
            // Skipped samples still count here, so a row only half covered by the picture comes
            // out at half strength instead of with a hard edge.
            const float n = float(taps * taps);
            std::uint8_t* d = out.pixel(x, y);
            const float a = acc[3] / n;
            if (!keepAlpha) {  // premultiplied colour is the colour over black
                d[0] = byte(acc[0] / n);
                d[1] = byte(acc[1] / n);
                d[2] = byte(acc[2] / n);
                d[3] = 255;
            } else if (a > 0) {
                // Divides the alpha out again, as the output holds straight colour. A pixel with
                // alpha 0 is skipped, which also avoids a division by zero.
                d[0] = byte(acc[0] / n * 255 / a);
                d[1] = byte(acc[1] / n * 255 / a);
                d[2] = byte(acc[2] / n * 255 / a);
                d[3] = byte(a);
            }
        }
    }
    return out;
}

// Runs on the calling thread and blocks until the file is complete. An exception from the source,
// the writer or `progress` ends it, and writeFileAsync relies on that to stop a write.
void writeFile(GraphicsFrameSource& source, const Geometry& g, const Options& o,
               const std::filesystem::path& file, const std::function<void(double)>& progress) {
    // Checked before the partial file is created, so there is nothing to clean up.
    if (g.frames < 1 || g.width < 1 || g.height < 1 || g.fps < 1)
        throw RenderError("The graphic has no frames to export.");
    const bool keepAlpha = o.transparent && o.format != Format::mp4;
    const std::filesystem::path partial = newPartialFile(file, o.format == Format::gif);
    try {
        // Declared inside the try, so the sink is destroyed before the handler removes its file.
        FrameSink sink(partial, g, o);
        for (std::int64_t i = 0; i < g.frames; ++i) {
            std::optional<Bitmap> captured = source.frame(g.frameTime(i));
            if (!captured || captured->empty())
                throw RenderError("Couldn't capture frame " + std::to_string(i) + " of the graphic.");
            sink.append(fitFrame(*captured, int(g.width), int(g.height), keepAlpha), i);
            // Counts finished frames: with 90 frames the first report is 1/90 and the last exactly
            // 1.
            if (progress) progress(double(i + 1) / double(g.frames));
        }
        sink.finish();
        // The rename replaces an earlier export of the same name in one step, and only after
        // finish has succeeded.
        std::filesystem::rename(partial, file);
    } catch (...) {
        // A failed removal is ignored, so it can't take the place of the error that ended the
        // export.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

namespace {

class WriteJobGuard;

// What one write on its own thread shares with the main thread.
struct WriteJob {
    // Guards receiver, stopped, ended and error. `thread` is touched by the main thread alone and
    // needs no lock.
    std::mutex lock;
    WriteJobGuard* receiver = nullptr;  // takes the progress on the main thread; null once it is gone
    bool stopped = false;  // its owner went away, or the application quit, before the write ended
    bool ended = false;
    std::exception_ptr error;
    std::thread thread;
};

// The main thread's end of a write, a child of the write's owner: it reports the progress and, when the owner
// goes first or the application quits, stops the write, tears the source down (a capture waiting for the
// main thread gives up at once) and waits for the thread, so that nothing the write uses or reports to goes
// away under it.
class WriteJobGuard : public QObject {
public:
    WriteJobGuard(std::shared_ptr<WriteJob> job, std::shared_ptr<GraphicsFrameSource> source,
                  std::function<void(double)> progress, QObject* owner)
        : QObject(owner), job_(std::move(job)), source_(std::move(source)), progress_(std::move(progress)) {
        {
            std::lock_guard guard(job_->lock);
            job_->receiver = this;
        }
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &WriteJobGuard::stop);
    }
    ~WriteJobGuard() override { stop(); }

    // Can run twice, once on quit and once from the destructor: after the first run the thread is
    // joined and `ended` is set, so the second does nothing more. The lock is released before
    // tearDown and join, because the write's thread takes it to report progress and to end;
    // holding it would deadlock.
    void stop() {
        bool running = false;
        {
            std::lock_guard guard(job_->lock);
            job_->receiver = nullptr;  // progress posted before this is dropped with the object
            running = !job_->ended;
            // Set only while the write is still running, so one that has already ended keeps its
            // own result.
            if (running) job_->stopped = true;
        }
        if (running) source_->tearDown();
        if (job_->thread.joinable()) job_->thread.join();
    }
    void report(double p) const {
        if (progress_) progress_(p);
    }

private:
    std::shared_ptr<WriteJob> job_;
    std::shared_ptr<GraphicsFrameSource> source_;
    std::function<void(double)> progress_;
};

}  // namespace

QCoro::Task<void> writeFileAsync(std::shared_ptr<GraphicsFrameSource> source, Geometry geometry,
                                 Options options, std::filesystem::path file,
                                 std::function<void(double)> progress, QObject* owner) {
    auto job = std::make_shared<WriteJob>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // Created before the thread starts, so the first report finds a receiver. The owner may delete
    // the guard during the wait, and the QPointer then turns null.
    QPointer<WriteJobGuard> guard =
        new WriteJobGuard(job, source, std::move(progress), owner ? owner : QCoreApplication::instance());
    job->thread = std::thread([job, promise, source, geometry, options, file] {
        try {
            writeFile(*source, geometry, options, file, [&job](double p) {
                // Held while posting, so stop can't clear the receiver, and the guard can't be
                // destroyed, between the test and the call. Throwing here is what ends a stopped
                // write, and writeFile then removes the partial file.
                std::lock_guard lock(job->lock);
                if (job->stopped) throw RenderError(stoppedText);
                if (WriteJobGuard* receiver = job->receiver)
                    QMetaObject::invokeMethod(
                        receiver, [receiver, p] { receiver->report(p); }, Qt::QueuedConnection);
            });
        } catch (...) {
            std::lock_guard lock(job->lock);
            job->error = std::current_exception();
        }
        {
            // Set before the promise finishes, so the stop that follows the wait doesn't mark a
            // completed write as stopped.
            std::lock_guard lock(job->lock);
            job->ended = true;
        }
        promise->finish();
    });
    co_await future;
    // The progress posted before the end is reported first; then the thread is waited for.
    if (guard) QCoreApplication::sendPostedEvents(guard.data(), QEvent::MetaCall);
    // Deleting the guard joins the thread, which may still be returning from finish. If the guard
    // has gone with its owner, this deletes null and the join has already happened.
    delete guard.data();
    std::lock_guard lock(job->lock);
    // Tested before the error, because tearing the source down can make a capture fail, and a
    // stopped write should report the stop instead.
    if (job->stopped) throw RenderError(stoppedText);
    if (job->error) std::rethrow_exception(job->error);
}

QCoro::Task<QString> exportPage(GraphicsCapture& capture, Page page, QString name, Options options,
                                std::function<void(double)> progress, QObject* owner) {
    // Bad sizes or lengths throw here, before a frame source exists that would have to be torn
    // down.
    const Geometry g = geometry(page, options);  // before anything is captured
    if (!capture.windowVisible())
        throw RenderError(
            "Kestro's window is minimized or on another desktop, and the graphics only render while it's on "
            "screen. Bring the window back to continue.");
    EditDocument doc;
    // The page is laid out at its own size; fitFrame later scales the captures to the output size
    // in `g`.
    doc.format.width = page.width;
    doc.format.height = page.height;
    doc.format.fps = g.fps;
    doc.length = page.seconds;
    doc.graphics = EditDocument::GraphicsPage{page.html.toStdString()};
    std::shared_ptr<GraphicsFrameSource> pump =
        co_await capture.makeFramePump(page.html.toStdString(), doc, {}, 3, g.captureScale, 60);
    const std::filesystem::path file = std::filesystem::path(FileOps::privateTempDir().toStdString()) /
                                       fileName(name, options).toStdString();
    // Keeps the error until the source is torn down, so that happens on success and failure alike.
    // By then the write's thread has been joined and nothing reads from the source.
    std::exception_ptr failure;
    try {
        co_await writeFileAsync(pump, g, options, file, std::move(progress), owner);
    } catch (...) {
        failure = std::current_exception();
    }
    pump->tearDown();
    if (failure) std::rethrow_exception(failure);
    co_return QString::fromStdString(file.string());
}

}  // namespace kestrune::GraphicExport
