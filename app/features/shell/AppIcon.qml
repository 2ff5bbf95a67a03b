import QtQuick
import "Colors.js" as Colors

// The application's mark: a bolt on a gradient tile.
Rectangle {
    id: icon

    implicitWidth: 32
    implicitHeight: 32
    radius: width / 4
    gradient: Gradient {
        GradientStop { position: 0.0; color: Colors.accent }
        GradientStop { position: 1.0; color: "#6366F1" }
    }

    Canvas {
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            const s = width / 64
            ctx.reset()
            ctx.fillStyle = Colors.background
            ctx.beginPath()
            ctx.moveTo(36 * s, 8 * s)
            ctx.lineTo(16 * s, 36 * s)
            ctx.lineTo(30 * s, 36 * s)
            ctx.lineTo(26 * s, 56 * s)
            ctx.lineTo(48 * s, 26 * s)
            ctx.lineTo(34 * s, 26 * s)
            ctx.closePath()
            ctx.fill()
        }
    }
}
