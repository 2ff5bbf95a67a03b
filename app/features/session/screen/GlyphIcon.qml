import QtQuick
import "../../shell/Colors.js" as Colors

// Small line icons of the session screen, drawn so they need no icon font: "shield", "key",
// "cursor", "clipboard", "keyboard", "files", "speaker", "speakerMuted", "touch", "resize" and "bars".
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
        } else if (icon.name === "cursor") {
            ctx.moveTo(4 * s, 1.5 * s)
            ctx.lineTo(4 * s, 13 * s)
            ctx.lineTo(6.8 * s, 10.4 * s)
            ctx.lineTo(9 * s, 14.8 * s)
            ctx.lineTo(10.8 * s, 14 * s)
            ctx.lineTo(8.6 * s, 9.7 * s)
            ctx.lineTo(12.4 * s, 9.5 * s)
            ctx.closePath()
            ctx.stroke()
        } else if (icon.name === "clipboard") {
            ctx.roundedRect(3 * s, 2.5 * s, 10 * s, 12.5 * s, 1.5 * s, 1.5 * s)
            ctx.stroke()
            ctx.fillRect(5.5 * s, 1 * s, 5 * s, 3 * s)
            ctx.beginPath()
            ctx.moveTo(5.5 * s, 8 * s)
            ctx.lineTo(10.5 * s, 8 * s)
            ctx.moveTo(5.5 * s, 11 * s)
            ctx.lineTo(9 * s, 11 * s)
            ctx.stroke()
        } else if (icon.name === "keyboard") {
            ctx.roundedRect(1 * s, 4 * s, 14 * s, 9 * s, 1.5 * s, 1.5 * s)
            ctx.stroke()
            for (let row = 0; row < 2; ++row) {
                for (let column = 0; column < 5; ++column)
                    ctx.fillRect((3 + 2.2 * column) * s, (6 + 2.2 * row) * s, 1.3 * s, 1.3 * s)
            }
            ctx.beginPath()
            ctx.moveTo(5 * s, 11 * s)
            ctx.lineTo(11 * s, 11 * s)
            ctx.stroke()
        } else if (icon.name === "files") {
            ctx.moveTo(2 * s, 10 * s)
            ctx.lineTo(2 * s, 14 * s)
            ctx.lineTo(14 * s, 14 * s)
            ctx.lineTo(14 * s, 10 * s)
            ctx.moveTo(8 * s, 11 * s)
            ctx.lineTo(8 * s, 2 * s)
            ctx.moveTo(4.5 * s, 5.5 * s)
            ctx.lineTo(8 * s, 2 * s)
            ctx.lineTo(11.5 * s, 5.5 * s)
            ctx.stroke()
        } else if (icon.name === "speaker" || icon.name === "speakerMuted") {
            ctx.moveTo(1.5 * s, 6 * s)
            ctx.lineTo(4.5 * s, 6 * s)
            ctx.lineTo(8.5 * s, 2.5 * s)
            ctx.lineTo(8.5 * s, 13.5 * s)
            ctx.lineTo(4.5 * s, 10 * s)
            ctx.lineTo(1.5 * s, 10 * s)
            ctx.closePath()
            ctx.stroke()
            ctx.beginPath()
            if (icon.name === "speaker") {
                ctx.arc(8.5 * s, 8 * s, 3.5 * s, -Math.PI / 4, Math.PI / 4)
                ctx.moveTo(8.5 * s + 6 * s * Math.cos(-Math.PI / 4), 8 * s + 6 * s * Math.sin(-Math.PI / 4))
                ctx.arc(8.5 * s, 8 * s, 6 * s, -Math.PI / 4, Math.PI / 4)
            } else {
                ctx.moveTo(10.5 * s, 5.5 * s)
                ctx.lineTo(15 * s, 10.5 * s)
                ctx.moveTo(15 * s, 5.5 * s)
                ctx.lineTo(10.5 * s, 10.5 * s)
            }
            ctx.stroke()
        } else if (icon.name === "touch") {
            // A fingertip over a pad.
            ctx.rect(1.5 * s, 8.5 * s, 13 * s, 6 * s)
            ctx.moveTo(8 * s + 2.5 * s, 5 * s)
            ctx.arc(8 * s, 5 * s, 2.5 * s, 0, 2 * Math.PI)
            ctx.moveTo(8 * s, 7.5 * s)
            ctx.lineTo(8 * s, 11.5 * s)
            ctx.stroke()
        } else if (icon.name === "resize") {
            // A phone with arrows out of its corners.
            ctx.rect(5 * s, 2 * s, 6 * s, 12 * s)
            ctx.moveTo(1 * s, 4 * s)
            ctx.lineTo(1 * s, 1 * s)
            ctx.lineTo(4 * s, 1 * s)
            ctx.moveTo(15 * s, 12 * s)
            ctx.lineTo(15 * s, 15 * s)
            ctx.lineTo(12 * s, 15 * s)
            ctx.stroke()
        } else if (icon.name === "bars") {
            for (const y of [3.5, 8, 12.5]) {
                ctx.moveTo(2 * s, y * s)
                ctx.lineTo(14 * s, y * s)
            }
            ctx.stroke()
        }
    }
}
