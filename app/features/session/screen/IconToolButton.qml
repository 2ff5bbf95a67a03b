import QtQuick
import QtQuick.Controls
import "../../shell/Colors.js" as Colors

// A toolbar button that shows a drawn icon (with a drop-down arrow when it opens a menu). Its
// text is not shown: it is the tooltip and the button's accessible name.
ToolButton {
    id: button

    property string glyph
    property bool opensMenu: false
    // The menu it opens is showing: the tooltip would sit on top of it.
    property bool menuShown: false

    ToolTip.visible: hovered && !menuShown
    ToolTip.text: text
    implicitWidth: (opensMenu ? 52 : 40)
    // A click leaves the keyboard with the remote desk.
    focusPolicy: Qt.NoFocus

    contentItem: Item {
        opacity: button.enabled ? 1 : 0.35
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
