import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../shell/Colors.js" as Colors

// A menu built from the controller's entries ({divider, label, hint, command, checked}):
// choosing an entry reports its command.
Menu {
    id: menu

    property var entries: []

    signal chosen(string command)

    width: 300
    // Long menus (the keys) scroll inside the window instead of running off it.
    topMargin: 56
    bottomMargin: 8
    background: Rectangle {
        color: Colors.surfaceRaised
        radius: 8
        border.color: Colors.border
    }

    Repeater {
        model: menu.entries

        MenuItem {
            id: entry
            required property var modelData
            readonly property bool divider: modelData.divider
            enabled: !divider
            // Shown by the label below; the item's own text names it for accessibility.
            text: modelData.label
            height: divider ? 9 : implicitHeight
            checkable: modelData.checked
            checked: modelData.checked
            onTriggered: menu.chosen(modelData.command)

            contentItem: Item {
                implicitHeight: entry.divider ? 1 : entryRow.implicitHeight
                implicitWidth: entryRow.implicitWidth

                Rectangle {
                    visible: entry.divider
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: Colors.border
                }
                RowLayout {
                    id: entryRow
                    visible: !entry.divider
                    anchors.fill: parent
                    Label {
                        Layout.fillWidth: true
                        text: (entry.modelData.checked ? "\u2713 " : "") + entry.modelData.label
                        color: entry.modelData.checked ? Colors.accent : Colors.text
                        elide: Text.ElideRight
                    }
                    Label {
                        text: entry.modelData.hint
                        color: Colors.dim
                        font.pixelSize: 12
                    }
                }
            }
            indicator: null
        }
    }
}
