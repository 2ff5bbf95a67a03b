import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../shell"
import "../../shell/Colors.js" as Colors

// The file-transfer card: "Send Files", then every transfer with its direction, name,
// progress and status, or a hint while there are none.
Pane {
    id: panel

    property bool narrow: false
    property var transfers: []

    signal closeRequested()
    signal sendRequested()
    signal cancelRequested(string id)

    padding: 16
    Material.elevation: 6
    background: Rectangle {
        color: Colors.surface
        radius: 12
        border.color: Colors.border
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: "File Transfer"
                font.pixelSize: 18
                font.bold: true
            }
            ToolButton {
                text: "\u2715"
                onClicked: panel.closeRequested()
            }
        }

        Button {
            objectName: "sendFilesButton"
            Layout.fillWidth: true
            text: panel.narrow ? "Send Files" : "Send Files (or Drag && Drop)"  // "&&" shows one "&"
            highlighted: true
            onClicked: panel.sendRequested()
        }

        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: panel.transfers.length > 0
            clip: true
            spacing: 8
            model: panel.transfers

            delegate: TransferRow {
                required property var modelData
                width: ListView.view.width
                transfer: modelData
                onCancelRequested: id => panel.cancelRequested(id)
            }
        }

        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: panel.transfers.length === 0
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Colors.dim
            text: panel.narrow ? "Tap \"Send Files\" above to transfer\nfiles directly P2P."
                               : "Drop any file onto the screen\nto send it directly P2P."
        }
    }
}
