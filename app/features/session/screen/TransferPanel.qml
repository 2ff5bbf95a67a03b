import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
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

            delegate: Rectangle {
                id: row
                required property var modelData
                width: ListView.view.width
                height: rowColumn.implicitHeight + 16
                radius: 8
                color: Colors.surfaceRaised

                ColumnLayout {
                    id: rowColumn
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 4

                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: row.modelData.sending ? "\u2191" : "\u2193"
                            color: Colors.accent
                            font.bold: true
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        ToolButton {
                            visible: row.modelData.active
                            text: "\u2715"
                            implicitHeight: 28
                            onClicked: panel.cancelRequested(row.modelData.id)
                        }
                    }
                    ProgressBar {
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: row.modelData.progress
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.statusText
                        color: Colors.dim
                        font.pixelSize: 12
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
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
