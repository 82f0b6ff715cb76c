#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

namespace kestrune {

struct EditDocument;
struct VideoSettings;

/// The texts and figures that name and size a project's renders.
namespace RenderKeys {

/// The render key: the bytes of edit.json exactly as read, "\nquality=" and the quality setting. It tells
/// whether an edit is rendered already.
QByteArray renderKey(const QByteArray& editBytes, const QString& quality);
/// A latest-edit version's `editHash`: the first 8 bytes of the key's SHA-256, 16 lower-case hex digits.
QString editHash(const QByteArray& renderKey);
/// Whether the bytes of "latest-edit.json" describe this edit: the render key itself, or (files of older
/// builds) the edit bytes alone while the quality is `standard` or not one of the four known values.
bool keyFileMatches(const QByteArray& keyFile, const QByteArray& renderKey, const QByteArray& editBytes,
                    const QString& quality);
/// The edit bytes of a key file: everything before the first "\nquality=", or all of it.
QByteArray editOfKeyFile(const QByteArray& keyFile);

/// An option render's `editHash`: "opt-", the label, "-" and 12 lower-case hex digits of a SHA-256 over the
/// pieces (a compact JSON array of "<clip><in><out>" texts), the label and the option's whole edit bytes,
/// so that options differing in anything but their cuts never replace each other.
QString optionEditHash(const EditDocument& doc, const QString& label, const QByteArray& editBytes);

/// Target pixels of the movie's shorter side by quality: draft 720, 1440, 4k 2160, anything else 1080.
int qualityShortSide(const QString& quality);
/// 1.0 for the "custom" ratio; otherwise the quality's short side over the format's shorter side.
double renderScale(const VideoSettings& settings, const EditDocument& doc);
/// The scale graphics are captured at: the render scale / 1.25 above 1, else exactly 1.
double captureScale(double renderScale);
/// The graphics-key prefix of a page: a 64-bit hash of the HTML that is the same in every run (FNV-1a),
/// as a signed base-36 number with lower-case digits.
std::string keyPrefix(const std::string& html);

}  // namespace RenderKeys

}  // namespace kestrune
