#pragma once

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/render/FrameRenderer.h"
#include "KestruneCore/render/RenderOptions.h"
#include "KestruneCore/render/RenderReport.h"

namespace kestrune {

class ProjectStore;
class ZFOverlay;

/// The capture benchmark of the developer launch "-zfSpike": how fast one offscreen page view can be driven,
/// and what a render with a capture per output frame costs on this machine.
///
/// It loads the hand-made page `zf/index.html` of the user's Documents folder (with everything it loads
/// beside it in `zf`) into one 1080 x 1920 page view, times the load and six single captures at 1.0, 3.0,
/// 12.8, 29.5, 44.0 and 51.5 s (each written as `zf-out/zf_<t>.png`, the time with two decimals padded to five
/// characters), then renders `zf/base-edit.json` over the open project's clips to `zf-out/zf-spike.mp4` with
/// that page captured for every output frame, and writes `zf-out/report.json` (pretty, keys sorted):
/// `thermalBefore`, `device`, `loadSeconds`, `frameSize` ("WxH"), `alpha` (the picture's QImage format
/// number, "6" for premultiplied 32-bit ARGB), `sampleCaptureMs`, `renderSeconds`, `captureSeconds`, `report`
/// (the renderer's), `peakMemoryMB` (this process's, −1 when unknown), `error` on a failure, `thermalAfter`
/// (MachineInfo). A failure ends the run where it happens; the report then holds what was gathered, the error
/// and `thermalAfter`. `zf-out` is made afresh at every run. "-zfSpike N" (a decimal number after the flag)
/// renders only the first N seconds.
///
/// The page is a local file: its view has no kv scheme, reads files inside `zf` only and reaches no network;
/// the program's page runtime is put into it, as into every graphics page, so that the page runs on the
/// sample clock and each capture proves it shows its own sample.
///
/// Progress goes to standard error as "[zf] " lines: "loaded in <s> s", "sample captures [<ms>, …]",
/// "render <p>% at <s> s" (whenever the percentage, truncated, is a multiple of ten), "done: <report>",
/// "error <text>".
class ZFSpike {
public:
    /// Seconds summed by several threads: the captures' time during the render.
    struct Box {
        std::mutex lock;
        double v = 0;
    };

    struct Setup {
        QString documents;      // the user's Documents folder; empty: the XDG one
        QStringList arguments;  // the launch arguments ("-zfSpike" and its limit)
        /// Each "[zf] " line as it is written to standard error; on the main thread.
        std::function<void(const QString&)> log;
    };

    static constexpr std::array<double, 6> sampleTimes{1.0, 3.0, 12.8, 29.5, 44.0, 51.5};
    static constexpr int pageWidth = 1080;
    static constexpr int pageHeight = 1920;

    /// The user's Documents folder (XDG).
    static QString defaultDocuments();
    /// The run's output folder under `documents`.
    static QString outputFolder(const QString& documents);
    /// "zf_01.00.png" for 1 s.
    static QString sampleFileName(double t);
    /// The render's end: the decimal number after "-zfSpike", none when there is none.
    static std::optional<double> renderLimit(const QStringList& arguments);

    /// Runs the benchmark once on the main thread over the clips of `store` and returns when the report is
    /// written; it never throws: every outcome is in the report and the lines.
    static QCoro::Task<> run(QPointer<ProjectStore> store, Setup setup);

    /// Writes "[zf] ", the message and a line feed to standard error.
    static void zfLog(const QString& message);
    /// The progress line of a render at `fraction` (0..1) started at `since`, when the percentage truncated
    /// to a whole number is a multiple of ten; none otherwise.
    static std::optional<QString> renderProgressLine(std::chrono::steady_clock::time_point since,
                                                     double fraction);
    /// Renders `doc` over `media` to `output` with `overlay` drawn over every frame; `progress` gets each
    /// progress line (renderProgressLine). On the calling thread; throws the render's error.
    static RenderReport renderWithOverlay(const EditDocument& doc,
                                          const std::map<std::string, std::filesystem::path>& media,
                                          const std::filesystem::path& projectFolder,
                                          FrameRenderer::Overlay overlay, const std::filesystem::path& output,
                                          const RenderOptions& options,
                                          std::chrono::steady_clock::time_point started,
                                          const std::function<void(const QString&)>& progress);
    /// One capture of `view` at `t` (no extra script), its seconds added to `box` when it succeeds. Main
    /// thread; `done` gets the picture or the error.
    static void timedSnapshot(ZFOverlay& view, double t, std::shared_ptr<Box> box,
                              std::function<void(QImage, QString)> done);
    /// The renderer's overlay over `view`: each call, on the render's thread, captures the view at the output
    /// time on the view's thread and waits for it, and hands the picture over as straight-alpha RGBA.
    /// RenderError with the capture's error, or when no answer comes within `deadline`.
    static FrameRenderer::Overlay captureOverlay(QPointer<ZFOverlay> view, std::shared_ptr<Box> box,
                                                 std::chrono::milliseconds deadline = std::chrono::minutes(2));
};

}  // namespace kestrune
