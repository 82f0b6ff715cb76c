/*
 * Converts between the texts typed into template fields and the values behind them, and turns a
 * chosen image file into a small JPEG. The functions keep no state between calls. Numbers in the
 * texts are read by one strict helper, fieldNumber, so colour components, slider values and times
 * agree on what counts as a number. Unusable text gives none or a fallback value, and a failed
 * picture gives a sentence for the user.
 */
#include "Kestrune/catalogs/TemplateFieldText.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>
#include <locale>
#include <sstream>

namespace kestrune::TemplateFieldText {

namespace {

// Gives -1 for a character that is no hexadecimal digit; callers must check this before doing
// arithmetic with the result.
int fieldHexDigit(QChar c) {
    const int v = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
    return v;
}

// A C-locale number of the whole text, or none.
std::optional<double> fieldNumber(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    std::istringstream in(text.toStdString());
    in.imbue(std::locale::classic());
    double value = 0;
    in >> std::noskipws >> value;
    // Reading has to stop at the very end of the text: "12" passes, while "12px" and "12 " leave
    // characters behind and are refused. With noskipws a leading space fails too, so callers that
    // allow spaces trim first.
    if (in.fail() || !in.eof()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<QColor> parseColor(const QString& raw) {
    const QString text = raw.trimmed();
    if (text.startsWith('#')) {
        const QString hex = text.mid(1);
        // Checking every digit here keeps -1 out of the sums below. A lone "#" passes the empty
        // loop and is refused by the length checks.
        for (QChar c : hex)
            if (fieldHexDigit(c) < 0) return std::nullopt;
        auto pair = [&](int i) { return fieldHexDigit(hex[i]) * 16 + fieldHexDigit(hex[i + 1]); };
        // Times 17 doubles a digit (d * 16 + d), so "#f80" gives 255, 136, 0, the same as
        // "#ff8800".
        if (hex.size() == 3)
            return QColor(fieldHexDigit(hex[0]) * 17, fieldHexDigit(hex[1]) * 17, fieldHexDigit(hex[2]) * 17);
        if (hex.size() == 6) return QColor(pair(0), pair(2), pair(4));
        // Alpha comes last here, while QColor's own text form puts it first (#AARRGGBB), so its
        // parser can't stand in for this one.
        if (hex.size() == 8) return QColor(pair(0), pair(2), pair(4), pair(6));
        return std::nullopt;
    }
    static const QRegularExpression rgb(
        QStringLiteral("^rgba?\\(\\s*([0-9.]+)\\s*,\\s*([0-9.]+)\\s*,\\s*([0-9.]+)\\s*(?:,\\s*([0-9.]+)\\s*)?\\)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = rgb.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const bool withAlpha = text.startsWith(QLatin1String("rgba"), Qt::CaseInsensitive);
    // The pattern lets the fourth number be optional for both names; this ties it to "rgba",
    // refusing "rgb" with four numbers and "rgba" with three.
    if (withAlpha != m.hasCaptured(4)) return std::nullopt;
    double parts[4] = {0, 0, 0, 1};
    for (int i = 0; i < (withAlpha ? 4 : 3); ++i) {
        // The pattern also lets through digit runs such as "1.2.3", which fail here.
        const auto v = fieldNumber(m.captured(i + 1));
        if (!v) return std::nullopt;
        parts[i] = *v;
    }
    auto channel = [](double v) { return std::clamp(v, 0.0, 255.0) / 255.0; };
    return QColor::fromRgbF(float(channel(parts[0])), float(channel(parts[1])), float(channel(parts[2])),
                            float(std::clamp(parts[3], 0.0, 1.0)));
}

QString hexString(const QColor& colour) {
    const QColor c = colour.toRgb();
    // The cut makes a component of 0.5 into 127 (127.5 before it), written as 7f. Alpha is left
    // out of the text.
    auto byte = [](double v) { return int(std::clamp(v, 0.0, 1.0) * 255); };
    return QString::asprintf("#%02x%02x%02x", byte(c.redF()), byte(c.greenF()), byte(c.blueF()));
}

QString numberText(double value, std::optional<double> step) {
    const bool stepped = step && *step > 0;
    const int decimals = !stepped ? 2 : *step >= 1 ? 0 : *step >= 0.1 ? 1 : 2;
    const double unit = stepped ? *step : 0.01;
    // Multiples are counted from zero, not from the slider's lower end: 2.3 with a step of 0.5 is
    // 4.6 steps, rounds to 5 and gives "2.5".
    const double snapped = unit * std::round(value / unit);
    QString text = QString::asprintf("%.*f", decimals, snapped);
    // Zeros are dropped only after a point, so "100" stays whole.
    if (text.contains('.')) {
        while (text.endsWith('0')) text.chop(1);
        if (text.endsWith('.')) text.chop(1);
    }
    // Small negative values round to minus zero: -0.001 without a step prints "-0.00", which the
    // trimming above leaves as "-0".
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

double sliderMax(double min, double max) {
    return max < min + 0.001 ? min + 0.001 : max;
}

double sliderPosition(const QString& text, const std::optional<QString>& defaultValue, double min, double max) {
    std::optional<double> value = fieldNumber(text.trimmed());
    if ((!value || !std::isfinite(*value)) && defaultValue) value = fieldNumber(defaultValue->trimmed());
    if (!value || !std::isfinite(*value)) value = min;
    // The fallbacks are clamped as well: a default of 20 in a range of 0 to 10 stands at 10. Going
    // through sliderMax keeps the upper bound above the lower one, which std::clamp needs.
    return std::clamp(*value, min, sliderMax(min, max));
}

QJsonValue atValue(const QString& when, const QString& atSeconds) {
    if (when != QLatin1String("time")) return when;
    QString text = atSeconds;
    text.replace(',', '.');
    const std::optional<double> value = fieldNumber(text);
    return value && std::isfinite(*value) ? *value : 0.0;
}

Picture pictureFromFile(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty())
        return {{}, QStringLiteral("That file isn't a picture. Choose a JPEG, PNG or HEIC photo.")};
    if (size.width() > maxPictureSide || size.height() > maxPictureSide)
        return {{}, QStringLiteral("That picture is too large (%1 × %2). Choose one up to %3 pixels on a side.")
                        .arg(size.width())
                        .arg(size.height())
                        .arg(maxPictureSide)};
    // A 4000 × 3000 picture gets 0.225 and becomes 900 × 675; a 600 × 400 one keeps its size. The
    // floor of 1 below matters for thin strips: 12000 × 5 would otherwise round to a height of 0.
    const double scale = std::min(900.0 / std::max(size.width(), size.height()), 1.0);
    reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * scale))),
                               std::max(1, int(std::lround(size.height() * scale)))));
    QImage image = reader.read();
    if (image.isNull()) return {{}, QStringLiteral("That picture couldn't be read. Choose another one.")};
    // A picture turned by its orientation tag keeps its long side at 900.
    if (std::max(image.width(), image.height()) > 900)
        image = image.scaled(QSize(900, 900), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // JPEG has no alpha, so see-through parts are laid over white here. The painter is a temporary
    // that ends with its statement, before `flat` is handed on.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 85)) return {{}, QStringLiteral("That picture couldn't be read. Choose another one.")};
    return {jpeg, {}};
}

}  // namespace kestrune::TemplateFieldText
