#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "Kestrune/export/GraphicExport.h"
#include "Kestrune/export/GraphicTemplate.h"

namespace kestrune {

/// The model of the sheet that turns one graphics template into a file: the options being chosen, their
/// rules, the preview's page size and summary line, and the states of an export and its save (ready,
/// exporting, exported, failed). The view draws it and calls its setters; main thread only.
class GraphicExportSheet : public QObject {
    Q_OBJECT
    /// The template as a map of `id`, `name`, `seconds` and the optional `width` and `height`.
    Q_PROPERTY(QVariantMap graphicTemplate READ templateMap WRITE setTemplateMap NOTIFY changed)
    /// The filled-in values of the template's fields, as the page request sends them (pictures as data URLs).
    Q_PROPERTY(QVariantMap fields READ fieldsMap WRITE setFieldsMap NOTIFY changed)
    Q_PROPERTY(QString format READ formatName WRITE setFormatName NOTIFY changed)
    Q_PROPERTY(int shortSide READ shortSideValue WRITE setShortSideValue NOTIFY changed)
    Q_PROPERTY(QString shape READ shapeName WRITE setShape NOTIFY changed)
    Q_PROPERTY(bool transparent READ transparent WRITE setTransparent NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(int pageWidth READ pageWidth NOTIFY changed)
    Q_PROPERTY(int pageHeight READ pageHeight NOTIFY changed)
    Q_PROPERTY(bool checkerboard READ checkerboard NOTIFY changed)
    Q_PROPERTY(bool mp4Enabled READ mp4Enabled NOTIFY changed)
    Q_PROPERTY(QString mainButtonTitle READ mainButtonTitle NOTIFY changed)
    Q_PROPERTY(bool mainButtonEnabled READ mainButtonEnabled NOTIFY changed)
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(QString status READ statusLine NOTIFY changed)
    Q_PROPERTY(QString problemText READ problemText NOTIFY changed)
    Q_PROPERTY(QString filePath READ filePath NOTIFY changed)
    Q_PROPERTY(QString defaultFileName READ defaultFileName NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)

public:
    /// How the sheet reaches the export: the template, the options and a progress callback; answers the
    /// exported file or throws the export's error. Set by the app; none fails the export with a clear error.
    using ExportRun = std::function<QString(const GraphicTemplate&, const GraphicExport::Options&,
                                            const std::function<void(double)>& progress)>;

    /// The export as a task on the main thread: progress reports arrive there; ends with the file or throws.
    /// `owner` is the sheet: its destruction stops the file's write (GraphicExport::writeFileAsync).
    using ExportTask = std::function<QCoro::Task<QString>(
        GraphicTemplate, GraphicExport::Options, std::function<void(double)> progress, QObject* owner)>;

    explicit GraphicExportSheet(QObject* parent = nullptr);
    explicit GraphicExportSheet(GraphicTemplate tmpl, QObject* parent = nullptr);

    /// How `pressMainButton` exports. Without one the export fails with a clear error. The task's `owner` is
    /// this sheet, whose `fields` are the values to export.
    void setExporter(ExportTask exporter) { exporter_ = std::move(exporter); }

    QVariantMap templateMap() const;
    void setTemplateMap(const QVariantMap& map);
    const QJsonObject& fields() const { return fields_; }
    void setFields(const QJsonObject& fields);
    QVariantMap fieldsMap() const { return fields_.toVariantMap(); }
    void setFieldsMap(const QVariantMap& map) { setFields(QJsonObject::fromVariantMap(map)); }

    const GraphicTemplate& graphicTemplate() const { return template_; }
    const GraphicExport::Options& options() const { return o_; }
    const std::optional<double>& progress() const { return progress_; }
    const std::optional<QString>& problem() const { return problem_; }
    const std::optional<QString>& file() const { return file_; }
    bool saving() const { return saving_; }
    QString formatName() const { return GraphicExport::rawValue(o_.format); }
    void setFormatName(const QString& raw);
    int shortSideValue() const { return int(o_.shortSide); }
    void setShortSideValue(int shortSide) { setShortSide(shortSide); }
    QString shapeName() const { return o_.shape; }
    bool transparent() const { return o_.transparent; }
    int pageWidth() const { return pageSize().width(); }
    int pageHeight() const { return pageSize().height(); }
    bool hasProgress() const { return progress_.has_value(); }
    double progressValue() const { return progress_.value_or(0); }
    QString statusLine() const { return statusText().value_or(QString()); }
    QString problemText() const { return problem_.value_or(QString()); }
    QString filePath() const { return file_.value_or(QString()); }
    /// The save panel's name: the exported file's name without its extension.
    QString defaultFileName() const;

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

    /// The main button of the view: the save panel again for an exported file, else the export with the
    /// exporter, without waiting for it. Settings changed while it runs neither stop nor restart it.
    Q_INVOKABLE void pressMainButton();
    /// The save panel's choice: copies the exported file there (replacing a file of that name) and closes
    /// the sheet, or shows why it couldn't and keeps the file. The copy is written under a temporary name
    /// and renamed once whole: a full disk leaves nothing half-written there and an earlier file as it was,
    /// and the sheet says that the disk is full.
    Q_INVOKABLE void saveTo(const QUrl& target);
    /// The save panel closed without saving: the sheet stays with its file.
    Q_INVOKABLE void saveCancelled();
    /// "Cancel": closes the sheet at any time; a running export goes on and reaches no screen.
    Q_INVOKABLE void cancel() { emit dismissRequested(); }

signals:
    void changed();
    void dismissRequested();

private:
    void clearFile();
    void exportStarted();
    void exportProgressed(double progress);
    void exportEnded(const std::optional<QString>& file, const QString& error);

    GraphicTemplate template_;
    QJsonObject fields_;
    GraphicExport::Options o_;
    std::optional<double> progress_;
    std::optional<QString> problem_;
    std::optional<QString> file_;
    bool saving_ = false;
    ExportTask exporter_;
};

}  // namespace kestrune
