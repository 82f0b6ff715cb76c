#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

/// A stretch of a clip's source time, in seconds.
struct SourceRange {
    QString clip;
    double a = 0;
    double b = 0;

    bool operator==(const SourceRange&) const = default;
    /// "clip" text, "a" and "b" numbers, all three required; the numbers as they come.
    static std::optional<SourceRange> parse(const QJsonObject& object);
};

/// One step of a project's edit history as the server keeps it: made by an assistant, by the user or by
/// the app. Read-only on this computer.
struct HistoryStep {
    enum class By { ai, you, app };

    long long id = 0;
    QDateTime at;
    QString who;
    By by = By::app;
    QString tool;
    QString text;
    std::optional<QString> why;
    std::optional<long long> version;
    std::optional<long long> chat;
    std::optional<QString> source;  // "from <host>" of the material's address
    QStringList checks;
    std::optional<long long> edit;
    QList<SourceRange> cuts;

    bool operator==(const HistoryStep&) const = default;

    /// The step of a server object; none without a whole-number "n" or a text "text". `now` stands for a
    /// missing or unreadable "at".
    static std::optional<HistoryStep> parse(const QJsonObject& object,
                                            const QDateTime& now = QDateTime::currentDateTimeUtc());
    /// The steps of the objects that make one, in order.
    static QList<HistoryStep> parseList(const QList<QJsonObject>& objects,
                                        const QDateTime& now = QDateTime::currentDateTimeUtc());
};

/// The text of a `By`: "ai", "you" or "app".
QString rawValue(HistoryStep::By by);

/// The readers of a server object's keys: a key counts only when it has the JSON type read.
namespace ServerFields {
std::optional<QString> text(const QJsonObject& object, const QString& key);
/// A number with a whole value that fits a signed 64-bit integer.
std::optional<long long> integer(const QJsonObject& object, const QString& key);
std::optional<double> number(const QJsonObject& object, const QString& key);
/// An array of objects only.
std::optional<QList<QJsonObject>> objects(const QJsonObject& object, const QString& key);
/// An array of strings only.
std::optional<QStringList> texts(const QJsonObject& object, const QString& key);
/// An internet date-time (with a zone; fractional seconds optional), or none.
std::optional<QDateTime> date(const QJsonObject& object, const QString& key);
}  // namespace ServerFields

}  // namespace kestrune
