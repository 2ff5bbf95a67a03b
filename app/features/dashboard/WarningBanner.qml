import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../shell/Colors.js" as Colors

// A warning across the dashboard with one action button (none without a label).
Pane {
    id: banner

    property string message
    property string buttonLabel
    property string icon: "\u26A0"
    signal activated()

    padding: 14
    Material.elevation: 0
    background: Rectangle {
        radius: 10
        color: Qt.rgba(0.96, 0.62, 0.04, 0.12)
        border.color: Colors.amber
    }

    RowLayout {
        width: parent.width
        spacing: 12
        Label {
            text: banner.icon
            color: Colors.amber
            font.pixelSize: 18
        }
        Label {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: banner.message
            wrapMode: Text.Wrap
            color: Colors.text
        }
        Button {
            visible: banner.buttonLabel !== ""
            text: banner.buttonLabel
            highlighted: true
            Material.accent: Colors.amber
            onClicked: banner.activated()
        }
    }
}
