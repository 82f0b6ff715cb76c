#pragma once

#include "Kestrune/export/GraphicTemplate.h"
#include "Kestrune/link/ServerRequests.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

class QNetworkRequest;

namespace kestrune {

class ProjectLibrary;
class UserDefaults;
class Account;

/// The template editor: one graphics template being filled in, the video it goes into, where and when it
/// shows there, and adding it. Texts are kept by field key (every kind but pictures); pictures as JPEG
/// bytes, at most 900 pixels on the long side. `fields` is the filled-in template as the preview and the
/// export take it (pictures as data URLs); the add sends pictures as clips imported into the video.
/// Everything is view state: nothing is kept once the editor closes. Main thread.
class GraphicDetailModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap graphic READ graphic CONSTANT)
    /// The fields shown first (those with no group), and those of the "Style" group.
    Q_PROPERTY(QVariantList plainFields READ plainFields CONSTANT)
    Q_PROPERTY(QVariantList styleFields READ styleFields CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY valuesChanged)
    Q_PROPERTY(QVariantMap fields READ fieldsMap NOTIFY valuesChanged)
    /// The picture of each picture field as a data URL, for its thumbnail.
    Q_PROPERTY(QVariantMap pictures READ pictures NOTIFY valuesChanged)
    /// Why the last picture chosen for a field was refused, by field key.
    Q_PROPERTY(QVariantMap pictureProblems READ pictureProblems NOTIFY valuesChanged)
    Q_PROPERTY(QString target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString targetTitle READ targetTitle NOTIFY targetChanged)
    /// The videos offered, each {name, title}.
    Q_PROPERTY(QVariantList videos READ videos NOTIFY targetChanged)
    Q_PROPERTY(int frameWidth READ frameWidth NOTIFY targetChanged)
    Q_PROPERTY(int frameHeight READ frameHeight NOTIFY targetChanged)
    Q_PROPERTY(QString position READ position WRITE setPosition NOTIFY placementChanged)
    Q_PROPERTY(QString when READ when WRITE setWhen NOTIFY placementChanged)
    Q_PROPERTY(QString atSeconds READ atSeconds WRITE setAtSeconds NOTIFY placementChanged)
    Q_PROPERTY(bool adding READ adding NOTIFY addingChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY addingChanged)

public:
    /// What the editor reaches outside itself.
    struct Services {
        ProjectLibrary* library = nullptr;  ///< required
        /// The server's add over the link.
        std::function<QCoro::Task<ServerReply>(QString project, QString templateID, QJsonObject fields,
                                               QJsonValue at, std::optional<QString> position)>
            addGraphic;
        UserDefaults* defaults = nullptr;  ///< `connectorURL`; none: the app's
        Account* account = nullptr;        ///< the identity token of own templates' prompts
        int retryMs = 1000;                ///< the wait before asking again for a video that hasn't reached the server
    };

    GraphicDetailModel(GraphicTemplate graphicTemplate, Services services, QObject* parent = nullptr);

    const GraphicTemplate& graphicTemplate() const { return template_; }
    QVariantMap graphic() const { return template_.toVariant(); }
    QVariantList plainFields() const;
    QVariantList styleFields() const;

    QVariantMap texts() const;
    const QMap<QString, QString>& textValues() const { return texts_; }
    Q_INVOKABLE void setText(const QString& key, const QString& text);
    /// The picture of a picture field from a file; a file that is not a picture leaves the field as it was.
    Q_INVOKABLE void choosePicture(const QString& key, const QUrl& file);
    void setPicture(const QString& key, const QByteArray& jpeg);
    const QMap<QString, QByteArray>& images() const { return images_; }
    QVariantMap pictures() const;
    QVariantMap pictureProblems() const { return pictureProblems_; }

    /// A colour field's colour: its text (its default while it has none) read, white when that fails.
    Q_INVOKABLE QColor colorOf(const QString& key) const;
    /// A picked colour, written as "#rrggbb".
    Q_INVOKABLE void setColor(const QString& key, const QColor& colour);
    /// A number field's slider: where it stands, its upper end, and its value as the text it writes.
    Q_INVOKABLE double sliderValue(const QString& key) const;
    Q_INVOKABLE double sliderTo(const QString& key) const;
    Q_INVOKABLE QString sliderText(const QString& key, double value) const;

    /// The filled-in template: every text, and {data: "data:image/jpeg;base64,..."} for each picture.
    QJsonObject fields() const;
    QVariantMap fieldsMap() const { return fields().toVariantMap(); }

    QString target() const { return target_; }
    void setTarget(const QString& target);
    QString targetTitle() const;
    QVariantList videos() const;
    int frameWidth() const { return frame_.width(); }
    int frameHeight() const { return frame_.height(); }
    QString position() const { return position_; }
    void setPosition(const QString& position);
    QString when() const { return when_; }
    void setWhen(const QString& when);
    QString atSeconds() const { return atSeconds_; }
    void setAtSeconds(const QString& text);
    bool adding() const { return adding_; }
    QString problem() const { return problem_.value_or(QString()); }
    const std::optional<QString>& problemText() const { return problem_; }

    /// The editor came into view: defaults into the texts not yet set, the open video as the target when it
    /// is one of the videos offered, then the frame of the target.
    Q_INVOKABLE void setUp();
    /// "Add to video": a new video made for it when none is chosen, the chosen one opened, pictures
    /// imported, then the server asked (again, up to five times, while the video hasn't reached it).
    Q_INVOKABLE void addToVideo();
    QCoro::Task<> add();
    /// Hands the export sheet (a GraphicExportSheet) this template and its values.
    Q_INVOKABLE void prepareExport(QObject* sheet) const;
    /// Sets up a copy-prompt model (CopyPromptModel) to ask for this template's prompt with the texts.
    Q_INVOKABLE void preparePrompt(QObject* promptModel);

    /// The copy-prompt request: POST <base>/graphics/prompt with {template, fields: texts}; an own template
    /// ("u:") carries the identity token, others none. Fails (none) when no address or token can be had.
    QCoro::Task<std::optional<std::pair<QNetworkRequest, QByteArray>>> promptRequest();

    /// The pixel size of a video by its settings' ratio.
    static QSize frameFor(const QString& ratio, qint64 customWidth, qint64 customHeight);

signals:
    void valuesChanged();
    void targetChanged();
    void placementChanged();
    void addingChanged();
    /// A successful add: the host closes the editor.
    void done();

private:
    const GraphicTemplate::Field* field(const QString& key) const;
    void updateFrame();
    void setAdding(bool adding, std::optional<QString> problem);

    GraphicTemplate template_;
    Services services_;
    QMap<QString, QString> texts_;
    QMap<QString, QByteArray> images_;
    QVariantMap pictureProblems_;
    QString target_;
    QString position_ = QStringLiteral("center");
    QString when_ = QStringLiteral("start");
    QString atSeconds_ = QStringLiteral("0");
    QSize frame_{1080, 1920};
    bool adding_ = false;
    std::optional<QString> problem_;
};

}  // namespace kestrune
