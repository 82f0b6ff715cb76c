/*
 * Reads and writes the version list, the number counter and the saved edits in a renders folder. A
 * new version takes its number from nextVersionNumber, which combines the stored counter with the
 * numbers already listed and then moves the counter on. Reading falls back to an empty list or to
 * 1 when a file gives nothing usable. Nothing is cached between calls: each one goes back to the
 * disk, so the caller has to keep its calls from overlapping.
 */
#include "Kestrune/export/VersionFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <charconv>

#include "Kestrune/storage/FileOps.h"

namespace kestrune::VersionFiles {

namespace {
QString listPath(const QString& dir) {
    return QDir(dir).filePath(QStringLiteral("versions.json"));
}
QString counterPath(const QString& dir) {
    return QDir(dir).filePath(QStringLiteral("next-version"));
}
}  // namespace

QString rendersDir(const QString& projectDir) {
    return QDir(projectDir).filePath(QStringLiteral("renders"));
}

RenderVersion::List readList(const QString& dir) {
    bool ok = false;
    const QByteArray bytes = FileOps::readAll(listPath(dir), &ok);
    if (!ok) return {};
    return RenderVersion::parseList(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

std::vector<RenderVersion> readVersions(const QString& dir) {
    return readList(dir).versions;
}

bool writeVersions(const std::vector<RenderVersion>& versions, const QString& dir) {
    const QString path = listPath(dir);
    // The old file is decoded again here because the versions passed in no longer show which
    // entries were skipped.
    if (QFileInfo::exists(path) && readList(dir).damaged) {
        QString aside =
            path + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentSecsSinceEpoch());
        // A copy made within the same second already has the plain name, so "-2", "-3" and so on
        // are tried until one is free.
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = path + QStringLiteral(".unreadable-") +
                    QString::number(QDateTime::currentSecsSinceEpoch()) + u'-' + QString::number(n);
        // Without the copy the rewrite would destroy the undecoded entries, so a failed copy stops
        // it.
        if (!FileOps::copyFile(path, aside)) return false;
    }
    std::string text;
    // The text is built in full before the file is touched, so a version that cannot be written
    // leaves the list as it was.
    try {
        text = RenderVersion::listText(versions);
    } catch (const std::exception&) {
        return false;
    }
    return FileOps::writeAtomically(path, QByteArray::fromStdString(text));
}

// For example "+12" with a line end gives 12, while "-3", "7a", "0" and a lone "+" all give 1.
std::int64_t parseNextVersion(const QByteArray& bytes) {
    const std::string text = bytes.trimmed().toStdString();
    if (text.empty()) return 1;
    std::size_t start = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        // The sign is stepped over because from_chars does not accept a leading plus.
        start = 1;
    }
    if (start == text.size() || negative) return 1;
    std::int64_t value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return 1;
    const auto [end, ec] = std::from_chars(first, last, value);
    // Digits too many for 64 bits are reported through ec and count as no counter.
    if (ec != std::errc() || end != last) return 1;
    return value >= 1 && value <= RenderVersion::maxNumber ? value : 1;
}

std::int64_t storedNextVersion(const QString& dir) {
    bool ok = false;
    const QByteArray bytes = FileOps::readAll(counterPath(dir), &ok);
    return ok ? parseNextVersion(bytes) : 1;
}

std::int64_t nextNumber(std::int64_t stored, const std::vector<RenderVersion>& versions) {
    // Numbers read from the files lie between 1 and maxNumber, so counting on cannot overflow; a caller's
    // out-of-range counter counts as none.
    std::int64_t highest = 0;
    for (const RenderVersion& v : versions)
        if (v.number && *v.number >= 1 && *v.number <= RenderVersion::maxNumber)
            highest = std::max(highest, *v.number);
    if (stored < 1 || stored > RenderVersion::maxNumber) stored = 1;
    // With 3 and 7 listed, a stored 5 gives 8 and a stored 12 gives 12. The counter thus keeps the
    // numbers of versions that have left the list from being used again.
    return std::max(highest + 1, stored);
}

// Each call uses up a number, so call it once per new version. With a stored 4 and a highest
// listed 6 it returns 7 and stores 8.
std::int64_t nextVersionNumber(const QString& dir, const std::vector<RenderVersion>& versions) {
    const std::int64_t result = nextNumber(storedNextVersion(dir), versions);
    writeNextVersion(result + 1, dir);
    return result;
}

bool writeNextVersion(std::int64_t value, const QString& dir) {
    return FileOps::writeAtomically(counterPath(dir), QByteArray::number(qlonglong(value)));
}

QString editFileName(std::int64_t number) {
    return QStringLiteral("v") + QString::number(qlonglong(number)) + QStringLiteral(".edit.json");
}

bool writeEditFile(const QString& dir, std::int64_t number, const QByteArray& editBytes) {
    return FileOps::writeAtomically(QDir(dir).filePath(editFileName(number)), editBytes);
}

}  // namespace kestrune::VersionFiles
