import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../shell/Colors.js" as Colors

// A switch with a title and a subtitle; a tap anywhere on the row toggles it.
ItemDelegate {
    id: row

    property string title
    property string subtitle
    property bool value
    property color subtitleColor: Colors.dim
    signal toggledTo(bool value)

    leftPadding: 0
    rightPadding: 0
    onClicked: row.toggledTo(!row.value)

    contentItem: RowLayout {
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                Layout.fillWidth: true
                text: row.title
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                text: row.subtitle
                color: row.subtitleColor
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
        }
        Switch {
            checked: row.value
            onToggled: row.toggledTo(checked)
        }
    }
}
