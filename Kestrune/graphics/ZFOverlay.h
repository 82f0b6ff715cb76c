#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>

class QQuickWidget;
class QWebEngineProfile;
class QWebEngineView;

namespace kestrune {

/// One offscreen page view of a capture: loads the graphics page (kv://page/index.html) in a view with a
/// transparent background, waits until the page runtime is ready, seeks the page to sample times and grabs
/// each picture with its alpha. Every capture proves that its picture shows its own sample: the runtime
/// paints the seek's stamp in a strip below the captured area, which is read after each grab. A seek does
/// not wait for animation frames: the picture is taken when the view has drawn the seek's picture (checked
/// at each of the view's own paints, and every 16 ms when none comes: a large page takes the web engine
/// longer than that to draw); a picture of an earlier sample is never taken, and the page is asked for
/// another frame when the view draws one or draws nothing for a while.
/// Pictures are shared with the scene that draws the page (the web view's Qt Quick surface, software
/// rendered), not painted again, and the scene is not painted into the hidden window. Main thread only;
/// all waits are asynchronous, so several views capture interleaved.
class ZFOverlay : public QObject {
    Q_OBJECT
public:
    /// Called once with the value, or with an error text.
    using Done = std::function<void(QVariant value, QString error)>;
    using Grabbed = std::function<void(QImage picture, QString error)>;

    /// Height of the stamp strip below the captured area, in device pixels.
    static constexpr int stripHeight = 4;
    /// Readiness checks and their spacing after the navigation ended.
    static constexpr int readyChecks = 200;
    static constexpr int readyIntervalMs = 50;
    /// Deadline of a page load, and of one call into the page.
    static constexpr int loadDeadlineMs = 60000;
    static constexpr int callDeadlineMs = 30000;
    /// The smallest page zoom the web engine draws.
    static constexpr double minPageZoom = 0.25;
    /// Time a capture waits for its picture to show its sample before it fails as stale.
    static constexpr int staleDeadlineMs = 5000;

    /// A new off-the-record profile for the views of one pump: `scheme` answers its kv: requests and a
    /// CaptureRequestGuard blocks every other request. Both become children of the profile.
    static QWebEngineProfile* makeProfile(class KVScheme* scheme, QObject* parent = nullptr);

    /// A view of `pixelSize` (the capture size) in `profile` (whose `kv` handler serves the page).
    ZFOverlay(QWebEngineProfile* profile, QSize pixelSize, QObject* parent = nullptr);
    ~ZFOverlay() override;

    QSize pixelSize() const { return pixelSize_; }
    /// Capture pixels per page pixel (1.25 oversamples full-size captures); set before `load`. The page
    /// learns it from its address.
    void setZoom(double zoom) { zoom_ = zoom; }
    /// Draws an HTML page zoomed by `zoom` (the browser's zoom: the page keeps its CSS size and is drawn with
    /// more pixels); set before `load`.
    void setPageZoom(double zoom);
    double zoom() const { return zoom_; }
    /// The page the view loads (kv://page/index.html unless set before `load`); the view adds the fragment
    /// that tells the runtime the captured area.
    void setPageAddress(QUrl address) { page_ = std::move(address); }

    /// A sprite: one motion item drawn alone, cropped to its bounds and a margin, with the capture position
    /// of its top-left corner. A null picture without error when the item shows nothing.
    using Sprite = std::function<void(QImage picture, int x, int y, QString error)>;
    /// Margin around a sprite's bounds, in capture pixels.
    static constexpr int spriteMargin = 6;
    /// The grid that puts a sprite's edges on whole view points and whole page pixels at once: the smallest n
    /// up to 4096 for which both `pointsPerPixel` x n and n / `pixelsPerPagePixel` are whole; 1 when none.
    static int spriteGrid(double pointsPerPixel, double pixelsPerPagePixel);
    /// The capture rectangle of page bounds (x, y, w, h) for a capture of `size`, or an empty one.
    static QRect spriteRect(const std::array<double, 4>& bounds, double pixelsPerPagePixel, int grid,
                            QSize size);
    /// Draws the motion item `id` alone at page time `t` and captures it (a loaded motion page).
    void motionSprite(const QString& id, double t, Sprite done);

    /// Loads the page and waits for `window.__renderReady`; `done` gets an error text on a failed
    /// navigation, past the load deadline, or "The graphics never became ready".
    void load(Done done);
    /// Runs `body` as the body of an async function in the page's main world, with `args` as its named
    /// arguments (identifiers), and hands back the value of its `return`.
    void callAsync(const QString& body, const QVariantMap& args, Done done);
    /// Seeks the page to `t` (the runtime's seek, the page's own `seek`, then `script`) and grabs the
    /// captured area (ARGB32 premultiplied, pixelSize), checking the stamp.
    void snapshot(double t, const QString& script, const QVariantMap& args, Grabbed done);
    /// The fingerprint helper and its init; the status text.
    void initFingerprint(const QString& src, std::function<void(QString)> done);
    /// The page's plan for these times (one map per time; empty when the page answers something else).
    void plan(const QVariantList& times, std::function<void(QVariantList, QString)> done);

    /// The page's camera boxes (one list of numbers per camera element; empty when it answers another shape).
    void cams(std::function<void(QVariantList, QString)> done);

    /// Grabs the view as it is now, strip included (for tests).
    QImage grabNow() const;
    /// The stamp painted in `picture`'s strip, or -1 when it holds none.
    static long long readStamp(const QImage& picture, int captureHeight);
    /// Stale pictures seen so far: pictures the view drew after a seek that showed an earlier sample (the
    /// view is checked again on its next picture).
    int staleGrabs() const { return staleGrabs_; }
    /// Looks for a seek's picture before the view had drawn one (it was looked for again).
    int earlyLooks() const { return earlyLooks_; }

    /// Pictures the view's page has shown so far (for tests).
    long long framesShown() const { return framesShown_; }
    /// Pictures taken by rendering the view's scene once more, because the view did not draw the
    /// picture its scene rendered as one image (for tests).
    long long sceneGrabs() const { return sceneGrabs_; }

protected:
    /// Counts the pictures the page's view draws (not those our grabs draw) and wakes a stale capture.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pollReady(int left, Done done);
    /// Grabs the picture of seek `seq` once the view has drawn it (grabChecked after the view's next picture).
    void awaitPicture(long long seq, Grabbed done);
    /// Takes the picture of seek `seq` when the view shows it, else waits for the next one. `drawn`: the
    /// view has just drawn a picture (else a fallback looks); `looks`: fallback looks in a row.
    void grabChecked(long long seq, qint64 since, bool drawn, int looks, Grabbed done);
    /// Fallback looks without a picture drawn after which the page is asked for a frame.
    static constexpr int quietLooks = 4;
    /// The captured area of the view's picture when it shows seek `seq`, else a null image.
    QImage pictureOf(long long seq);
    /// The stamp the view shows now, read from a grab of the strip alone; -1 when it cannot be read there.
    long long shownStamp();
    /// Calls `then` once, with true when the view has drawn its next picture, with false after `fallbackMs`.
    void onNextFrame(int fallbackMs, std::function<void(bool)> then);
    void watchFrames();
    /// The view's picture, or the part `rect` of it (in view points; null: all of it).
    QImage viewPicture(const QRect& rect) const;
    /// Whether pictures are taken from the view's scene as it drew them (not painted again).
    bool sharedPictures() const;

    QSize pixelSize_;
    double zoom_ = 1;
    double pageZoom_ = 1;
    QUrl page_{QStringLiteral("kv://page/index.html")};
    std::unique_ptr<QWebEngineView> view_;
    QPointer<QQuickWidget> surface_;  // the scene that draws the view's page, once loaded
    long long calls_ = 0;
    long long seq_ = 0;
    int staleGrabs_ = 0;
    int earlyLooks_ = 0;
    long long framesShown_ = 0;
    long long sceneGrabs_ = 0;
    bool grabbing_ = false;
    std::function<void(bool)> nextFrame_;
    long long frameWaits_ = 0;
};

}  // namespace kestrune
