import QtQuick
import QtQuick.Controls
import "../../shell/Colors.js" as Colors

// The on-screen scroll wheel: a handle that moves it (double-tap puts it back at the right
// edge), arrows that scroll while held, a track that scrolls as it is dragged, and a close
// button. Every rule is the controller's; this only reports presses and drags.
Rectangle {
    id: wheel

    required property QtObject controller
    property bool active: false
    property real grip: 0

    width: 40
    height: column.implicitHeight + 8
    radius: 20
    color: Qt.rgba(0.06, 0.09, 0.16, 0.82)
    border.color: active ? Colors.accent : Colors.border
    border.width: active ? 2 : 1

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 4
        spacing: 2

        // Move handle.
        MouseArea {
            objectName: "scrollWheelHandle"
            width: 36
            height: 28
            cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            hoverEnabled: true
            property point last
            onPressed: mouse => last = mapToItem(null, mouse.x, mouse.y)
            onPositionChanged: mouse => {
                if (!pressed)
                    return
                const now = mapToItem(null, mouse.x, mouse.y)
                wheel.controller.wheelMove(now.x - last.x, now.y - last.y)
                last = now
            }
            onReleased: wheel.controller.wheelMoveEnd()
            onCanceled: wheel.controller.wheelMoveEnd()
            onDoubleClicked: wheel.controller.wheelReset()
            ToolTip.visible: containsMouse && !pressed
            ToolTip.text: "Drag to move scroll bar (double-tap to reset)"
            Label {
                anchors.centerIn: parent
                text: "\u2807\u2807"
                color: Colors.dim
            }
        }

        ArrowButton {
            objectName: "scrollWheelUp"
            direction: 1
            Accessible.name: "Scroll up"
        }

        // The track: dragging it scrolls; the grip follows the finger a little.
        Rectangle {
            objectName: "scrollWheelTrack"
            x: 3
            width: 30
            height: 112
            radius: 15
            color: Qt.rgba(1, 1, 1, 0.06)
            Accessible.name: "Scroll wheel: drag up or down"
            Column {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: wheel.grip
                spacing: 4
                Repeater {
                    model: 3
                    Rectangle {
                        width: 16
                        height: 2
                        radius: 1
                        color: Colors.dim
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                preventStealing: true
                property real lastY
                onPressed: mouse => {
                    lastY = mouse.y
                    wheel.controller.wheelTrackStart()
                }
                onPositionChanged: mouse => {
                    wheel.controller.wheelTrackUpdate(mouse.y - lastY)
                    lastY = mouse.y
                }
                onReleased: wheel.controller.wheelTrackEnd()
                onCanceled: wheel.controller.wheelTrackEnd()
                onWheel: w => wheel.controller.wheelScroll(w.angleDelta.y > 0 ? 120 : -120)
            }
        }

        ArrowButton {
            objectName: "scrollWheelDown"
            direction: -1
            Accessible.name: "Scroll down"
        }

        ToolButton {
            objectName: "scrollWheelClose"
            width: 36
            height: 28
            text: "\u00D7"
            Accessible.name: "Hide scroll bar"
            ToolTip.visible: hovered
            ToolTip.text: "Hide scroll bar"
            onClicked: wheel.controller.wheelClose()
        }
    }

    component ArrowButton: MouseArea {
        property int direction: 1
        width: 36
        height: 34
        onPressed: wheel.controller.wheelHold(direction)
        onReleased: wheel.controller.wheelRelease()
        onCanceled: wheel.controller.wheelRelease()
        Label {
            anchors.centerIn: parent
            text: parent.direction > 0 ? "\u25B2" : "\u25BC"
            color: parent.pressed ? Colors.accent : Colors.text
        }
    }
}
