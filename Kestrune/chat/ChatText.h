#pragma once

#include <QImage>
#include <QString>

namespace kestrune {

/// Texts and pictures the chat views share.
namespace ChatText {

/// Seconds as "m:ss" (nearest second, halves away from zero; no hours: an hour is 60:00). Values that
/// are not finite or negative show as 0:00.
QString minutesSecondsText(double seconds);
/// The word with which texts name this device ("Rendering your video on this computer…").
QString deviceWord();
/// Seconds with one decimal and "s" ("2.0s"), independent of the locale.
QString sectionLength(double seconds);
/// A picture as a data URL that QML's Image can show; empty for a null picture.
QString imageURL(const QImage& image);

}  // namespace ChatText

}  // namespace kestrune
