import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellora
import "Colors.js" as Colors

// The question about one incoming file. Only its buttons (or the offer's withdrawal) close it.
Dialog {
    id: dialog

    required property FileOfferPromptController controller

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 440, 440)
    modal: true
    Material.background: Colors.surface
    closePolicy: Popup.NoAutoClose
    // Follows the controller; a binding on `visible` would be broken by the popup's own close().
    readonly property bool wanted: controller.open
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()

    header: RowLayout {
        spacing: 8
        Label {
            Layout.leftMargin: 24
            Layout.topMargin: 20
            text: "\u2B07"
            color: Colors.accent
            font.pixelSize: 20
        }
        Label {
            Layout.topMargin: 20
            Layout.fillWidth: true
            text: "Incoming file"
            font.pixelSize: 20
            font.bold: true
        }
    }

    Label {
        width: dialog.availableWidth
        textFormat: Text.PlainText
        text: dialog.controller.text
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            text: "Decline"
            flat: true
            Material.foreground: Colors.red
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            onClicked: dialog.controller.decline()
        }
        Button {
            text: "\u2713 Accept"
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            onClicked: dialog.controller.accept()
        }
    }
}
