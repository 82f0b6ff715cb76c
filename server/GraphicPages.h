#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace kestrune {

/// The stand-in's graphics templates (docs/graphics-pages.md): the catalog it serves and the HTML page of a
/// template filled in with field values. A page is the frame in CSS pixels, on transparency; the capture
/// seeks its CSS animations to each frame's time. Field values are taken as text (a colour that does not
/// read, a number that does not, fall back to the field's default) or, for pictures, as `{data}` holding a
/// JPEG or PNG data URL; anything else counts as no value.
namespace GraphicPages {

/// The catalog, as `GET /graphics` answers it.
QJsonArray catalog();
/// Whether the catalog has a template of that id.
bool known(const QString& id);
/// The template's length in seconds (0 for an unknown id).
double seconds(const QString& id);

struct Placement {
    int width = 1080;   ///< the frame, in pixels
    int height = 1920;
    QString position = QStringLiteral("center");  ///< "center", "top" or "bottom"
    double delay = 0;                              ///< when the graphic starts, in seconds
    bool loop = false;                             ///< plays again and again (the previews)
};

/// One graphic as a block of a page, with its own styles.
QString block(const QString& id, const QJsonObject& fields, const Placement& placement);
/// A whole page of one graphic.
QString page(const QString& id, const QJsonObject& fields, const Placement& placement);
/// A preview page: the graphic on a design frame of `placement`'s size, scaled to fit a view of
/// `viewWidth` x `viewHeight`, playing in a loop.
QString preview(const QString& id, const QJsonObject& fields, Placement placement, int viewWidth, int viewHeight);
/// `page` with another block added before its end (a page of blocks made here); a page that is not one of
/// these becomes a page of the block alone.
QString withBlock(const QString& page, const QString& block, int width, int height);
/// The text prompt describing a filled-in template, for another AI tool.
QString prompt(const QString& id, const QJsonObject& fields);

}  // namespace GraphicPages

}  // namespace kestrune
