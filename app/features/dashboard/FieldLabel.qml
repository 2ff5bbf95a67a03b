import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../shell/Colors.js" as Colors

// The label above a text field.
Label {
    Layout.fillWidth: true
    Layout.topMargin: 6
    color: Colors.dim
    font.pixelSize: 12
    wrapMode: Text.Wrap
}
