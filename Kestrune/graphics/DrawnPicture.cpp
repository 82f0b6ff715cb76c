/*
 * Gets a widget's picture by letting it paint into a device that stores nothing but the image it
 * is handed. drawnPicture() renders the widget into a TakingDevice, whose TakingEngine receives
 * the paint calls. The engine follows the painter's transform, opacity and composition mode, and
 * keeps an image only if these place it unchanged over the whole area. Each other drawing call
 * goes to spoil(), which makes the result null if an image was already kept.
 */
#include "Kestrune/graphics/DrawnPicture.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QWidget>

#include <cmath>

namespace kestrune {

namespace {

// Keeps the last image drawn over the whole device instead of drawing anything; whatever is drawn after it
// spoils it (the picture would not be that image alone).
class TakingEngine final : public QPaintEngine {
public:
    // All features are claimed so that QPainter passes the calls on as they are, instead of
    // emulating what an engine lacks with other drawing calls.
    TakingEngine(QSizeF area) : QPaintEngine(QPaintEngine::AllFeatures), area_(area) {}

    QImage taken() const { return spoiled_ ? QImage() : image_; }

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // The painter reports only what changed, so the values are kept between calls and read again
    // in drawImage().
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
        if (state.state() & QPaintEngine::DirtyOpacity) opacity_ = state.opacity();
        if (state.state() & QPaintEngine::DirtyCompositionMode) mode_ = state.compositionMode();
    }
    Type type() const override { return QPaintEngine::User; }

    void drawImage(const QRectF& target, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags) override {
        const QRectF placed = transform_.mapRect(target);
        // For an 800x600 widget at ratio 2, a 1600x1200 image drawn from its full source to (0, 0,
        // 800, 600) is taken; a target of 800x300 is not. The transform type is tested as well as
        // the placed rectangle, since a half turn about the centre gives the same rectangle with
        // the picture upside down.
        const bool whole = transform_.type() <= QTransform::TxTranslate && opacity_ == 1.0 &&
                           (mode_ == QPainter::CompositionMode_SourceOver ||
                            mode_ == QPainter::CompositionMode_Source) &&
                           near(placed.x(), 0) && near(placed.y(), 0) && near(placed.width(), area_.width()) &&
                           near(placed.height(), area_.height()) && near(source.x(), 0) && near(source.y(), 0) &&
                           near(source.width(), image.width()) && near(source.height(), image.height());
        if (!whole) return spoil();
        image_ = image;
        // An image over the whole area replaces what came before it, so an earlier spoiling no
        // longer counts.
        spoiled_ = false;
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { spoil(); }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override { spoil(); }
    void drawPath(const QPainterPath&) override { spoil(); }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { spoil(); }
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override { spoil(); }
    void drawTextItem(const QPointF&, const QTextItem&) override { spoil(); }
    void drawRects(const QRect*, int) override { spoil(); }
    void drawRects(const QRectF*, int) override { spoil(); }
    void drawLines(const QLine*, int) override { spoil(); }
    void drawLines(const QLineF*, int) override { spoil(); }
    void drawEllipse(const QRectF&) override { spoil(); }
    void drawPoints(const QPointF*, int) override { spoil(); }

private:
    // Absorbs rounding in the mapped rectangles: 799.9995 counts as 800, 799.99 does not.
    static bool near(double a, double b) { return std::fabs(a - b) < 1e-3; }
    // Drawn before the image, a shape lies under it; the image drawn later replaces it as the picture.
    void spoil() {
        if (!image_.isNull()) spoiled_ = true;
    }

    QSizeF area_;
    QTransform transform_;
    qreal opacity_ = 1;
    QPainter::CompositionMode mode_ = QPainter::CompositionMode_SourceOver;
    QImage image_;
    bool spoiled_ = false;
};

class TakingDevice final : public QPaintDevice {
public:
    // The area is in the widget's own units, not device pixels, as are the targets the engine
    // compares with it.
    TakingDevice(QSize size, qreal dpr) : size_(size), dpr_(dpr), engine_(QSizeF(size)) {}
    ~TakingDevice() override = default;

    // Qt asks for the engine through a const method yet paints with it, hence the cast. It is the
    // same engine that taken() reads afterwards.
    QPaintEngine* paintEngine() const override { return const_cast<TakingEngine*>(&engine_); }
    QImage taken() const { return engine_.taken(); }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            // Millimetres at 96 dots per inch, in step with the dpi values below: 960 wide gives
            // 254.
            return std::lround(size_.width() * 25.4 / 96);
        case PdmHeightMM:
            return std::lround(size_.height() * 25.4 / 96);
        case PdmNumColors:
            return 0;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            // A whole number only, so 1.5 becomes 2 here; the scaled metric below keeps the
            // fraction.
            return std::max(1, static_cast<int>(std::lround(dpr_)));
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(std::lround(dpr_ * devicePixelRatioFScale()));
        }
        return 0;
    }

private:
    QSize size_;
    qreal dpr_;
    TakingEngine engine_;
};

}  // namespace

QImage drawnPicture(QWidget& widget) {
    TakingDevice device(widget.size(), widget.devicePixelRatioF() > 0 ? widget.devicePixelRatioF() : 1.0);
    // Empty flags leave out the window background and the child widgets, which render() draws by
    // default; a child painted over the image would spoil it.
    widget.render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    // QImage shares its pixels by reference count, so the result stays valid after the device is
    // gone.
    return device.taken();
}

}  // namespace kestrune
