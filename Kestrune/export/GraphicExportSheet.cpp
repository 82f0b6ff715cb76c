#include "Kestrune/export/GraphicExportSheet.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {
std::int64_t nearest(double x) {
    return std::int64_t(std::llround(x));
}
}  // namespace

GraphicExportSheet::GraphicExportSheet(GraphicTemplate tmpl, QObject* parent)
    : QObject(parent), template_(std::move(tmpl)) {}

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
    const double pad = 2.0 * double(nearest(std::max(w, h) * 0.06));
    return {int(2 * nearest((w + pad) / 2)), int(2 * nearest((h + pad) / 2))};
}

QString GraphicExportSheet::summary() const {
    const QSize page = pageSize();
    const int shorter = std::min(page.width(), page.height());
    // A page without size has no scale; its summary shows the smallest size.
    const double s = shorter > 0 ? double(o_.shortSide) / shorter : 0;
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
    return QStringLiteral("Rendering… ") + QString::number(qint64(std::trunc(*progress_ * 100))) + u'%';
}

void GraphicExportSheet::mainButton(const ExportRun& run) {
    if (file_) {
        saving_ = true;
        emit changed();
        return;
    }
    if (!mainButtonEnabled()) return;
    problem_.reset();
    progress_ = 0.0;
    emit changed();
    try {
        if (!run) throw std::runtime_error("Exporting graphics isn't available in this build.");
        const QString made = run(template_, o_, [this](double p) {
            progress_ = p;
            emit changed();
        });
        file_ = made;
        progress_ = 1.0;
        saving_ = true;
    } catch (const std::exception& e) {
        progress_.reset();
        problem_ = QString::fromUtf8(e.what());
    }
    emit changed();
}

void GraphicExportSheet::saveFinished(const std::optional<QString>& error) {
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
