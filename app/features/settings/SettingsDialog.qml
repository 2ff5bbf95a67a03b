import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellora
import "../dashboard"
import "../shell/Colors.js" as Colors

// "Pellora Settings": edits a copy of the settings; Save stores them, Cancel drops them.
Dialog {
    id: dialog

    required property SettingsDialogController controller
    readonly property bool compact: parent ? parent.width < 520 : false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - (compact ? 16 : 32) : 520, 520)
    height: Math.min(parent ? parent.height - (compact ? 16 : 48) : 720, 760)
    padding: compact ? 12 : 24
    modal: true
    closePolicy: Popup.CloseOnEscape
    title: "Pellora Settings"
    Material.background: Colors.surface
    // Follows the controller; a binding on `visible` would be broken by the popup's own close().
    readonly property bool wanted: controller.open
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    onRejected: controller.cancel()

    background: Rectangle {
        color: Colors.surface
        radius: 16
        border.color: Colors.border
    }

    onAboutToShow: {
        // The password field always starts empty (the stored password is never shown).
        passwordField.text = ""
        scroller.contentY = 0
    }
    // "Configure" on the dashboard opens the dialog at the unattended password.
    onOpened: {
        if (controller.openSection !== "unattended")
            return
        const y = unattendedSection.mapToItem(form, 0, 0).y
        scroller.contentY = Math.max(0, Math.min(y - 8, scroller.contentHeight - scroller.height))
        passwordField.forceActiveFocus()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            width: scroller.width - 12
            spacing: 4

            FieldLabel { text: "This Device Name" }
            TextField {
                Layout.fillWidth: true
                text: dialog.controller.deviceName
                onTextEdited: dialog.controller.deviceName = text
            }

            FieldLabel { text: "Signaling Server URL (ws:// or wss://)" }
            TextField {
                Layout.fillWidth: true
                text: dialog.controller.signalingUrl
                placeholderText: dialog.controller.defaultSignalingUrl
                onTextEdited: dialog.controller.signalingUrl = text
            }
            Label {
                objectName: "signalingUrlNote"
                Layout.fillWidth: true
                visible: text !== ""
                text: dialog.controller.signalingUrlNote
                color: Colors.amber
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            ErrorText { text: dialog.controller.urlError }

            FieldLabel { text: "STUN Server" }
            TextField {
                Layout.fillWidth: true
                text: dialog.controller.stunUrl
                onTextEdited: dialog.controller.stunUrl = text
            }

            SwitchRow {
                Layout.fillWidth: true
                title: "Use Public STUN/TURN Servers"
                subtitle: "Only when the signaling server hands out none of its own. Off: this desk contacts no server but yours."
                value: dialog.controller.usePublicIceServers
                onToggledTo: v => dialog.controller.usePublicIceServers = v
            }

            FieldLabel { text: "TURN Relay URL (optional)" }
            TextField {
                Layout.fillWidth: true
                text: dialog.controller.turnUrl
                placeholderText: dialog.controller.defaultTurnUrl
                onTextEdited: dialog.controller.turnUrl = text
            }

            GridLayout {
                Layout.fillWidth: true
                columns: dialog.compact ? 1 : 2
                columnSpacing: 12
                rowSpacing: 4
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 4
                    FieldLabel { text: "TURN Username" }
                    TextField {
                        Layout.fillWidth: true
                        text: dialog.controller.turnUser
                        onTextEdited: dialog.controller.turnUser = text
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 4
                    FieldLabel { text: "TURN Password" }
                    TextField {
                        Layout.fillWidth: true
                        echoMode: TextInput.Password
                        text: dialog.controller.turnPass
                        onTextEdited: dialog.controller.turnPass = text
                    }
                }
            }

            Heading { text: "Receiving Mode" }
            PresetChoice {
                Layout.fillWidth: true
                current: dialog.controller.quality
                onChosen: name => dialog.controller.quality = name
            }
            Hint { text: dialog.controller.qualityDescription }

            Heading {
                text: "Touch Input Mode"
                visible: dialog.controller.touchOptionsShown
            }
            PresetChoice {
                Layout.fillWidth: true
                visible: dialog.controller.touchOptionsShown
                current: dialog.controller.touchInputMode
                options: [
                    { name: "trackpad", label: "Trackpad" },
                    { name: "touchpad", label: "Touchpad" }
                ]
                onChosen: name => dialog.controller.touchInputMode = name
            }
            Hint {
                text: dialog.controller.touchInputDescription
                visible: dialog.controller.touchOptionsShown
            }

            SwitchRow {
                Layout.fillWidth: true
                visible: dialog.controller.touchOptionsShown
                title: "Adapt Resolution to Mobile View"
                subtitle: "Optional: temporarily switches the remote screen to a mobile-readable resolution during sessions and restores it on disconnect."
                value: dialog.controller.adaptMobileResolution
                onToggledTo: v => dialog.controller.adaptMobileResolution = v
            }
            SwitchRow {
                Layout.fillWidth: true
                title: "Show Remote Mouse Cursor"
                subtitle: "Off by default (uses your instant local PC cursor). Turn on for remote cursor capture & touch dot."
                value: dialog.controller.showRemoteCursor
                onToggledTo: v => dialog.controller.showRemoteCursor = v
            }
            SwitchRow {
                Layout.fillWidth: true
                title: "Show Upper Session Bar"
                subtitle: "Floating top toolbar during remote sessions (can be hidden/unhidden anytime)."
                value: dialog.controller.showTopBar
                onToggledTo: v => dialog.controller.showTopBar = v
            }
            SwitchRow {
                Layout.fillWidth: true
                visible: dialog.controller.touchOptionsShown
                title: "Show Lower Touch Bar"
                subtitle: "Bottom quick-controls bar on phones and touch devices."
                value: dialog.controller.showBottomBar
                onToggledTo: v => dialog.controller.showBottomBar = v
            }
            SwitchRow {
                Layout.fillWidth: true
                title: "Show Floating Scroll Bar"
                subtitle: "Draggable floating scroll wheel rail during sessions (drag its top handle to move anywhere)."
                value: dialog.controller.showScrollBar
                onToggledTo: v => dialog.controller.showScrollBar = v
            }

            MenuSeparator { Layout.fillWidth: true }
            Heading { text: "Background & System Startup" }
            SwitchRow {
                Layout.fillWidth: true
                title: "Run in Background (System Tray)"
                subtitle: "Keep Pellora online in the system tray when closing the window."
                value: dialog.controller.runInBackground
                onToggledTo: v => dialog.controller.runInBackground = v
            }
            SwitchRow {
                Layout.fillWidth: true
                title: "Start Automatically with System"
                subtitle: "Launch Pellora automatically when you log in to your desktop."
                value: dialog.controller.launchAtStartup
                onToggledTo: v => dialog.controller.launchAtStartup = v
            }
            SwitchRow {
                Layout.fillWidth: true
                visible: dialog.controller.launchAtStartup
                title: "Start Minimized in Tray"
                subtitle: "Start silently minimized in the system tray on boot."
                value: dialog.controller.startMinimized
                onToggledTo: v => dialog.controller.startMinimized = v
            }

            MenuSeparator { Layout.fillWidth: true }
            Heading { text: "Connection Security" }
            SwitchRow {
                objectName: "allowLegacySignIn"
                Layout.fillWidth: true
                title: "Allow Legacy Sign-in"
                subtitle: "Answer remote desks that ask for the old password sign-in. Anyone on the network path could crack such a password offline; leave off unless an old desk needs it."
                value: dialog.controller.allowLegacySignIn
                onToggledTo: v => dialog.controller.allowLegacySignIn = v
            }

            SwitchRow {
                objectName: "requireVerifiedConnections"
                Layout.fillWidth: true
                title: "Require Verified Connections"
                subtitle: "As host, end a password session whose remote desk does not confirm the encrypted link within 5 seconds. Turn off only for older Pellora versions."
                value: dialog.controller.requireVerifiedConnections
                onToggledTo: v => dialog.controller.requireVerifiedConnections = v
            }
            SwitchRow {
                objectName: "allowUnverifiedHosts"
                Layout.fillWidth: true
                title: "Allow Unverified Hosts"
                subtitle: "As client, stay connected to a desk that does not confirm the encrypted link after the password sign-in. Someone on the network path could then watch and control the session."
                value: dialog.controller.allowUnverifiedHosts
                onToggledTo: v => dialog.controller.allowUnverifiedHosts = v
            }

            MenuSeparator {
                id: unattendedSection
                Layout.fillWidth: true
            }
            SwitchRow {
                Layout.fillWidth: true
                title: "Enable Unattended Access"
                subtitle: dialog.controller.unattendedSubtitle
                subtitleColor: dialog.controller.unattendedKeyExposed ? Colors.amber : Colors.dim
                value: dialog.controller.unattendedEnabled
                onToggledTo: v => dialog.controller.unattendedEnabled = v
            }
            Label {
                Layout.fillWidth: true
                visible: dialog.controller.showPasswordWarning
                text: "Unattended access needs a password \u2014 set one below."
                color: Colors.amber
                wrapMode: Text.Wrap
            }
            FieldLabel { text: dialog.controller.passwordLabel }
            TextField {
                id: passwordField
                Layout.fillWidth: true
                echoMode: TextInput.Password
                onTextEdited: dialog.controller.unattendedPassword = text
            }
            ErrorText { text: dialog.controller.passwordError }
            ErrorText {
                Layout.topMargin: 8
                text: dialog.controller.saveError
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            text: "Cancel"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            text: dialog.controller.saving ? "Saving\u2026" : "Save"
            highlighted: true
            enabled: !dialog.controller.saving
            onClicked: dialog.controller.save()
            BusyIndicator {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                visible: dialog.controller.saving
                running: visible
            }
        }
    }

    component Heading: Label {
        Layout.fillWidth: true
        Layout.topMargin: 14
        font.bold: true
        font.pixelSize: 15
    }
    component Hint: Label {
        Layout.fillWidth: true
        color: Colors.dim
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    component ErrorText: Label {
        Layout.fillWidth: true
        visible: text !== ""
        color: Colors.red
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
