#include "Kestrune/catalogs/BundledFonts.h"

#include "KestruneCore/platform/DataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QMutex>
#include <QRawFont>
#include <QStringDecoder>

namespace kestrune {

namespace {

// `known()` hands out the table without locking, so whoever touches `families` must hold `lock`
// first.
struct Known {
    QMutex lock;
    QHash<QString, QString> families;  // PostScript name, file stem or family part -> registered family
};

Known& known() {
    static Known k;
    return k;
}

// The casts to unsigned keep bytes of 0x80 and above from turning negative: 0x01 0xF4 gives 500.
// The caller checks that both bytes exist.
quint16 be16(const QByteArray& data, qsizetype at) {
    return quint16((quint8(data[at]) << 8) | quint8(data[at + 1]));
}

}  // namespace

QString BundledFonts::postScriptName(const QByteArray& table) {
    if (table.size() < 6) return {};
    const quint16 count = be16(table, 2), strings = be16(table, 4);
    for (qsizetype i = 0; i < count; ++i) {
        // Records of 12 bytes follow the 6-byte header, so record 2 starts at byte 30.
        const qsizetype record = 6 + i * 12;
        if (record + 12 > table.size()) break;
        const quint16 platform = be16(table, record), nameId = be16(table, record + 6);
        const quint16 length = be16(table, record + 8), offset = be16(table, record + 10);
        if (nameId != 6) continue;
        // String offsets count from the string storage, not from the table's start. The sum is
        // made in a wide type so that two 16-bit values cannot wrap past the size check.
        const qsizetype start = qsizetype(strings) + offset;
        if (start + length > table.size()) continue;
        const QByteArray bytes = table.mid(start, length);
        // Platforms 0 and 3 store names as big-endian UTF-16, platform 1 in single bytes. The
        // first record that yields a name wins.
        if (platform == 0 || platform == 3) {
            QStringDecoder utf16(QStringDecoder::Utf16BE);
            const QString name = utf16.decode(bytes);
            if (!name.isEmpty()) return name;
        } else if (platform == 1 && !bytes.isEmpty()) {
            return QString::fromLatin1(bytes);
        }
    }
    return {};
}

void BundledFonts::registerFolder(const QString& folder) {
    const QFileInfoList files =
        QDir(folder).entryInfoList(QStringList{QStringLiteral("*.ttf")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : files) {
        if (file.suffix() != QLatin1String("ttf")) continue;  // the pattern is not case-sensitive everywhere
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        if (id < 0) continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) continue;
        const QString family = families.first();
        const QString psName = postScriptName(QRawFont(file.absoluteFilePath(), 12).fontTable("name"));
        // Taken per file and only after the font is loaded, so lookups do not wait for file
        // reading.
        QMutexLocker locked(&known().lock);
        // The first file to claim a name keeps it, and files come sorted by name, so fonts that
        // share a family resolve the same way on each run.
        for (const QString& name : {psName, file.completeBaseName(), family})
            if (!name.isEmpty() && !known().families.contains(name)) known().families.insert(name, family);
    }
}

void BundledFonts::registerBundledFonts() {
    // The static's initialiser runs once, even when several threads call this at the same time.
    static const bool registered = [] {
        registerFolder(QString::fromStdString(DataFolder::file("fonts").string()));
        return true;
    }();
    (void)registered;
}

std::optional<QString> BundledFonts::registeredFamily(const QString& fontName) {
    QMutexLocker locked(&known().lock);
    if (const auto it = known().families.constFind(fontName); it != known().families.cend()) return *it;
    // "Bangers-Regular" is tried whole, then as "Bangers". A name without "-" is simply looked up
    // twice.
    const QString familyPart = fontName.section(QLatin1Char('-'), 0, 0);
    if (const auto it = known().families.constFind(familyPart); it != known().families.cend()) return *it;
    return std::nullopt;
}

BundledFonts::Face BundledFonts::face(const QString& fontName, const QString& fallback) {
    if (const std::optional<QString> family = registeredFamily(fontName)) return {*family, false};
    if (fontName.startsWith(QLatin1String("Menlo")) || fontName.startsWith(QLatin1String("PressStart")))
        return {QStringLiteral("DejaVu Sans Mono"), false};
    if (fontName.startsWith(QLatin1String("Snell"))) return {QStringLiteral("DejaVu Serif"), true};
    return {fallback, false};
}

}  // namespace kestrune
