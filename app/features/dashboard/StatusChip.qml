import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "../shell/Colors.js" as Colors

// The signaling status; a tap asks for a reconnection.
AbstractButton {
    id: chip

    property string tone: "error"

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 30
    hoverEnabled: true

    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0)
        border.color: Colors.tone(chip.tone)
        opacity: chip.hovered ? 1.0 : 0.85
    }

    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: Colors.tone(chip.tone)
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: chip.text
                color: Colors.tone(chip.tone)
                font.pixelSize: 13
                font.bold: true
            }
        }
    }
}
