/*
 * Formats durations as short labels and packs pictures into PNG data URLs, without any shared
 * state.
 */
#include "Kestrune/chat/ChatText.h"

#include <QBuffer>
#include <cmath>

namespace kestrune::ChatText {

QString minutesSecondsText(double seconds) {
    // The upper bound keeps the conversion to `long long` within range.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e12) return QStringLiteral("0:00");
    // Rounded before the split, so 59.6 becomes 60 and shows as 1:00, never 0:60.
    const auto n = static_cast<long long>(std::round(seconds));
    return QString::number(n / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(n % 60, 2, 10, QLatin1Char('0'));
}

QString deviceWord() {
    return QStringLiteral("computer");
}

QString sectionLength(double seconds) {
    return QString::number(seconds, 'f', 1) + QLatin1Char('s');
}

QString imageURL(const QImage& image) {
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

}  // namespace kestrune::ChatText
