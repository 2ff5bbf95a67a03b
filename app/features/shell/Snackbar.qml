import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "Colors.js" as Colors

// Short feedback at the bottom of the screen; a new message replaces the one shown.
Rectangle {
    id: bar

    function show(message, tone, seconds) {
        label.text = message
        bar.color = Colors.tone(tone)
        hideTimer.interval = Math.max(1, seconds) * 1000
        hideTimer.restart()
        bar.opacity = 1
    }

    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    width: Math.min(parent ? parent.width - 32 : 560, 560)
    height: label.implicitHeight + 28
    radius: 8
    color: Colors.surfaceRaised
    opacity: 0
    visible: opacity > 0
    z: 100

    Behavior on opacity {
        NumberAnimation { duration: 150 }
    }

    Label {
        id: label
        // Messages may carry a peer's or the server's reason: never read as markup.
        textFormat: Text.PlainText
        anchors.fill: parent
        anchors.margins: 14
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: "white"
    }

    Timer {
        id: hideTimer
        onTriggered: bar.opacity = 0
    }
}
