import QtQuick

// The touch cursor: an arrow whose tip sits at (10, 10), with a ring around the tip while a
// drag holds a button, in right-click mode (amber) and in touchpad mode.
Canvas {
    id: cursor

    property bool dragging: false
    property bool rightClick: false
    property bool touchpad: false

    width: 38
    height: 38
    onDraggingChanged: requestPaint()
    onRightClickChanged: requestPaint()
    onTouchpadChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        if (dragging || rightClick || touchpad) {
            const ring = rightClick ? "#F59E0B" : "#38BDF8"
            const rgb = rightClick ? [0.96, 0.62, 0.04] : [0.22, 0.74, 0.97]
            ctx.globalAlpha = rightClick || dragging ? 1 : 0.7
            ctx.beginPath()
            ctx.arc(10, 10, dragging ? 9.5 : 7, 0, 2 * Math.PI)
            ctx.fillStyle = Qt.rgba(rgb[0], rgb[1], rgb[2], dragging ? 0.28 : 0.18)
            ctx.fill()
            ctx.lineWidth = 1.8
            ctx.strokeStyle = ring
            ctx.stroke()
            ctx.globalAlpha = 1
        }
        const arrow = [[10, 10], [10, 30], [15.2, 25.2], [19.2, 33], [22.2, 31.5], [18.4, 23.8],
                       [25, 23.8]]
        function path(dx, dy) {
            ctx.beginPath()
            ctx.moveTo(arrow[0][0] + dx, arrow[0][1] + dy)
            for (let i = 1; i < arrow.length; ++i)
                ctx.lineTo(arrow[i][0] + dx, arrow[i][1] + dy)
            ctx.closePath()
        }
        path(1, 1.5)
        ctx.fillStyle = Qt.rgba(0, 0, 0, 0.45)
        ctx.fill()
        path(0, 0)
        ctx.fillStyle = "white"
        ctx.fill()
        ctx.lineWidth = 1.7
        ctx.lineJoin = "round"
        ctx.strokeStyle = dragging ? "#38BDF8" : "#0F172A"
        ctx.stroke()
    }
}
