import QtQuick
import QtQuick.Controls
import "../../shell/Colors.js" as Colors

// A toolbar button that shows a drawn icon (with a drop-down arrow when it opens a menu). Its
// text is not shown: it is the tooltip and the button's accessible name.
ToolButton {
    id: button

    property string glyph
    property bool opensMenu: false

    ToolTip.visible: hovered
    ToolTip.text: text
    implicitWidth: (opensMenu ? 52 : 40)

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 3
            GlyphIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                name: button.glyph
                color: button.checked ? Colors.accent : Colors.text
            }
            Label {
                visible: button.opensMenu
                anchors.verticalCenter: parent.verticalCenter
                text: "\u25BE"
                color: Colors.text
                font.pixelSize: 11
            }
        }
    }
}
