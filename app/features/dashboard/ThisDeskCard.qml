import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellora
import "../shell/Colors.js" as Colors

// This desk: its ID to give out, the access mode and the background and login toggles.
Card {
    id: card

    required property DashboardController dashboard
    property bool compact: false
    signal configureRequested()

    ColumnLayout {
        width: parent.width
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "THIS DESK"
                color: Colors.dim
                font.pixelSize: 12
                font.bold: true
                font.letterSpacing: 1.5
            }
            Item { Layout.fillWidth: true }
            Label {
                text: card.dashboard.deviceName
                color: Colors.dim
                elide: Text.ElideRight
                Layout.maximumWidth: card.width / 2
            }
        }

        // The ID is what the user reads out: it is never squeezed, and "Copy ID" moves below it
        // when the card is too narrow for both on one line.
        GridLayout {
            id: idRow
            Layout.fillWidth: true
            columnSpacing: 12
            rowSpacing: 8
            columns: idText.implicitWidth + columnSpacing + copyButton.implicitWidth
                     <= card.availableWidth ? 2 : 1
            TextEdit {
                id: idText
                objectName: "deviceIdText"
                Layout.fillWidth: true
                Layout.minimumWidth: implicitWidth
                text: card.dashboard.formattedDeviceId
                readOnly: true
                selectByMouse: true
                color: Colors.accent
                selectionColor: Colors.accent
                selectedTextColor: Colors.background
                font.pixelSize: card.compact ? 30 : 38
                font.bold: true
                font.letterSpacing: 2
            }
            Button {
                id: copyButton
                text: "Copy ID"
                onClicked: card.dashboard.copyId()
            }
        }

        Label {
            objectName: "idConflictText"
            Layout.fillWidth: true
            visible: text !== ""
            text: card.dashboard.idConflictText
            textFormat: Text.PlainText
            color: Colors.amber
            wrapMode: Text.WordWrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                Layout.preferredWidth: 8
                Layout.preferredHeight: 8
                Layout.alignment: Qt.AlignVCenter
                radius: 4
                color: card.dashboard.unattendedEnabled ? Colors.green : Colors.accent
            }
            Label {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: card.dashboard.unattendedEnabled ? "Unattended access active"
                                                       : "Attended mode (requires approval)"
                elide: Text.ElideRight
            }
            Button {
                Layout.alignment: Qt.AlignVCenter
                text: "Configure"
                flat: true
                onClicked: card.configureRequested()
            }
        }

        Label {
            objectName: "signInNotice"
            Layout.fillWidth: true
            visible: text !== ""
            text: card.dashboard.signInNotice
            textFormat: Text.PlainText
            color: Colors.amber
            wrapMode: Text.WordWrap
        }

        Flow {
            Layout.fillWidth: true
            spacing: 8
            Switch {
                text: "Run in background"
                checked: card.dashboard.runInBackground
                onToggled: card.dashboard.setRunInBackground(checked)
            }
            Switch {
                text: "Autostart minimized"
                checked: card.dashboard.launchAtStartup
                onToggled: card.dashboard.setLaunchAtStartup(checked)
            }
            Button {
                text: "Hide to Tray"
                flat: true
                onClicked: card.dashboard.hideToTray()
            }
        }
    }
}
