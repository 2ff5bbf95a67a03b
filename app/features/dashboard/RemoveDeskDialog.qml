import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellora
import "../shell/Colors.js" as Colors

// "Remove desk?" for one desk of the address book.
Dialog {
    id: dialog

    required property DashboardController dashboard
    property string deviceId

    function ask(id) {
        deviceId = id
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 420, 420)
    modal: true
    Material.background: Colors.surface
    title: "Remove desk?"

    Label {
        width: dialog.availableWidth
        textFormat: Text.PlainText
        text: dialog.deviceId !== "" ? dialog.dashboard.removeDeskText(dialog.deviceId) : ""
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            text: "Cancel"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            text: "Remove"
            highlighted: true
            Material.accent: Colors.red
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: dashboard.removeDesk(deviceId)
}
