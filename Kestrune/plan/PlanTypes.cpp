/*
 * Makes the plan tab's C++ types available to QML under the module name Kestrune, version 1.0. It
 * has to run before any QML that imports these types is loaded.
 */
#include "Kestrune/plan/PlanTypes.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/catalogs/SampleClip.h"
#include "Kestrune/catalogs/SampleVideo.h"
#include "Kestrune/catalogs/VideoStylesGalleryModel.h"
#include "Kestrune/export/GraphicExportSheet.h"
#include "Kestrune/plan/CaptionPickerModel.h"
#include "Kestrune/plan/MakeWithSheetModel.h"
#include "Kestrune/plan/PlanTabModel.h"
#include "Kestrune/plan/SettingsSheetModel.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QQmlEngine>

namespace kestrune {

void registerPlanTypes() {
    // The lambda runs when this static is first initialised, which C++ does once even if several
    // threads call at the same time.
    static const bool registered = [] {
        qmlRegisterType<PlanTabModel>("Kestrune", 1, 0, "PlanTabModel");
        qmlRegisterType<CaptionPickerModel>("Kestrune", 1, 0, "CaptionPickerModel");
        qmlRegisterType<SettingsSheetModel>("Kestrune", 1, 0, "SettingsSheetModel");
        qmlRegisterType<MakeWithSheetModel>("Kestrune", 1, 0, "MakeWithSheetModel");
        qmlRegisterType<GraphicExportSheet>("Kestrune", 1, 0, "GraphicExportSheet");
        qmlRegisterType<SampleClip>("Kestrune", 1, 0, "SampleClip");
        qmlRegisterType<SampleVideo>("Kestrune", 1, 0, "SampleVideo");
        qmlRegisterType<VideoStylesGalleryModel>("Kestrune", 1, 0, "VideoStylesGalleryModel");
        // QML creates the models above itself, but the caption catalog is one shared object, so
        // the engine gets it through this callback.
        qmlRegisterSingletonType<CaptionCatalog>("Kestrune", 1, 0, "Captions", [](QQmlEngine*, QJSEngine*) {
            QObject* catalog = &CaptionCatalog::shared();
            // Without this the QML engine would take ownership and delete the shared catalog,
            // which C++ code still uses, when the engine is destroyed.
            QQmlEngine::setObjectOwnership(catalog, QQmlEngine::CppOwnership);
            return catalog;
        });
        return true;
    }();
    (void)registered;
}

}  // namespace kestrune
