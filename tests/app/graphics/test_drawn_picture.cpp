/*
 * Checks when drawnPicture hands out the image that a widget draws instead of a new rendering. A
 * table of paint routines runs on a small widget, each with a flag that says whether its image may
 * be taken. The image qualifies when it covers the whole widget unchanged and nothing is drawn
 * after it. In the other cases a null image must come back.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "Kestrune/graphics/DrawnPicture.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A widget that paints whatever its case asks, with the picture it would show.
class Painted : public QWidget {
public:
    std::function<void(QPainter&, const QImage&)> paint;
    QImage picture;

protected:
    // Passes the member picture itself, not a copy made here, so the test can later compare pixel
    // addresses with it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint(painter, picture);
    }
};

}  // namespace

TEST(DrawnPicture, TakesTheOneImageDrawnOverTheWholeWidgetAsItIs) {
    struct Case {
        std::string name;
        std::function<void(QPainter&, const QImage&)> paint;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"the image over the whole widget", [](QPainter& p, const QImage& i) { p.drawImage(QPoint(0, 0), i); }, true},
        {"over its background", [](QPainter& p, const QImage& i) {
             // A fill below the image does no harm. The image returned must still have its own
             // half-transparent pixels, with no green mixed in.
             p.fillRect(QRect(0, 0, 40, 30), Qt::green);
             p.drawImage(QRect(0, 0, 40, 30), i);
         }, true},
        {"with a rectangle drawn over it", [](QPainter& p, const QImage& i) {
             p.drawImage(QPoint(0, 0), i);
             p.fillRect(QRect(5, 5, 4, 4), Qt::red);
         }, false},
        {"with text drawn over it", [](QPainter& p, const QImage& i) {
             p.drawImage(QPoint(0, 0), i);
             p.drawText(QPoint(4, 20), "x");
         }, false},
        {"a part of the image", [](QPainter& p, const QImage& i) {
             // The left half, 20 of 40 pixels, is stretched over the widget. The target covers
             // everything, so the source rectangle has to be looked at as well.
             p.drawImage(QRectF(0, 0, 40, 30), i, QRectF(0, 0, 20, 30));
         }, false},
        {"the image over part of the widget", [](QPainter& p, const QImage& i) { p.drawImage(QPoint(3, 0), i); }, false},
        {"the image moved", [](QPainter& p, const QImage& i) {
             // The image is drawn at (0, 0) as in the first case, so the painter's transform alone
             // tells the two apart.
             p.translate(1, 0);
             p.drawImage(QPoint(0, 0), i);
         }, false},
        {"the image faded", [](QPainter& p, const QImage& i) {
             p.setOpacity(0.5);
             p.drawImage(QPoint(0, 0), i);
         }, false},
        {"the image multiplied", [](QPainter& p, const QImage& i) {
             p.setCompositionMode(QPainter::CompositionMode_Multiply);
             p.drawImage(QPoint(0, 0), i);
         }, false},
        {"no image", [](QPainter& p, const QImage&) { p.fillRect(QRect(0, 0, 40, 30), Qt::blue); }, false},
        {"nothing", [](QPainter&, const QImage&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Painted widget;
        // Lets show() run without a window appearing on the screen.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.resize(40, 30);
        // The same size as the widget. Otherwise drawing at (0, 0) would not cover it exactly and
        // the first case would fail.
        widget.picture = QImage(40, 30, QImage::Format_ARGB32_Premultiplied);
        // Half-transparent blue in premultiplied form, where no colour may exceed the alpha of
        // 128. Drawn over a background it would change, so the pixel check below notices.
        widget.picture.fill(qRgba(0, 0, 128, 128));
        widget.picture.setPixel(7, 9, qRgba(255, 0, 0, 255));
        widget.paint = c.paint;
        widget.show();
        const QImage taken = drawnPicture(widget);
        EXPECT_EQ(!taken.isNull(), c.taken);
        if (c.taken && !taken.isNull()) {
            // Shared with the widget, not a copy, and not drawn over a background.
            EXPECT_EQ(taken.constBits(), std::as_const(widget.picture).constBits());
            EXPECT_EQ(taken.pixel(7, 9), qRgba(255, 0, 0, 255));
            EXPECT_EQ(taken.pixel(0, 0), qRgba(0, 0, 128, 128));
        }
    }
}
