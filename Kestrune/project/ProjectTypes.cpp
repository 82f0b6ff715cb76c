/*
 * Registers PlayerSource with QML from the initialiser of a function-local static, so repeated
 * calls register it a single time.
 */
#include "Kestrune/project/ProjectTypes.h"

#include "Kestrune/project/PlayerSource.h"

#include <QQmlEngine>

namespace kestrune {

void registerProjectTypes() {
    static const bool registered = [] {
        qmlRegisterType<PlayerSource>("Kestrune", 1, 0, "PlayerSource");
        return true;
    }();
    (void)registered;
}

}  // namespace kestrune
