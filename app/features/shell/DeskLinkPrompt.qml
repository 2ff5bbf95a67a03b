import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellora
import "Colors.js" as Colors

// The question before a desk link connects. Only its buttons close it; only Connect connects.
Dialog {
    id: dialog

    required property DeskLinkPromptController controller

    objectName: "deskLinkPrompt"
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
            Layout.alignment: Qt.AlignTop
            text: "\u21C4"
            color: Colors.accent
            font.pixelSize: 20
        }
        Label {
            Layout.topMargin: 20
            Layout.rightMargin: 24
            Layout.fillWidth: true
            // No-break spaces inside the ID: the line wraps before the ID, never inside it.
            text: dialog.controller.title.replace(/(\d) (?=\d)/g, "$1\u00A0")
            textFormat: Text.PlainText
            // The desk's ID is the point of the question: it wraps rather than being cut off.
            wrapMode: Text.Wrap
            font.pixelSize: 20
            font.bold: true
        }
    }

    Label {
        width: dialog.availableWidth
        textFormat: Text.PlainText
        text: dialog.controller.text
        color: Colors.dim
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            objectName: "deskLinkCancelButton"
            text: "Cancel"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            onClicked: dialog.controller.cancel()
        }
        Button {
            objectName: "deskLinkConnectButton"
            text: "Connect"
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            onClicked: dialog.controller.accept()
        }
    }
}
