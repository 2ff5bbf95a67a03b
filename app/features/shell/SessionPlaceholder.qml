import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellora
import "Colors.js" as Colors

// Stands in for the session screen while this desk is a client: the connecting overlay's
// progress view (spinner, status, "Cancel") and its password view.
Rectangle {
    id: page

    required property RootController root

    color: "black"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 16
        visible: !page.root.awaitingPassword

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.root.connectingText
            color: Colors.text
            font.pixelSize: 16
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: "Cancel"
            flat: true
            onClicked: page.root.cancel()
        }
    }

    Flickable {
        anchors.fill: parent
        visible: page.root.awaitingPassword
        contentHeight: Math.max(height, passwordCard.implicitHeight + 48)
        clip: true

        Pane {
            id: passwordCard
            anchors.centerIn: parent
            width: Math.min(page.width - 32, 400)
            padding: 24
            Material.elevation: 0
            background: Rectangle {
                color: Colors.surface
                radius: 12
                border.color: Colors.border
            }

            ColumnLayout {
                width: parent.width
                spacing: 12

                Label {
                    Layout.fillWidth: true
                    text: page.root.passwordTitle
                    font.pixelSize: 20
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    text: "This desk uses unattended access. Enter its password to connect."
                    color: Colors.dim
                    wrapMode: Text.Wrap
                }
                TextField {
                    id: passwordField
                    Layout.fillWidth: true
                    placeholderText: "Unattended Password"
                    echoMode: obscure.checked ? TextInput.Password : TextInput.Normal
                    passwordCharacter: "\u2022"
                    focus: page.root.awaitingPassword
                    onAccepted: page.root.submitPassword(text, remember.checked)
                    rightPadding: obscure.width + 8

                    ToolButton {
                        id: obscure
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        checkable: true
                        checked: true
                        text: checked ? "Show" : "Hide"
                        font.pixelSize: 12
                    }
                }
                CheckBox {
                    id: remember
                    text: "Remember password for this desk"
                    checked: true
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    Button {
                        text: "Cancel"
                        flat: true
                        onClicked: page.root.cancelPassword()
                    }
                    Button {
                        text: "Connect"
                        highlighted: true
                        onClicked: page.root.submitPassword(passwordField.text, remember.checked)
                    }
                }
            }
        }
    }
}
