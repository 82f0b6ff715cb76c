#pragma once

#include <QImage>

class QWidget;

namespace kestrune {

/// The picture a widget draws over its whole area in one image, taken as that image: shared with the
/// widget, neither copied nor drawn again. A Qt Quick widget drawn by the software scene graph paints the
/// picture its scene last rendered this way, so its picture is had without rendering the scene once more.
/// A null image when the widget draws no such image, or draws anything over it.
QImage drawnPicture(QWidget& widget);

}  // namespace kestrune
