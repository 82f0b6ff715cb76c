#pragma once

namespace kestrune {

/// Registers the plan tab's models with the `Kestrune` QML module (PlanTabModel, CaptionPickerModel,
/// SettingsSheetModel, MakeWithSheetModel, and the graphic export sheet's GraphicExportSheet) and the caption catalog as the singleton `Captions`. Once per
/// process; later calls do nothing.
void registerPlanTypes();

}  // namespace kestrune
