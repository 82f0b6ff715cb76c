/*
 * Keeps the choices for exporting one graphic, runs the export and copies the finished file to the
 * place the user picks. A setter that changes a choice goes through clearFile, which drops the
 * file made earlier. pressMainButton calls exportStarted, then runExport, whose callbacks lead to
 * exportProgressed and exportEnded; a finished file raises saving_, and saveTo or saveCancelled
 * lowers it again. The view reads everything from progress_, problem_, file_, saving_ and the
 * options, so a change to them has to end in the `changed` signal.
 */
#include "Kestrune/export/GraphicExportSheet.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {
// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int64_t nearest(double x) {
    return std::int64_t(std::llround(x));
}

const char* const unavailableText = "Exporting graphics isn't available in this build.";

// One export of the view's main button. It holds the sheet weakly: a sheet closed meanwhile gets nothing, and
// one destroyed meanwhile stops the export's write.
QCoro::Task<> runExport(QPointer<GraphicExportSheet> sheet, GraphicExportSheet::ExportTask exporter,
                        GraphicTemplate tmpl, GraphicExport::Options options,
                        std::function<void(double)> progress,
                        std::function<void(const std::optional<QString>&, const QString&)> ended) {
    // The parameters are copies that live in the coroutine, so they outlast the call in
    // pressMainButton, which drops the returned task. QCoro starts a task at once, so the code up
    // to the first real wait runs before that call returns.
    std::optional<QString> file;
    QString error;
    try {
        // Made inside the try, so an exporter that throws before it returns a task is reported in
        // the same way.
        auto task = exporter(std::move(tmpl), std::move(options), std::move(progress), sheet.data());
        file = co_await std::move(task);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("The export failed.");
    }
    // Tested after the wait, because the sheet can be destroyed while the export runs.
    if (sheet) ended(file, error);
}
}  // namespace

GraphicExportSheet::GraphicExportSheet(QObject* parent) : QObject(parent) {}

GraphicExportSheet::GraphicExportSheet(GraphicTemplate tmpl, QObject* parent)
    : QObject(parent), template_(std::move(tmpl)) {}

QVariantMap GraphicExportSheet::templateMap() const {
    QVariantMap map{{QStringLiteral("id"), template_.id},
                    {QStringLiteral("name"), template_.name},
                    {QStringLiteral("seconds"), template_.seconds}};
    // An absent side stays out of the map, so setTemplateMap reads it back as absent and pageSize
    // keeps its default.
    if (template_.width) map.insert(QStringLiteral("width"), *template_.width);
    if (template_.height) map.insert(QStringLiteral("height"), *template_.height);
    return map;
}

void GraphicExportSheet::setTemplateMap(const QVariantMap& map) {
    const auto number = [&](const char* key) -> std::optional<double> {
        const QVariant v = map.value(QString::fromLatin1(key));
        bool ok = false;
        const double d = v.toDouble(&ok);
        // A missing, non-numeric, infinite or NaN value counts as absent: `seconds` then becomes 0
        // and a side falls back to the default in pageSize.
        if (!v.isValid() || v.isNull() || !ok || !std::isfinite(d)) return std::nullopt;
        return d;
    };
    template_.id = map.value(QStringLiteral("id")).toString();
    template_.name = map.value(QStringLiteral("name")).toString();
    template_.seconds = number("seconds").value_or(0);
    template_.width = number("width");
    template_.height = number("height");
    clearFile();
}

void GraphicExportSheet::setFields(const QJsonObject& fields) {
    // Setting equal values again must not throw away a finished file.
    if (fields == fields_) return;
    fields_ = fields;
    clearFile();
}

void GraphicExportSheet::setFormatName(const QString& raw) {
    // An unknown name is ignored without a signal; a known one still has to pass the MP4 rule in
    // setFormat.
    if (const auto format = GraphicExport::formatFromRaw(raw)) setFormat(*format);
}

QString GraphicExportSheet::defaultFileName() const {
    // Only the last extension is cut: "Q1.final.mp4" gives "Q1.final".
    return file_ ? QFileInfo(*file_).completeBaseName() : QString();
}

// progress_ is left alone, so an export under way keeps showing its progress and, below 1, keeps
// the main button disabled.
void GraphicExportSheet::clearFile() {
    file_.reset();
    emit changed();
}

void GraphicExportSheet::setFormat(GraphicExport::Format format) {
    if (format == GraphicExport::Format::mp4 && o_.transparent) return;  // the MP4 chip is disabled
    if (o_.format == format) return;
    o_.format = format;
    clearFile();
}
void GraphicExportSheet::setShortSide(std::int64_t shortSide) {
    if (o_.shortSide == shortSide) return;
    o_.shortSide = shortSide;
    clearFile();
}
void GraphicExportSheet::setShape(const QString& shape) {
    if (o_.shape == shape) return;
    o_.shape = shape;
    clearFile();
}
void GraphicExportSheet::setTransparent(bool transparent) {
    if (o_.transparent == transparent) return;
    o_.transparent = transparent;
    // Set directly, so both changes reach the view in one signal. Turning transparency off later
    // leaves MOV chosen.
    if (transparent && o_.format == GraphicExport::Format::mp4) o_.format = GraphicExport::Format::mov;
    clearFile();
}

QString GraphicExportSheet::title() const {
    return QStringLiteral("Export ") + template_.name;
}

QSize GraphicExportSheet::pageSize() const {
    if (o_.shape == u"9:16") return {1080, 1920};
    if (o_.shape == u"1:1") return {1080, 1080};
    if (o_.shape == u"16:9") return {1920, 1080};
    const double w = template_.width.value_or(860);
    const double h = template_.height.value_or(500);
    // The margin is 6% of the longer side, rounded, at both ends of each axis. For 860 x 500, 51.6
    // becomes 52 and pad is 104, which gives 964 x 604. Halving, rounding and doubling keep both
    // sides even.
    const double pad = 2.0 * double(nearest(std::max(w, h) * 0.06));
    return {int(2 * nearest((w + pad) / 2)), int(2 * nearest((h + pad) / 2))};
}

QString GraphicExportSheet::summary() const {
    const QSize page = pageSize();
    const int shorter = std::min(page.width(), page.height());
    // A page without size has no scale; its summary shows the smallest size.
    const double s = shorter > 0 ? double(o_.shortSide) / shorter : 0;
    // Gives an even number of at least 2. A 1920 x 1080 page at short side 720 has s = 2/3, so
    // 1920 becomes 2 x 640 = 1280 and 1080 becomes 720.
    const auto side = [&](int v) { return std::max<std::int64_t>(2, 2 * nearest(v * s / 2)); };
    QString text = QString::number(side(page.width())) + u'×' + QString::number(side(page.height())) +
                   QStringLiteral(" · ") + GraphicExport::rawValue(o_.format).toUpper() +
                   QStringLiteral(" · ") + QString::asprintf("%.1f", template_.seconds + 0.6) +
                   QStringLiteral(" s");
    if (checkerboard()) text += QStringLiteral(" · transparent");
    return text;
}

bool GraphicExportSheet::checkerboard() const {
    return o_.transparent && o_.format != GraphicExport::Format::mp4;
}

QString GraphicExportSheet::mainButtonTitle() const {
    return file_ ? QStringLiteral("Save…") : QStringLiteral("Export");
}

std::optional<QString> GraphicExportSheet::statusText() const {
    if (!progress_) return std::nullopt;
    if (*progress_ >= 1) return QStringLiteral("Done");
    // Truncated, so 0.999 reads 99% rather than 100%.
    return QStringLiteral("Rendering… ") + QString::number(qint64(std::trunc(*progress_ * 100))) + u'%';
}

void GraphicExportSheet::exportStarted() {
    problem_.reset();
    // Zero differs from no progress: it disables the main button, so a second press can't start
    // another export now.
    progress_ = 0.0;
    emit changed();
}

void GraphicExportSheet::exportProgressed(double progress) {
    progress_ = progress;
    emit changed();
}

// A file raises saving_, which asks for the save panel without another press. A failure clears the
// progress, which enables the main button for a new try. The fields are set before the signal, so
// the view never reads half of the change.
void GraphicExportSheet::exportEnded(const std::optional<QString>& file, const QString& error) {
    if (file) {
        file_ = *file;
        progress_ = 1.0;
        saving_ = true;
    } else {
        progress_.reset();
        problem_ = error;
    }
    emit changed();
}

// Runs the whole export inside the call, so its progress callback can hold a bare `this`;
// pressMainButton follows the same steps with a task.
void GraphicExportSheet::mainButton(const ExportRun& run) {
    if (file_) {
        saving_ = true;
        emit changed();
        return;
    }
    if (!mainButtonEnabled()) return;
    exportStarted();
    try {
        if (!run) throw std::runtime_error(unavailableText);
        exportEnded(run(template_, o_, [this](double p) { exportProgressed(p); }), {});
    } catch (const std::exception& e) {
        exportEnded(std::nullopt, QString::fromUtf8(e.what()));
    }
}

void GraphicExportSheet::pressMainButton() {
    if (file_) {
        saving_ = true;
        emit changed();
        return;
    }
    if (!mainButtonEnabled()) return;
    exportStarted();
    if (!exporter_) {
        exportEnded(std::nullopt, QString::fromUtf8(unavailableText));
        return;
    }
    // The callbacks may come after the sheet is gone, so they hold it weakly. template_ and o_ are
    // passed as copies, so later choices don't reach this export.
    QPointer<GraphicExportSheet> self(this);
    runExport(
        self, exporter_, template_, o_,
        [self](double p) {
            if (self) self->exportProgressed(p);
        },
        [self](const std::optional<QString>& file, const QString& error) {
            if (self) self->exportEnded(file, error);
        });
}

void GraphicExportSheet::saveTo(const QUrl& target) {
    if (!file_) return;
    const QString path = target.isLocalFile() ? target.toLocalFile() : target.toString();
    QString error;
    QFile source(*file_);
    QSaveFile out(path);
    if (!target.isLocalFile() || path.isEmpty()) {
        error = QStringLiteral("Choose a folder on this computer to save the file in.");
    } else if (!source.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("The exported file is gone. Export it again.");
    } else if (!out.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Couldn't save the file there: ") + out.errorString();
    } else {
        // A write that fails once the file is open is the disk filling up (or the user's quota); the partial
        // copy goes with `out`, so nothing half-written stays in the folder.
        bool writeFailed = false;
        while (!source.atEnd() && error.isEmpty()) {
            // Reads at most 1 MiB at a time, so a long movie never sits in memory whole; 2.5 MiB
            // takes three rounds. An empty chunk alone is no failure, hence the check of the
            // source's error.
            const QByteArray chunk = source.read(1 << 20);
            if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
                error = source.errorString();
            } else if (out.write(chunk) != chunk.size()) {
                error = out.errorString();
                writeFailed = true;
            }
        }
        if (error.isEmpty() && !out.commit()) {
            error = out.errorString();
            // commit can also fail while renaming, which has nothing to do with space, so only
            // these two errors get the disk-full text.
            writeFailed = out.error() == QFileDevice::WriteError || out.error() == QFileDevice::ResourceError;
        }
        if (writeFailed)
            error = QStringLiteral("There isn't room for the file there: the disk is full. Free some space or "
                                   "choose another folder, then save it again.");
        else if (!error.isEmpty())
            error = QStringLiteral("Couldn't save the file there: ") + error;
    }
    if (error.isEmpty())
        saveFinished(std::nullopt);
    else
        saveFinished(error);
}

void GraphicExportSheet::saveCancelled() {
    // Closing the panel after the save has ended changes nothing and sends no signal.
    if (!saving_) return;
    saving_ = false;
    emit changed();
}

void GraphicExportSheet::saveFinished(const std::optional<QString>& error) {
    // Lowered on both outcomes. After a failure file_ is still set, so the main button offers the
    // save again.
    saving_ = false;
    if (error) {
        problem_ = *error;
        emit changed();
        return;
    }
    emit changed();
    emit dismissRequested();
}

}  // namespace kestrune
