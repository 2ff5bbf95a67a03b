import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellora
import "../shell/Colors.js" as Colors

// "Save Remote Desk" / "Edit Desk".
Dialog {
    id: dialog

    required property DeskDialogController controller

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 440, 440)
    modal: true
    Material.background: Colors.surface
    closePolicy: Popup.CloseOnEscape
    title: controller.title
    // Follows the controller; a binding on `visible` would be broken by the popup's own close().
    readonly property bool wanted: controller.open
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    onRejected: controller.cancel()

    // Fields start from the desk every time the dialog opens.
    onAboutToShow: {
        idField.text = controller.initialId
        nameField.text = controller.initialAlias
        passwordField.text = ""
        forget.checked = false
        if (controller.editing) nameField.forceActiveFocus()
        else idField.forceActiveFocus()
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 6

        FieldLabel { text: "9-Digit Pellora ID" }
        TextField {
            id: idField
            Layout.fillWidth: true
            placeholderText: "482 910 351"
            inputMethodHints: Qt.ImhDigitsOnly
            readOnly: dialog.controller.editing
            color: readOnly ? Colors.dim : Colors.text
        }
        Label {
            Layout.fillWidth: true
            visible: dialog.controller.idError !== ""
            text: dialog.controller.idError
            color: Colors.red
            font.pixelSize: 12
        }
        FieldLabel { text: "Friendly Name" }
        TextField {
            id: nameField
            Layout.fillWidth: true
            placeholderText: "Office PC"
        }
        FieldLabel { text: dialog.controller.passwordLabel }
        TextField {
            id: passwordField
            Layout.fillWidth: true
            echoMode: TextInput.Password
            enabled: !forget.checked
        }
        CheckBox {
            id: forget
            visible: dialog.controller.hasSavedPassword
            text: "Forget saved password"
        }
    }

    footer: DialogButtonBox {
        Button {
            text: "Cancel"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            text: "Save"
            highlighted: true
            enabled: !dialog.controller.saving
            onClicked: dialog.controller.save(idField.text, nameField.text, passwordField.text,
                                              forget.checked)
        }
    }
}
