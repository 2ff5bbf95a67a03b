import QtQuick
import "../shell/Colors.js" as Colors

// A small padlock drawn with shapes (no icon font is needed).
Item {
    implicitWidth: 14
    implicitHeight: 16

    Rectangle {
        x: 3
        y: 0
        width: 8
        height: 10
        radius: 4
        color: "transparent"
        border.color: Colors.accent
        border.width: 2
    }
    Rectangle {
        x: 0
        y: 6
        width: 14
        height: 10
        radius: 2
        color: Colors.accent
    }
}
