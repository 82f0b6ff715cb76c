/*
 * Builds the texts that identify a render from its edit bytes and quality, and works out the
 * scales it is drawn at. renderKey joins the two inputs, editHash shortens such a key to a short
 * name, and keyFileMatches and editOfKeyFile work on a key that was stored earlier. The functions
 * share no state, so equal input gives equal output in every run. Stored keys are compared byte
 * for byte, so a change to the key's format makes existing ones stop matching.
 */
#include "Kestrune/export/RenderKeys.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstdlib>

#include "Kestrune/storage/VideoSettings.h"
#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune::RenderKeys {

namespace {
// Both renderKey and editOfKeyFile use this constant, so joining and splitting stay in step.
const QByteArray kQualityLine = QByteArrayLiteral("\nquality=");

QString hexPrefix(const QByteArray& digest, int bytes) {
    return QString::fromLatin1(digest.left(bytes).toHex());
}
}  // namespace

QByteArray renderKey(const QByteArray& editBytes, const QString& quality) {
    return editBytes + kQualityLine + quality.toUtf8();
}

QString editHash(const QByteArray& key) {
    return hexPrefix(QCryptographicHash::hash(key, QCryptographicHash::Sha256), 8);
}

bool keyFileMatches(const QByteArray& keyFile, const QByteArray& key, const QByteArray& editBytes,
                    const QString& quality) {
    if (keyFile == key) return true;
    // A bare edit says nothing of its quality, so it cannot match "draft", "1440" or "4k".
    const bool standardLike = !VideoSettings::qualityFromRaw(quality) || quality == u"standard";
    return standardLike && keyFile == editBytes;
}

QByteArray editOfKeyFile(const QByteArray& keyFile) {
    const qsizetype at = keyFile.indexOf(kQualityLine);
    return at < 0 ? keyFile : keyFile.left(at);
}

QString optionEditHash(const EditDocument& doc, const QString& label, const QByteArray& editBytes) {
    JSONWriter w;
    w.beginArray();
    for (const EditDocument::Piece& p : doc.pieces) w.string(p.clip + decimalText(p.in) + decimalText(p.out));
    w.endArray();
    // The three addData calls feed one continuous stream, so their order is part of the hash.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::fromStdString(w.take()));
    hash.addData(label.toUtf8());
    hash.addData(editBytes);
    return QStringLiteral("opt-") + label + u'-' + hexPrefix(hash.result(), 6);
}

int qualityShortSide(const QString& quality) {
    if (quality == u"draft") return 720;
    if (quality == u"1440") return 1440;
    if (quality == u"4k") return 2160;
    return 1080;
}

double renderScale(const VideoSettings& settings, const EditDocument& doc) {
    if (settings.ratio == u"custom") return 1.0;
    const double shorter = double(std::min(doc.format.width, doc.format.height));
    // A 1920 x 1080 format at "4k" gives 2160 / 1080 = 2.0, which captureScale turns into 1.6. The
    // shorter side is the divisor and must be above zero.
    return double(qualityShortSide(settings.quality)) / shorter;
}

double captureScale(double renderScale) {
    return renderScale > 1 ? renderScale / 1.25 : 1.0;
}

std::string keyPrefix(const std::string& html) {
    std::uint64_t h = 1469598103934665603ull;
    // Unsigned bytes keep characters above 127 from sign-extending into the upper bits of the
    // hash.
    for (unsigned char c : html) {
        h ^= c;
        h *= 1099511628211ull;
    }
    const auto value = static_cast<std::int64_t>(h);
    // Base 36 of the signed value, as a language's own radix formatting writes it.
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude has
    // no signed form.
    std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    std::string digits;
    // Digits come out lowest first, so the sign goes last and the text is reversed: -37 yields
    // "11", then "11-", then "-11". Testing at the end gives zero its one digit.
    do {
        const int d = int(magnitude % 36);
        digits.push_back(char(d < 10 ? '0' + d : 'a' + d - 10));
        magnitude /= 36;
    } while (magnitude != 0);
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace kestrune::RenderKeys
