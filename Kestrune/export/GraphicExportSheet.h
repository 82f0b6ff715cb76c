#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

#include "Kestrune/export/GraphicExport.h"

namespace kestrune {

/// The catalog template an export sheet is opened for (the fields the sheet reads).
struct GraphicTemplate {
    QString id;
    QString name;
    double seconds = 0;
    std::optional<double> width;
    std::optional<double> height;
};

/// The model of the sheet that turns one graphics template into a file: the options being chosen, their
/// rules, the preview's page size and summary line, and the states of an export and its save (ready,
/// exporting, exported, failed). The view draws it and calls its setters; main thread only.
class GraphicExportSheet : public QObject {
    Q_OBJECT

public:
    /// How the sheet reaches the export: the template, the options and a progress callback; answers the
    /// exported file or throws the export's error. Set by the app; none fails the export with a clear error.
    using ExportRun = std::function<QString(const GraphicTemplate&, const GraphicExport::Options&,
                                            const std::function<void(double)>& progress)>;

    explicit GraphicExportSheet(GraphicTemplate tmpl, QObject* parent = nullptr);

    const GraphicTemplate& graphicTemplate() const { return template_; }
    const GraphicExport::Options& options() const { return o_; }
    const std::optional<double>& progress() const { return progress_; }
    const std::optional<QString>& problem() const { return problem_; }
    const std::optional<QString>& file() const { return file_; }
    bool saving() const { return saving_; }

    // The options. Every change clears `file`; turning transparency on for MP4 chooses MOV.
    void setFormat(GraphicExport::Format format);
    void setShortSide(std::int64_t shortSide);
    void setShape(const QString& shape);
    void setTransparent(bool transparent);

    /// "Export <name>".
    QString title() const;
    /// The page size W x H of the shape: 1080 x 1920, 1080 x 1080, 1920 x 1080, or the template's own size
    /// with a margin ("card"; 964 x 604 for a template without one).
    QSize pageSize() const;
    /// "1724×1080 · MP4 · 3.6 s" and " · transparent" for GIF and MOV with transparency.
    QString summary() const;
    /// Whether the preview shows a checkerboard (transparency kept) or black.
    bool checkerboard() const;
    bool mp4Enabled() const { return !o_.transparent; }
    /// "Export" until a file exists, then "Save…"; disabled while an export runs.
    QString mainButtonTitle() const;
    bool mainButtonEnabled() const { return !progress_ || *progress_ >= 1; }
    /// "Rendering… 42%" while exporting, "Done" at 1, nothing without progress.
    std::optional<QString> statusText() const;

    /// The main button: opens the save panel again for an exported file, else runs the export.
    void mainButton(const ExportRun& run);
    /// The save panel's end: success closes the sheet, a failure shows its text.
    void saveFinished(const std::optional<QString>& error);

signals:
    void changed();
    void dismissRequested();

private:
    void clearFile();

    GraphicTemplate template_;
    GraphicExport::Options o_;
    std::optional<double> progress_;
    std::optional<QString> problem_;
    std::optional<QString> file_;
    bool saving_ = false;
};

}  // namespace kestrune
