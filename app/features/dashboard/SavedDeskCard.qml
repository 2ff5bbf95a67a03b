import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../shell/Colors.js" as Colors

// One desk of the address book; a tap connects to it.
ItemDelegate {
    id: card

    required property var desk
    signal connectRequested()
    signal editRequested()
    signal removeRequested()

    padding: 16
    onClicked: card.connectRequested()

    background: Rectangle {
        radius: 12
        color: card.hovered ? Colors.surfaceRaised : Colors.surface
        border.color: card.hovered ? Colors.accent : Colors.border
    }

    contentItem: ColumnLayout {
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                width: 10
                height: 10
                radius: 5
                color: card.desk.isOnline ? Colors.green : "#475569"
            }
            Label {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: card.desk.alias
                font.bold: true
                font.pixelSize: 16
                elide: Text.ElideRight
            }
            LockIcon {
                visible: card.desk.unattendedReady
                ToolTip.visible: lockArea.containsMouse
                ToolTip.text: "Unattended Ready"
                MouseArea {
                    id: lockArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                }
            }
        }
        Label {
            // A desk named by its ID shows it once, as its title.
            visible: card.desk.alias !== card.desk.formattedId
            text: card.desk.formattedId
            color: Colors.accent
            font.pixelSize: 18
            font.letterSpacing: 1
        }
        Label {
            text: card.desk.isOnline ? "Online" : "Offline"
            color: card.desk.isOnline ? Colors.green : Colors.dim
            font.pixelSize: 12
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                text: "Edit"
                flat: true
                onClicked: card.editRequested()
            }
            Button {
                text: "Remove"
                flat: true
                Material.foreground: Colors.red
                onClicked: card.removeRequested()
            }
        }
    }
}
