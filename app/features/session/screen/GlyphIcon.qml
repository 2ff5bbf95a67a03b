import QtQuick
import "../../shell/Colors.js" as Colors

// Small line icons of the session screen, drawn so they need no icon font: "shield" and
// "key".
Canvas {
    id: icon

    property string name: "shield"
    property color color: Colors.accent

    implicitWidth: 16
    implicitHeight: 16
    onColorChanged: requestPaint()
    onNameChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        const s = width / 16
        ctx.reset()
        ctx.strokeStyle = icon.color
        ctx.fillStyle = icon.color
        ctx.lineWidth = 1.6 * s
        ctx.lineJoin = "round"
        ctx.beginPath()
        if (icon.name === "shield") {
            ctx.moveTo(8 * s, 1 * s)
            ctx.lineTo(14 * s, 3.5 * s)
            ctx.lineTo(14 * s, 8 * s)
            ctx.quadraticCurveTo(13.5 * s, 13 * s, 8 * s, 15 * s)
            ctx.quadraticCurveTo(2.5 * s, 13 * s, 2 * s, 8 * s)
            ctx.lineTo(2 * s, 3.5 * s)
            ctx.closePath()
            ctx.stroke()
            ctx.beginPath()
            ctx.moveTo(5 * s, 8 * s)
            ctx.lineTo(7.2 * s, 10.2 * s)
            ctx.lineTo(11 * s, 6 * s)
            ctx.stroke()
        } else if (icon.name === "key") {
            ctx.arc(5 * s, 8 * s, 3.2 * s, 0, 2 * Math.PI)
            ctx.stroke()
            ctx.beginPath()
            ctx.moveTo(8.2 * s, 8 * s)
            ctx.lineTo(15 * s, 8 * s)
            ctx.moveTo(12.5 * s, 8 * s)
            ctx.lineTo(12.5 * s, 11 * s)
            ctx.moveTo(14.5 * s, 8 * s)
            ctx.lineTo(14.5 * s, 10.5 * s)
            ctx.stroke()
        }
    }
}
