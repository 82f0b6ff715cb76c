#pragma once

#include <QByteArray>
#include <QColor>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace kestrune {

/// How the template editor reads and writes the texts of its fields: colours, numbers, the time a graphic
/// shows at, and the pictures chosen for picture fields.
namespace TemplateFieldText {

/// A colour text: "#rgb", "#rrggbb", "#rrggbbaa", "rgb(r, g, b)" or "rgba(r, g, b, a)" (components 0-255,
/// alpha 0-1), with spaces around it; none for anything else.
std::optional<QColor> parseColor(const QString& text);
/// "#" and six lower-case hexadecimal digits; each component clamped to 0-1, times 255, cut toward zero.
QString hexString(const QColor& colour);

/// A slider's value as text: 2 decimals without a step (or a step of 0 or less), 0 for a step of 1 or
/// more, 1 for 0.1 or more, else 2; snapped to the step (0.01 without one), trailing zeros dropped.
QString numberText(double value, std::optional<double> step);
/// Where a number field's slider stands: its text read as a number, else its default, else `min`,
/// clamped into min..max (max at least min + 0.001).
double sliderPosition(const QString& text, const std::optional<QString>& defaultValue, double min, double max);
/// The slider's upper end: `max`, or min + 0.001 when max is below that.
double sliderMax(double min, double max);

/// When the graphic shows: for "time" the seconds typed (a comma read as a point; the whole text must be
/// a finite C-locale number, else 0), otherwise the choice's own word.
QJsonValue atValue(const QString& when, const QString& atSeconds);

/// The picture of a picture field: the file's image made at most 900 pixels on its long side (never
/// larger) and written as JPEG at quality 85. On failure `problem` says why in a sentence for the user.
struct Picture {
    QByteArray jpeg;
    QString problem;
};
/// The largest picture read, in pixels (a side past this is refused before it is decoded).
constexpr int maxPictureSide = 12000;
Picture pictureFromFile(const QString& path);

}  // namespace TemplateFieldText

}  // namespace kestrune
