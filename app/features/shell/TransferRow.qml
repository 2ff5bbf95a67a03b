import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Colors.js" as Colors

// One file transfer as both sides show it: direction, name, progress and how it ended (where
// a received file was saved, or why it failed); an active one can be cancelled.
Rectangle {
    id: row

    required property var transfer
    signal cancelRequested(string id)

    implicitHeight: rowColumn.implicitHeight + 16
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
                text: row.transfer.sending ? "\u2191" : "\u2193"
                color: Colors.accent
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                text: row.transfer.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            ToolButton {
                visible: row.transfer.active
                text: "\u2715"
                implicitHeight: 28
                onClicked: row.cancelRequested(row.transfer.id)
            }
        }
        ProgressBar {
            Layout.fillWidth: true
            from: 0
            to: 1
            value: row.transfer.progress
        }
        Label {
            Layout.fillWidth: true
            text: row.transfer.statusText
            textFormat: Text.PlainText
            color: Colors.dim
            font.pixelSize: 12
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
