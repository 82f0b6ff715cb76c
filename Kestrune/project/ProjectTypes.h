#pragma once

namespace kestrune {

/// Registers the project screen's QML types (module "Kestrune"); once per process, before the first engine
/// loads.
void registerProjectTypes();

}  // namespace kestrune
