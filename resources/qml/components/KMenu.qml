// A menu in the app's look: the card colour with a hairline edge and rounded corners, rows in the interface
// font with each action's shortcut at the right (`KMenuItem`). Actions added to it get such rows too.
import QtQuick
import QtQuick.Controls
import Kestrune

Menu {
    id: menu
    padding: 4
    delegate: KMenuItem {}
    background: Rectangle {
        implicitWidth: 220
        implicitHeight: 32
        color: Theme.card
        radius: 8
        border.color: Qt.tint(Theme.card, Theme.hairline)  // opaque, as the sheet's edge
    }
}
