import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../shell/Colors.js" as Colors

// "Send Text to Remote Desk": a text typed locally and sent in one piece. Enter and "Send"
// hand the text to `submitted`; "Cancel" and dismissing send nothing.
Dialog {
    id: dialog

    signal submitted(string text)

    function openDialog() {
        field.text = ""
        open()
        field.forceActiveFocus()
    }

    function send() {
        const text = field.text
        close()
        submitted(text)
    }

    title: "Send Text to Remote Desk"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 440, 440)
    standardButtons: Dialog.NoButton

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        TextField {
            id: field
            Layout.fillWidth: true
            placeholderText: "Type text to send..."
            onAccepted: dialog.send()
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                text: "Cancel"
                flat: true
                onClicked: dialog.close()
            }
            Button {
                text: "Send"
                highlighted: true
                onClicked: dialog.send()
            }
        }
    }
}
