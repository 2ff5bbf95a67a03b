import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellora
import "../shell/Colors.js" as Colors

// Connecting to another desk by its ID, with the receiving mode and the remote cursor.
Card {
    id: card

    required property DashboardController dashboard
    property bool compact: false

    // What the field says about the ID typed so far (see DashboardController.checkIdInput).
    readonly property var idCheck: card.dashboard.checkIdInput(idField.text)

    function connect() {
        if (!card.idCheck.valid)
            return
        card.dashboard.connectFromInputText(idField.text)
    }

    ColumnLayout {
        width: parent.width
        spacing: 14

        Label {
            text: "REMOTE DESK"
            color: Colors.dim
            font.pixelSize: 12
            font.bold: true
            font.letterSpacing: 1.5
        }

        GridLayout {
            Layout.fillWidth: true
            columns: card.compact ? 1 : 2
            columnSpacing: 12
            rowSpacing: 8
            TextField {
                id: idField
                Layout.fillWidth: true
                placeholderText: "Enter 9-digit Remote Pellora ID"
                inputMethodHints: Qt.ImhDigitsOnly
                font.pixelSize: 18
                onAccepted: card.connect()
            }
            Button {
                Layout.fillWidth: card.compact
                text: "Connect"
                highlighted: true
                enabled: card.idCheck.valid
                onClicked: card.connect()
            }
        }
        Label {
            objectName: "idInputMessage"
            Layout.fillWidth: true
            Layout.topMargin: -8
            visible: text.length > 0
            text: card.idCheck.message
            color: card.idCheck.isError ? Colors.red : Colors.dim
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Receiving Mode"
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: card.dashboard.qualityDescription
                color: Colors.dim
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }

        PresetChoice {
            Layout.fillWidth: true
            current: card.dashboard.qualityPreset
            onChosen: name => card.dashboard.setQualityMode(name)
        }

        ItemDelegate {
            Layout.fillWidth: true
            leftPadding: 0
            rightPadding: 0
            onClicked: card.dashboard.setShowRemoteCursor(!card.dashboard.showRemoteCursor)
            contentItem: RowLayout {
                Label {
                    Layout.fillWidth: true
                    text: "Show remote mouse cursor"
                }
                Switch {
                    checked: card.dashboard.showRemoteCursor
                    onToggled: card.dashboard.setShowRemoteCursor(checked)
                }
            }
        }
    }
}
