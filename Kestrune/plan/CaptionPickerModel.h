#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

namespace kestrune {

class CaptionCatalog;

/// The caption style chooser: the style in force, what the user tapped (nothing yet, "None", or a style),
/// the filter chip and the sections shown under it. It reports a choice only on confirm. Main thread.
class CaptionPickerModel : public QObject {
    Q_OBJECT
    /// The style id in force when the sheet opens; null means no captions.
    Q_PROPERTY(QVariant current READ current WRITE setCurrent NOTIFY changed)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QStringList filterNames READ filterNames NOTIFY sectionsChanged)
    /// [{name, none (the "None" tile leads it), styles: [style…]}]. It changes with the filter and the
    /// catalog only, not with a tap, so the tiles (and the samples they play) stay while the user picks.
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)
    /// The tapped choice, else `current`: a style id, or null for no captions.
    Q_PROPERTY(QVariant shown READ shown NOTIFY changed)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)

public:
    explicit CaptionPickerModel(QObject* parent = nullptr);

    QVariant current() const;
    void setCurrent(const QVariant& id);
    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter);
    QStringList filterNames() const;
    QVariantList sections() const;
    QVariant shown() const;
    QString confirmLabel() const;

    Q_INVOKABLE void pick(const QString& id);
    Q_INVOKABLE void pickNone();
    /// Reports the shown choice through `chosen`.
    Q_INVOKABLE void confirm();
    /// Starts a new presentation: nothing tapped, the chip "All", the catalog refreshed.
    Q_INVOKABLE void reset();

signals:
    void changed();
    void sectionsChanged();
    void chosen(const QVariant& id);

private:
    std::optional<QString> shownChoice() const;

    std::optional<QString> current_;
    std::optional<std::optional<QString>> picked_;
    QString filter_ = QStringLiteral("All");
};

}  // namespace kestrune
