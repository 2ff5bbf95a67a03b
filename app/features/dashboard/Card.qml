import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "../shell/Colors.js" as Colors

// A flat card of the dashboard.
Pane {
    padding: 20
    Material.elevation: 0
    background: Rectangle {
        color: Colors.surface
        radius: 12
        border.color: Colors.border
    }
}
