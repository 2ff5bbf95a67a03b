import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellora
import "../shell/Colors.js" as Colors

// "Incoming Connection": the local user approves or declines a request; it expires on its own.
Dialog {
    id: dialog

    required property DashboardController dashboard

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 460, 460)
    modal: true
    Material.background: Colors.surface
    closePolicy: Popup.NoAutoClose
    title: "Incoming Connection"
    // Follows the controller; a binding on `visible` would be broken by the popup's own close().
    readonly property bool wanted: dashboard.requestDialogOpen
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 14

        Label {
            objectName: "requestText"
            Layout.fillWidth: true
            // The name and platform are the peer's own words: never read as markup.
            textFormat: Text.PlainText
            text: dialog.dashboard.requestDialogText
            wrapMode: Text.Wrap
            font.pixelSize: 15
        }
        ProgressBar {
            Layout.fillWidth: true
            from: 0
            to: dialog.dashboard.requestSecondsTotal
            value: dialog.dashboard.requestSecondsLeft
        }
        Label {
            text: "Expires in " + dialog.dashboard.requestSecondsLeft + " s"
            color: Colors.dim
            font.pixelSize: 12
        }
    }

    footer: DialogButtonBox {
        Button {
            text: "Decline"
            flat: true
            Material.foreground: Colors.red
            onClicked: dialog.dashboard.declineRequest()
        }
        Button {
            text: "Accept"
            highlighted: true
            onClicked: dialog.dashboard.acceptRequest()
        }
    }
}
