import QtQuick
import QtQuick.Controls
import "../../shell/Colors.js" as Colors

// A chip of the touch layout's bottom bar: a label, highlighted while its switch is on.
AbstractButton {
    id: chip

    property bool highlighted: false

    implicitWidth: Math.max(44, label.implicitWidth + 24)
    implicitHeight: 36
    hoverEnabled: true
    // A click leaves the keyboard with the remote desk.
    focusPolicy: Qt.NoFocus

    background: Rectangle {
        radius: 18
        color: chip.highlighted ? Qt.rgba(0.22, 0.74, 0.97, chip.down ? 0.4 : 0.22)
                                : chip.down ? Qt.lighter(Colors.surfaceRaised, 1.3)
                                            : Colors.surfaceRaised
        border.color: chip.highlighted ? Colors.accent : Colors.border
    }

    contentItem: Label {
        id: label
        text: chip.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: chip.highlighted ? Colors.accent : Colors.text
        font.pixelSize: 14
    }
}
