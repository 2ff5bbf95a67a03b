import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../shell/Colors.js" as Colors

// A segmented choice of one of several named options (by default the quality presets).
Rectangle {
    id: choice

    property string current
    property var options: [
        { name: "speed", label: "Speed" },
        { name: "balanced", label: "Balanced" },
        { name: "quality", label: "Quality" }
    ]
    signal chosen(string name)

    implicitHeight: 40
    radius: 8
    color: "transparent"
    border.color: Colors.border

    RowLayout {
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3

        Repeater {
            model: choice.options
            delegate: AbstractButton {
                id: segment
                required property var modelData
                readonly property bool selected: choice.current === modelData.name
                Layout.fillWidth: true
                Layout.fillHeight: true
                hoverEnabled: true
                onClicked: choice.chosen(modelData.name)
                background: Rectangle {
                    radius: 6
                    color: segment.selected ? Colors.accent
                                            : (segment.hovered ? Colors.surfaceRaised : "transparent")
                }
                contentItem: Label {
                    text: segment.modelData.label
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.bold: segment.selected
                    color: segment.selected ? Colors.background : Colors.text
                }
            }
        }
    }
}
