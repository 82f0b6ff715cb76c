// The app's side of the graphics templates: the editor of a template, its exports and deleting own ones.
#include "Kestrune/shell/KestruneApp.h"

#include "Kestrune/account/Account.h"
#include "Kestrune/catalogs/GraphicDetailModel.h"
#include "Kestrune/catalogs/GraphicsCatalog.h"
#include "Kestrune/export/GraphicExportSheet.h"
#include "Kestrune/export/GraphicPageFetch.h"
#include "Kestrune/graphics/WebGraphicsCapture.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "KestruneCore/media/RenderError.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QQmlEngine>

namespace kestrune {

// Returns null for an id the catalog doesn't know. Otherwise each call builds a new model holding
// its own services, so two calls with the same id give two independent editors.
QObject* KestruneApp::makeGraphicDetail(const QString& templateId) {
    const std::optional<GraphicTemplate> found = GraphicsCatalog::shared().find(templateId);
    if (!found) return nullptr;
    GraphicDetailModel::Services services;
    services.library = library_.get();
    services.defaults = defaults_;
    services.account = account_.get();
    // The model belongs to the QML engine and may outlive the bridge. The guarded pointer turns
    // null when the bridge is destroyed, and a null bridge takes the same path.
    QPointer<PhoneBridge> link = bridge_.get();
    services.addGraphic = [link](QString project, QString templateID, QJsonObject fields, QJsonValue at,
                                 std::optional<QString> position) -> QCoro::Task<ServerReply> {
        // A missing bridge is answered with an ordinary reply carrying the message, so the caller
        // handles it like other replies and no exception crosses the task.
        if (!link)
            co_return ServerReply{false, false,
                                  QStringLiteral("Kestro isn't connected right now. Check your internet and try again.")};
        co_return co_await link->addGraphic(std::move(project), std::move(templateID), std::move(fields), std::move(at),
                                            std::move(position));
    };
    auto* detail = new GraphicDetailModel(*found, std::move(services));
    // Nothing here keeps the pointer: the engine's garbage collector deletes the model once QML no
    // longer refers to it.
    QQmlEngine::setObjectOwnership(detail, QQmlEngine::JavaScriptOwnership);
    return detail;
}

void KestruneApp::wireGraphicExport(QObject* sheetObject) {
    auto* sheet = qobject_cast<GraphicExportSheet*>(sheetObject);
    // A null object or one of another class is left alone.
    if (!sheet) return;
    // Made at the first wiring and reused by later sheets; as a child of the app it is deleted
    // with it.
    if (!graphicsNetwork_) graphicsNetwork_ = new QNetworkAccessManager(this);
    // The sheet keeps the exporter and can run it later, so the app is held by a guarded pointer
    // instead of a bare `this`.
    QPointer<KestruneApp> self(this);
    sheet->setExporter([self](GraphicTemplate graphic, GraphicExport::Options options,
                              std::function<void(double)> progress, QObject* owner) -> QCoro::Task<QString> {
        auto* from = qobject_cast<GraphicExportSheet*>(owner);
        // Both pointers are tested before they are used below. The error leaves through the task,
        // to whoever awaits the export.
        if (!self || !from) throw RenderError("The export was stopped.");
        // The capture is made at the first export, so a sheet that is only opened doesn't create
        // one; later exports reuse it.
        if (!self->capture_) {
            WebGraphicsCapture::Options captureOptions;
            captureOptions.defaults = self->defaults_;
            self->capture_ = std::make_unique<WebGraphicsCapture>(std::move(captureOptions));
        }
        co_return co_await GraphicExport::exportTemplate(*self->graphicsNetwork_, *self->account_, *self->capture_,
                                                         graphic.id, graphic.name, from->fields(), options,
                                                         std::move(progress), owner);
    });
}

void KestruneApp::deleteGraphic(const QString& id) {
    // With a bridge the deletion is left to it; otherwise the template is taken straight out of
    // the catalog.
    if (bridge_)
        bridge_->deleteGraphic(id);
    else
        GraphicsCatalog::shared().removeMine(id);
}

}  // namespace kestrune
