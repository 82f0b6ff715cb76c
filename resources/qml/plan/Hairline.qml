import QtQuick
import Kestrune

Rectangle {
    width: parent ? parent.width : 0
    height: 1
    color: Theme.hairline
}
