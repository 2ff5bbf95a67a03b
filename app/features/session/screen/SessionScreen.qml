import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.platform as Platform
import Pellora
import "../../shell"
import "../../shell/Colors.js" as Colors

// The client's view of a remote desk: the toolbar, the remote video in a box of the video's
// aspect ratio (pointer, wheel and keys go to the remote desk through the controller), the
// connecting overlay until the session is connected, the reconnect banner while the link is
// down, the pill that brings a hidden toolbar back, the file-transfer panel with its drop
// target, and the quick-type dialog. Every rule lives in the SessionScreenController that
// this screen makes for itself and that goes with it.
Rectangle {
    id: page
    objectName: "sessionScreen"

    required property RootController root
    required property FileOfferPromptController fileOffers
    readonly property QtObject controller: root.createSessionScreen(fileOffers, page)
    readonly property bool connected: controller.connected
    readonly property bool narrow: width < 700

    color: "black"

    Connections {
        target: page.controller
        function onSnack(text, durationMs) {
            snackbar.show(text, "", durationMs / 1000)
        }
        function onQuickTypeRequested() {
            quickType.openDialog()
        }
    }

    // ---- Remote view ------------------------------------------------------------------------
    MouseArea {
        id: inputArea
        objectName: "remoteInputArea"
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: page.connected
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        cursorShape: Qt.ArrowCursor
        clip: true
        Component.onCompleted: page.controller.watchInputItem(inputArea)

        Rectangle {
            id: videoBox
            objectName: "videoBox"
            anchors.centerIn: parent
            width: Math.min(parent.width, parent.height * page.controller.videoAspect)
            height: Math.min(parent.height, parent.width / page.controller.videoAspect)
            color: "black"

            RemoteVideo {
                objectName: "remoteVideo"
                anchors.fill: parent
                renderer: page.controller.videoRenderer
            }
        }

        DropArea {
            anchors.fill: parent
            enabled: page.connected
            onEntered: drag => {
                drag.accepted = drag.hasUrls
                page.controller.fileDragHover = drag.hasUrls
            }
            onExited: page.controller.fileDragHover = false
            onDropped: drop => {
                page.controller.fileDragHover = false
                if (drop.hasUrls) {
                    drop.acceptProposedAction()
                    page.controller.sendFiles(drop.urls)
                }
            }
        }
    }

    // Files dragged over the window.
    Rectangle {
        anchors.fill: inputArea
        visible: page.connected && page.controller.fileDragHover
        color: Qt.rgba(0.22, 0.74, 0.97, 0.18)
        border.color: Colors.accent
        border.width: 2

        Column {
            anchors.centerIn: parent
            spacing: 8
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "\u2191"
                font.pixelSize: 48
                color: Colors.accent
            }
            Label {
                text: "Drop files to send to Remote Desk"
                font.pixelSize: 18
                color: Colors.text
            }
        }
    }

    // Brings the hidden top bar back.
    UnhideBarPill {
        id: unhideTopPill
        objectName: "unhideTopPill"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 8
        visible: page.controller.unhidePillVisible
        arrow: "\u25BE"
        text: page.controller.unhidePillText
        onClicked: page.controller.setShowTopBar(true)
    }

    // The link dropped while the session is still on.
    Rectangle {
        objectName: "reconnectBanner"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: unhideTopPill.visible ? unhideTopPill.bottom : toolbar.bottom
        anchors.topMargin: 12
        visible: page.controller.reconnectBannerVisible
        width: bannerRow.implicitWidth + 24
        height: bannerRow.implicitHeight + 16
        radius: 8
        color: Colors.surfaceRaised
        border.color: Colors.amber

        RowLayout {
            id: bannerRow
            anchors.centerIn: parent
            spacing: 10
            BusyIndicator {
                running: parent.visible
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
            }
            Label {
                text: page.controller.reconnectText
                color: Colors.text
            }
            Button {
                objectName: "reconnectButton"
                text: "Reconnect"
                flat: true
                Material.foreground: Colors.accent
                onClicked: page.controller.forceReconnect()
            }
        }
    }

    // The host switched control off: the picture goes on, input does not.
    Rectangle {
        objectName: "controlOffBanner"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: unhideTopPill.visible ? unhideTopPill.bottom : toolbar.bottom
        anchors.topMargin: 12
        visible: page.controller.controlNotice.length > 0 && !page.controller.reconnectBannerVisible
        width: Math.min(parent.width - 32, controlOffText.implicitWidth + 32)
        height: controlOffText.implicitHeight + 20
        radius: 8
        color: Colors.surfaceRaised
        border.color: Colors.amber

        Label {
            id: controlOffText
            anchors.fill: parent
            anchors.margins: 10
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            text: page.controller.controlNotice
            color: Colors.text
        }
    }

    // ---- Connecting overlay -----------------------------------------------------------------
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 16
        visible: page.controller.overlayView === "progress"

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
        }
        Label {
            objectName: "connectingStatus"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.controller.statusLine
            color: Colors.text
            font.pixelSize: 16
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: "Cancel"
            flat: true
            onClicked: page.controller.endSession()
        }
    }

    Flickable {
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: page.controller.overlayView === "password"
        // The prompt takes the keyboard at once.
        onVisibleChanged: if (visible) passwordField.forceActiveFocus()
        Component.onCompleted: if (visible) passwordField.forceActiveFocus()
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
                    text: page.controller.passwordTitle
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
                Label {
                    objectName: "passwordNotice"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: page.controller.passwordNotice
                    color: Colors.red
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                TextField {
                    id: passwordField
                    Layout.fillWidth: true
                    placeholderText: "Unattended Password"
                    echoMode: obscure.checked ? TextInput.Password : TextInput.Normal
                    passwordCharacter: "\u2022"
                    onAccepted: page.controller.submitPassword(text, remember.checked)
                    rightPadding: obscure.width + 8
                    leftPadding: keyGlyph.width + 12

                    GlyphIcon {
                        id: keyGlyph
                        anchors.left: parent.left
                        anchors.leftMargin: 2
                        anchors.verticalCenter: parent.verticalCenter
                        name: "key"
                        color: Colors.dim
                    }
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
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: -12
                    leftPadding: remember.indicator.width + remember.spacing + remember.leftPadding
                    text: "Kept on this computer, so it connects without asking next time."
                    color: Colors.dim
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    Button {
                        text: "Cancel"
                        flat: true
                        onClicked: page.controller.cancelPassword()
                    }
                    Button {
                        text: "Connect"
                        highlighted: true
                        onClicked: page.controller.submitPassword(passwordField.text,
                                                                  remember.checked)
                    }
                }
            }
        }
    }

    // ---- Toolbar ----------------------------------------------------------------------------
    Rectangle {
        id: toolbar
        objectName: "sessionToolbar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        // While connected the user may hide it (the pill brings it back).
        visible: page.controller.toolbarVisible
        height: visible ? 48 : 0
        color: Colors.surface

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Colors.border
        }

        // The compact toggle and "End" stay in reach however narrow the window is; the rest
        // of the row scrolls.
        RowLayout {
            id: pinnedTools
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            ToolButton {
                text: page.controller.toolbarCompact ? "\u00BB" : "\u00AB"
                ToolTip.visible: hovered
                ToolTip.text: page.controller.toolbarCompact ? "Expand Toolbar"
                                                             : "Compact Toolbar"
                onClicked: page.controller.toolbarCompact = !page.controller.toolbarCompact
            }

            IconToolButton {
                id: barsButton
                objectName: "barsButton"
                visible: page.controller.barControlsVisible
                glyph: "bars"
                opensMenu: true
                text: "Show / Hide Bars & Scroll Wheel"
                menuShown: barsMenu.visible
                onClicked: barsMenu.open()

                CommandMenu {
                    id: barsMenu
                    objectName: "barsMenu"
                    y: barsButton.height
                    width: 220
                    entries: page.controller.barsMenu
                    onChosen: command => page.controller.barsCommand(command)
                }
            }

            ToolButton {
                objectName: "hideTopBarButton"
                visible: page.controller.barControlsVisible
                text: "\u25B4"
                font.pixelSize: 18
                ToolTip.visible: hovered
                ToolTip.text: "Hide Upper Bar"
                onClicked: page.controller.setShowTopBar(false)
            }

            Button {
                objectName: "endButton"
                text: "End"
                Material.foreground: "white"
                background: Rectangle {
                    implicitWidth: 64
                    implicitHeight: 34
                    radius: 6
                    color: parent.down ? Qt.darker(Colors.red, 1.2) : Colors.red
                }
                Layout.leftMargin: 4
                onClicked: page.controller.endSession()
            }
        }

        Flickable {
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: pinnedTools.left
            anchors.leftMargin: 8
            anchors.rightMargin: 4
            contentWidth: toolRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            RowLayout {
                id: toolRow
                height: parent.height
                spacing: 4

                GlyphIcon {
                    name: "shield"
                    Layout.leftMargin: 4
                }
                Label {
                    objectName: "peerTitle"
                    text: page.controller.peerTitle
                    font.bold: true
                    color: Colors.text
                    Layout.rightMargin: 8
                }

                Label {
                    id: statsLabel
                    objectName: "statsLine"
                    visible: !page.controller.toolbarCompact
                    text: page.controller.statsLine
                    color: Colors.dim
                    font.pixelSize: 12
                    font.family: "monospace"
                    elide: Text.ElideRight
                    // As wide as the longest usual line, so that the controls after it keep
                    // their places while the figures change.
                    Layout.preferredWidth: statsWidth.advanceWidth
                    Layout.rightMargin: 8

                    TextMetrics {
                        id: statsWidth
                        font: statsLabel.font
                        text: "0000\u00D70000 \u2022 000 FPS \u2022 00.0 Mbps \u2022 000 ms"
                    }
                }

                ToolButton {
                    id: qualityButton
                    visible: !page.controller.toolbarCompact
                    text: page.controller.qualityLabel + " \u25BE"
                    ToolTip.visible: hovered && !qualityMenu.visible
                    ToolTip.text: "Receiving Mode (Speed / Balanced / Quality)"
                    onClicked: qualityMenu.open()

                    Menu {
                        id: qualityMenu
                        objectName: "qualityMenu"
                        y: qualityButton.height
                        width: 340
                        background: Rectangle {
                            color: Colors.surfaceRaised
                            radius: 8
                            border.color: Colors.border
                        }

                        Repeater {
                            model: page.controller.qualityOptions
                            MenuItem {
                                id: qualityItem
                                required property var modelData
                                highlighted: modelData.name === page.controller.quality
                                onTriggered: page.controller.setQualityMode(modelData.name)
                                contentItem: Column {
                                    spacing: 2
                                    Label {
                                        text: qualityItem.modelData.label
                                        font.bold: true
                                        color: qualityItem.highlighted ? Colors.accent
                                                                       : Colors.text
                                    }
                                    Label {
                                        text: qualityItem.modelData.description
                                        color: Colors.dim
                                        font.pixelSize: 12
                                    }
                                }
                            }
                        }
                    }
                }

                ComboBox {
                    objectName: "monitorPicker"
                    visible: !page.controller.toolbarCompact && page.controller.monitors.length > 1
                    model: page.controller.monitors
                    textRole: "name"
                    valueRole: "index"
                    currentIndex: page.controller.monitorIndex
                    Layout.preferredWidth: 170
                    onActivated: index => page.controller.switchRemoteMonitor(
                                     page.controller.monitors[index].index)
                }

                IconToolButton {
                    objectName: "cursorButton"
                    visible: !page.controller.toolbarCompact
                    glyph: "cursor"
                    checkable: true
                    checked: page.controller.showRemoteCursor
                    text: page.controller.showRemoteCursor ? "Hide Remote Cursor"
                                                           : "Show Remote Cursor"
                    onClicked: page.controller.toggleRemoteCursor()
                }

                IconToolButton {
                    id: clipboardButton
                    objectName: "clipboardButton"
                    visible: !page.controller.toolbarCompact
                    enabled: page.controller.controlAllowed
                    glyph: "clipboard"
                    opensMenu: true
                    text: "Clipboard"
                    menuShown: clipboardMenu.visible
                    onClicked: clipboardMenu.open()

                    CommandMenu {
                        id: clipboardMenu
                        objectName: "clipboardMenu"
                        y: clipboardButton.height
                        entries: page.controller.clipboardMenu
                        onChosen: command => page.controller.menuCommand(command)
                    }
                }

                IconToolButton {
                    id: keysButton
                    objectName: "keysButton"
                    visible: !page.controller.toolbarCompact
                    enabled: page.controller.controlAllowed
                    glyph: "key"
                    opensMenu: true
                    text: "Keys & Shortcuts"
                    menuShown: keysMenu.visible
                    onClicked: keysMenu.open()

                    CommandMenu {
                        id: keysMenu
                        objectName: "keysMenu"
                        y: keysButton.height
                        entries: page.controller.keysMenu
                        onChosen: command => page.controller.menuCommand(command)
                    }
                }

                IconToolButton {
                    visible: !page.controller.toolbarCompact
                    enabled: page.controller.controlAllowed
                    glyph: "keyboard"
                    text: "Send Text"
                    onClicked: quickType.openDialog()
                }

                IconToolButton {
                    objectName: "transferButton"
                    visible: !page.controller.toolbarCompact
                    glyph: "files"
                    text: "File Transfer"
                    checkable: true
                    checked: page.controller.transferPanelOpen
                    onClicked: page.controller.transferPanelOpen = !page.controller.transferPanelOpen
                }

                IconToolButton {
                    objectName: "muteButton"
                    visible: !page.controller.toolbarCompact
                    glyph: page.controller.audioMuted ? "speakerMuted" : "speaker"
                    text: page.controller.audioMuted ? "Unmute Audio" : "Mute Audio"
                    onClicked: page.controller.toggleMute()
                }

            }
        }
    }

    // ---- File-transfer panel ----------------------------------------------------------------
    TransferPanel {
        objectName: "transferPanel"
        visible: page.controller.transferPanelOpen
        anchors.top: toolbar.bottom
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        width: page.narrow ? page.width - 16 : 320
        narrow: page.narrow
        transfers: page.controller.transfers
        onCloseRequested: page.controller.transferPanelOpen = false
        onSendRequested: filePicker.open()
        onCancelRequested: id => page.controller.cancelTransfer(id)
    }

    // The platform's file picker (the desktop's own dialog, or Qt's widget dialog).
    Platform.FileDialog {
        id: filePicker
        title: "Send Files"
        fileMode: Platform.FileDialog.OpenFiles
        // Not the directory the program happened to be started in.
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        onAccepted: page.controller.sendFiles(files)
    }

    QuickTypeDialog {
        id: quickType
        objectName: "quickType"
        onSubmitted: text => page.controller.sendQuickText(text)
        onClosed: inputArea.forceActiveFocus()
    }

    Snackbar {
        id: snackbar
    }
}
