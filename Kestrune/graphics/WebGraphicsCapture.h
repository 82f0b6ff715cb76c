#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <QPointer>
#include <QString>
#include <QUrl>

#include "Kestrune/export/GraphicsCapture.h"

namespace kestrune {

class FontFetch;
class UserDefaults;

/// The graphics capture of renders and of the graphic export: HTML graphics pages through the page views of
/// `ZFFramePump::make`, motion documents through the motion runtime in use
/// (`ZFFramePump::prepareMotionLayers`), each handed to the renderer as a frame source. The capture views are
/// offscreen and never throttled, so capture runs whether or not the program's window is on screen.
///
/// User defaults, read at each use: `motionRuntimeBuild` (the downloaded runtime build in use, under the
/// runtime root), `motionWorkers` (views of a motion render; automatic below 1, at most 8),
/// `motionWholeFrames` (motion frames captured whole, no sprites) and `motionMoveSprites` (moving items
/// captured once at rest and moved when compositing) and `motionRuntimeURL` (the motion runtime's hosting,
/// from which fonts that pages ask for and the program lacks are fetched; by default the server base followed
/// by "/motion"). `frameCacheLZFSE` asks for LZFSE-compressed frame cache files: this build has no LZFSE
/// compressor, so it says so once and writes LZ4 files (each file records its own compression). Main thread.
class WebGraphicsCapture : public GraphicsCapture {
public:
    struct Options {
        UserDefaults* defaults = nullptr;   // none: the program's
        std::filesystem::path cacheRoot;    // empty: ZFFramePump::defaultCacheRoot()
        std::filesystem::path runtimeRoot;  // empty: defaultRuntimeRoot()
        int planChunk = 0;                  // samples a page pump plans in one call; 0: ZFFramePump::Setup's
    };

    /// Where downloaded motion runtime builds live: "MotionRuntime" in the program's data folder.
    static std::filesystem::path defaultRuntimeRoot();

    WebGraphicsCapture();
    explicit WebGraphicsCapture(Options options);
    ~WebGraphicsCapture() override;

    /// The motion runtime's hosting: `motionRuntimeURL`, else the server base followed by "/motion".
    QString runtimeHosting() const;
    static QString runtimeHosting(UserDefaults& defaults);

    /// The program's check for a newer motion runtime (MotionRuntimeUpdate::updateInstalled) from the
    /// hosting of `defaults` into `root` (empty: defaultRuntimeRoot()), against the built-in runtime.
    static QCoro::Task<> updateRuntime(UserDefaults& defaults, std::filesystem::path root = {});

    /// The motion runtime in use: the downloaded build of `motionRuntimeBuild`, else the built-in one.
    std::optional<std::filesystem::path> runtime() const;

    bool windowVisible() const override { return true; }
    std::optional<std::int64_t> motionRuntimeCore() const override;
    int motionWorkerCount() const override;
    /// Capture worker processes that a pump of several views starts beside its views: the setting
    /// "graphicsCaptureProcesses" (0 to 4), else one where the program may run on 6 processors or more (its
    /// affinity, not the machine's count: on fewer, a worker takes processor time from the encoder).
    int captureProcessCount() const;
    /// The count without the setting: one where the program may run on 6 processors or more, else none.
    static int defaultCaptureProcesses();
    std::pair<std::string, std::optional<std::string>> hideLayerStyles(const std::string& html) override;
    QCoro::Task<std::shared_ptr<GraphicsFrameSource>> makeFramePump(std::string html, EditDocument doc,
                                                                    Media media, int views,
                                                                    double captureScale,
                                                                    double pause) override;
    QCoro::Task<std::shared_ptr<GraphicsFrameSource>> prepareMotionLayers(EditDocument doc, Media media,
                                                                          int workers, double captureScale,
                                                                          double pause) override;

private:
    UserDefaults& defaults() const;
    /// Says once when the frame cache's files cannot be compressed as the settings ask.
    void noteCompression() const;
    /// The font source of the capture's pages, over a fetcher of the current hosting.
    std::function<void(const QString&, std::function<void(std::optional<std::filesystem::path>)>)> fonts();

    Options options_;
    std::unique_ptr<FontFetch> fontFetch_;
    QUrl fontFetchBase_;
};

}  // namespace kestrune
