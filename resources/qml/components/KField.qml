// A text field on the faint ink fill of the app's forms.
import QtQuick
import QtQuick.Controls
import Kestrune

TextField {
    id: field

    Accessible.name: placeholderText
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body
    color: Theme.text
    placeholderTextColor: Theme.secondary
    selectByMouse: true
    padding: 14
    implicitHeight: 48
    background: Rectangle {
        radius: Theme.radiusSmall
        color: Theme.fieldFill
        border.width: field.activeFocus ? 1 : 0
        border.color: Theme.accent
    }
}
