#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <functional>

namespace kestrune {

/// The stand-in's sample clips of its caption styles: each made once, with the program's own renderer, from
/// generated footage (a moving gradient in the style's colours) captioned "This", then "This changes", and
/// kept in a folder for every later ask and later run. Tiny on purpose: 180 × 320, 15 frames a second, two
/// seconds, no sound. Any thread; one clip is made at a time per style.
class CaptionSamples {
public:
    explicit CaptionSamples(QString folder);

    /// The clip of a style object of the catalog, made when missing; empty when it cannot be made.
    QString clipFor(const QJsonObject& style);
    /// Where the clip of a style id goes.
    QString fileFor(const QString& id) const;

private:
    QString folder_;
    QMutex lock_;
    QHash<QString, std::shared_ptr<QMutex>> making_;
};

}  // namespace kestrune
