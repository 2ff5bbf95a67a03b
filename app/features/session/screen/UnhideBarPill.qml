import QtQuick
import QtQuick.Controls
import "../../shell/Colors.js" as Colors

// A small rounded button that brings a hidden bar back: an arrow and a text.
AbstractButton {
    id: pill

    // "\u25BE" (down) for a bar above, "\u25B4" (up) for one below.
    property string arrow: "\u25BE"

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 14
    rightPadding: 14
    topPadding: 6
    bottomPadding: 6
    hoverEnabled: true
    // A click leaves the keyboard with the remote desk.
    focusPolicy: Qt.NoFocus

    background: Rectangle {
        radius: height / 2
        color: pill.down ? Qt.darker(Colors.surfaceRaised, 1.2)
                         : pill.hovered ? Qt.lighter(Colors.surfaceRaised, 1.2)
                                        : Colors.surfaceRaised
        border.color: Colors.border
        opacity: 0.92
    }

    contentItem: Row {
        spacing: 6
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.arrow
            color: Colors.accent
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: pill.text
            color: Colors.text
        }
    }
}
