import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.platform as Platform
import Pellora
import "../shell"
import "../shell/Colors.js" as Colors

// The bar of a running host session: who is connected and for how long, or how far the
// session has come; "Disconnect" / "Cancel". Connected: the "Allow control" and "Allow file
// transfer" switches, and "Send Files" while file transfer is allowed. A session the user
// approved shows the connection code to compare with the person connecting.
Pane {
    id: bar

    required property DashboardController dashboard
    readonly property color tint: dashboard.hostBarConnected ? Colors.green : Colors.amber

    padding: 14
    Material.elevation: 0
    background: Rectangle {
        radius: 10
        color: Qt.rgba(bar.tint.r, bar.tint.g, bar.tint.b, 0.12)
        border.color: bar.tint
    }

    ColumnLayout {
        width: parent.width
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                width: 10
                height: 10
                radius: 5
                color: bar.tint
            }
            Label {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: bar.dashboard.hostBarText
                wrapMode: Text.Wrap
                font.bold: true
            }
            Button {
                text: bar.dashboard.hostBarConnected ? "Disconnect" : "Cancel"
                highlighted: true
                Material.accent: Colors.red
                onClicked: bar.dashboard.endHostSession()
            }
        }

        // An approved session: the code both people read out to each other.
        Label {
            objectName: "hostLinkCode"
            Layout.fillWidth: true
            visible: text.length > 0
            textFormat: Text.PlainText
            text: bar.dashboard.hostLinkCodeText
            wrapMode: Text.Wrap
            color: Colors.text
        }

        Flow {
            Layout.fillWidth: true
            spacing: 8
            visible: bar.dashboard.hostBarConnected
            Switch {
                id: allowControl
                text: "Allow control"
                checked: bar.dashboard.hostAllowControl
                onToggled: bar.dashboard.setHostAllowControl(checked)
            }
            Switch {
                text: "Allow file transfer"
                checked: bar.dashboard.hostAllowFileTransfer
                onToggled: bar.dashboard.setHostAllowFileTransfer(checked)
            }
            Button {
                objectName: "hostSendFilesButton"
                text: "Send Files"
                flat: true
                visible: bar.dashboard.hostAllowFileTransfer
                onClicked: filePicker.open()
            }
            Label {
                // Centred on the switches' row.
                height: allowControl.height
                verticalAlignment: Text.AlignVCenter
                text: bar.dashboard.hostQualityChip
                color: Colors.dim
                padding: 6
            }
        }

        // Files both ways, as the client's transfer panel shows them.
        Repeater {
            model: bar.dashboard.hostTransfers
            delegate: TransferRow {
                required property var modelData
                Layout.fillWidth: true
                transfer: modelData
                onCancelRequested: id => bar.dashboard.cancelTransfer(id)
            }
        }
    }

    Platform.FileDialog {
        id: filePicker
        title: "Send Files"
        fileMode: Platform.FileDialog.OpenFiles
        // Not the directory the program happened to be started in.
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        onAccepted: bar.dashboard.sendFiles(files)
    }
}
