import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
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

    // Every layout tells the controller the window's width and the pixel ratio: the touch
    // layout, the pan's limits and a requested resolution follow them.
    function relayout() {
        page.controller.layoutChanged(page.width, Screen.devicePixelRatio)
    }
    // The keyboard goes back to the remote desk when a menu of the bars closes (the bars'
    // buttons never take it: typing after a click on Mute still reaches the remote desk).
    function focusRemote() {
        if (page.connected && !page.controller.imeActive) inputArea.forceActiveFocus()
    }
    // Later, not from inside the layout pass that changed a size: the controller's change
    // notification must not re-enter the bindings being evaluated.
    onWidthChanged: Qt.callLater(relayout)
    onHeightChanged: Qt.callLater(relayout)
    Component.onCompleted: Qt.callLater(relayout)

    Connections {
        target: page.controller
        function onSnack(text, durationMs) {
            snackbar.show(text, "", durationMs / 1000)
        }
        function onQuickTypeRequested() {
            quickType.openDialog()
        }
        function onImeFocusRequested() {
            imeField.text = page.controller.imeSentinel
            imeField.cursorPosition = imeField.text.length
            imeField.forceActiveFocus()
        }
    }

    // ---- Remote view ------------------------------------------------------------------------
    MouseArea {
        id: inputArea
        objectName: "remoteInputArea"
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bottomBar.visible ? bottomBar.top : parent.bottom
        visible: page.connected
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        cursorShape: Qt.ArrowCursor
        clip: true
        Component.onCompleted: page.controller.watchInputItem(inputArea)
        onWidthChanged: Qt.callLater(page.relayout)
        onHeightChanged: Qt.callLater(page.relayout)

        // The local zoom: the content is drawn at pan + zoom × p.
        Item {
            id: zoomLayer
            objectName: "zoomLayer"
            anchors.fill: parent
            transform: [
                Scale {
                    xScale: page.controller.zoom
                    yScale: page.controller.zoom
                },
                Translate {
                    x: page.controller.panX
                    y: page.controller.panY
                }
            ]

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

                TouchCursor {
                    objectName: "touchCursor"
                    visible: page.controller.touchCursorVisible
                    // Drawn at screen size whatever the zoom.
                    scale: 1 / page.controller.zoom
                    transformOrigin: Item.TopLeft
                    x: Math.max(0, Math.min(1, page.controller.touchCursorX)) * videoBox.width
                       - 10 / page.controller.zoom
                    y: Math.max(0, Math.min(1, page.controller.touchCursorY)) * videoBox.height
                       - 10 / page.controller.zoom
                    dragging: page.controller.touchDragging
                    rightClick: page.controller.rightClickMode
                    touchpad: page.controller.touchpadMode
                }
            }
        }

        // What an input method is composing: shown here until it is committed and sent.
        Rectangle {
            objectName: "preedit"
            visible: page.controller.preeditText.length > 0
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 12
            width: preeditLabel.implicitWidth + 16
            height: preeditLabel.implicitHeight + 10
            radius: 6
            color: Colors.surfaceRaised
            border.color: Colors.accent
            Label {
                id: preeditLabel
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: page.controller.preeditText
                font.underline: true
                color: Colors.text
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
        onClicked: page.controller.showBars()
    }

    // Brings the hidden bottom bar back (touch layout).
    UnhideBarPill {
        objectName: "unhideBottomPill"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        visible: page.controller.bottomPillVisible
        arrow: "\u25B4"
        text: "Lower Bar"
        onClicked: page.controller.setShowBottomBar(true)
    }

    // ---- Bottom bar (touch layout) ----------------------------------------------------------
    Rectangle {
        id: bottomBar
        objectName: "bottomBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: page.controller.bottomBarVisible
        height: 52
        color: Colors.surface

        Rectangle {
            width: parent.width
            height: 1
            color: Colors.border
        }

        Flickable {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            contentWidth: chipRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Row {
                id: chipRow
                height: parent.height
                spacing: 6

                Repeater {
                    model: page.controller.bottomChips
                    QuickActionChip {
                        id: chip
                        required property var modelData
                        objectName: "chip_" + modelData.command
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label
                        highlighted: modelData.highlighted
                        onClicked: {
                            if (modelData.command === "keys")
                                keysMenu.popup(chip, 0, -keysMenu.implicitHeight)
                            else
                                page.controller.chipCommand(modelData.command)
                        }
                    }
                }
            }
        }
    }

    // ---- Scroll wheel -----------------------------------------------------------------------
    TouchScrollBar {
        objectName: "scrollWheel"
        visible: page.controller.scrollWheelVisible
        x: page.controller.scrollWheelX
        y: page.controller.scrollWheelY
        active: page.controller.scrollWheelActive
        grip: page.controller.scrollWheelGrip
        controller: page.controller
    }

    // The live keyboard's hidden field: the on-screen keyboard and input methods type into
    // it; every edit is sent and the field goes back to its invisible sentinel.
    TextInput {
        id: imeField
        objectName: "imeField"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        width: 2
        height: 2
        opacity: 0
        cursorVisible: false
        selectByMouse: false
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                          | Qt.ImhSensitiveData | Qt.ImhPreferLatin
        text: page.controller.imeSentinel
        Component.onCompleted: page.controller.watchImeItem(imeField)
        function resetToSentinel() {
            text = page.controller.imeSentinel
            cursorPosition = text.length
        }
        onTextChanged: {
            if (page.controller.imeTextChanged(text, inputMethodComposing))
                resetToSentinel()
        }
        onInputMethodComposingChanged: {
            if (!inputMethodComposing && page.controller.imeTextChanged(text, false))
                resetToSentinel()
        }
        onAccepted: {
            resetToSentinel()
            page.controller.imeSubmitted()
        }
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
                textFormat: Text.PlainText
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
            textFormat: Text.PlainText
            text: page.controller.controlNotice
            color: Colors.text
        }
    }

    // An approved session's connection code, for the two people to compare. It stays until
    // dismissed; the next session shows its own.
    Rectangle {
        id: linkCodeBanner
        objectName: "linkCodeBanner"
        property string dismissedText: ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        visible: page.connected && page.controller.linkCodeText.length > 0
                 && page.controller.linkCodeText !== dismissedText
        width: Math.min(parent.width - 32, linkCodeRow.implicitWidth + 24)
        height: linkCodeRow.implicitHeight + 16
        radius: 8
        color: Colors.surfaceRaised
        border.color: Colors.accent

        RowLayout {
            id: linkCodeRow
            anchors.fill: parent
            anchors.margins: 8
            spacing: 10
            Label {
                Layout.fillWidth: true
                Layout.maximumWidth: 520
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                text: page.controller.linkCodeText
                color: Colors.text
            }
            Button {
                text: "OK"
                flat: true
                Material.foreground: Colors.accent
                onClicked: linkCodeBanner.dismissedText = page.controller.linkCodeText
            }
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
            textFormat: Text.PlainText
            text: page.controller.statusLine
            color: Colors.text
            font.pixelSize: 16
        }
        Label {
            objectName: "connectingLinkCode"
            Layout.fillWidth: true
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: page.controller.linkCodeText
            color: Colors.accent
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
                    textFormat: Text.PlainText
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
                    textFormat: Text.PlainText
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
        height: page.controller.toolbarVisible ? 48 + (statsBelowShown ? 22 : 0) : 0
        color: Colors.surface

        // The controls of the row, in order; those that do not fit go to the overflow menu.
        readonly property var tools: [qualityButton, monitorPicker, touchModeButton,
            adaptButton, cursorButton, clipboardButton, keysButton, keyboardButton,
            transferButton, muteButton]
        readonly property var toolWidths: tools.map(t => t.present ? t.implicitWidth + 4 : 0)
        // The room left by the title and the pinned controls (the overflow button's own room
        // is kept by the fitting rule, so this does not depend on whether it shows).
        readonly property real pinnedWidth: compactButton.implicitWidth + endButton.implicitWidth
            + 8 + (page.controller.barControlsVisible ? barsButton.implicitWidth + 4 : 0)
            + (page.controller.hideTopBarButtonVisible ? hideTopBarButton.implicitWidth + 4 : 0)
            + 16
        readonly property real available: Math.max(0, width - pinnedWidth
                                                      - Math.min(titleRow.implicitWidth,
                                                                 titleRow.Layout.maximumWidth)
                                                      - 20)
        readonly property var layout: page.controller.toolbarLayout(toolWidths,
                                                                    statsWidth.advanceWidth + 16,
                                                                    available)
        readonly property int fit: layout.fit
        readonly property bool statsInline: layout.statsInline
        readonly property bool statsBelowShown: !statsInline && !page.controller.toolbarCompact
        function shows(item) {
            return item.present && tools.indexOf(item) < fit
        }
        readonly property bool overflowing: {
            for (let i = fit; i < tools.length; ++i)
                if (tools[i].present)
                    return true
            return false
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Colors.border
        }

        // The statistics on a line of their own when the row has no room for them.
        Label {
            id: statsBelow
            objectName: "statsLineBelow"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            height: 22
            visible: toolbar.statsBelowShown
            text: page.controller.statsLine
            color: Colors.dim
            font.pixelSize: 12
            font.family: "monospace"
            elide: Text.ElideRight
            verticalAlignment: Text.AlignTop
        }

        // The overflow button, the compact toggle, the bar controls and "End" stay in reach
        // however narrow the window is.
        RowLayout {
            id: pinnedTools
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.top: parent.top
            height: 48
            spacing: 4

            ToolButton {
                id: overflowButton
                objectName: "overflowButton"
                focusPolicy: Qt.NoFocus
                visible: toolbar.overflowing
                text: "\u22EE"
                font.pixelSize: 18
                ToolTip.visible: hovered && !overflowMenu.visible
                ToolTip.text: "More"
                onClicked: overflowMenu.open()

                Menu {
                    id: overflowMenu
                    objectName: "overflowMenu"
                    onClosed: page.focusRemote()
                    y: overflowButton.height
                    // Wide enough for its longest entries; pushed inside a narrow window.
                    width: Math.min(340, page.width - 16)
                    topMargin: 56
                    bottomMargin: 8
                    leftMargin: 8
                    rightMargin: 8
                    background: Rectangle {
                        color: Colors.surfaceRaised
                        radius: 8
                        border.color: Colors.border
                    }

                    Repeater {
                        model: page.controller.qualityOptions
                        MenuItem {
                            required property var modelData
                            visible: !toolbar.shows(qualityButton)
                            height: visible ? implicitHeight : 0
                            text: "Receiving: " + modelData.label
                            checkable: true
                            checked: modelData.name === page.controller.quality
                            onTriggered: page.controller.setQualityMode(modelData.name)
                        }
                    }
                    Repeater {
                        model: monitorPicker.present && !toolbar.shows(monitorPicker)
                               ? page.controller.monitors : []
                        MenuItem {
                            required property var modelData
                            text: "Display: " + modelData.name
                            checkable: true
                            checked: modelData.index === page.controller.monitorIndex
                            onTriggered: page.controller.switchRemoteMonitor(modelData.index)
                        }
                    }
                    MenuItem {
                        visible: !toolbar.shows(touchModeButton)
                        height: visible ? implicitHeight : 0
                        text: touchModeButton.text
                        onTriggered: page.controller.toggleTouchMode()
                    }
                    MenuItem {
                        visible: adaptButton.present && !toolbar.shows(adaptButton)
                        height: visible ? implicitHeight : 0
                        text: adaptButton.text
                        checkable: true
                        checked: page.controller.adaptMobileResolution
                        onTriggered: page.controller.toggleAdaptMobileResolution()
                    }
                    MenuItem {
                        visible: !toolbar.shows(cursorButton)
                        height: visible ? implicitHeight : 0
                        text: cursorButton.text
                        onTriggered: page.controller.toggleRemoteCursor()
                    }
                    MenuItem {
                        visible: !toolbar.shows(clipboardButton)
                        height: visible ? implicitHeight : 0
                        enabled: page.controller.controlAllowed
                        text: "Clipboard \u25B8"
                        onTriggered: clipboardMenu.popup(overflowButton, 0, overflowButton.height)
                    }
                    MenuItem {
                        visible: !toolbar.shows(keysButton)
                        height: visible ? implicitHeight : 0
                        enabled: page.controller.controlAllowed
                        text: "Keys && Shortcuts \u25B8" + (page.controller.stickyBadge.length > 0
                                                           ? "  (" + page.controller.stickyBadge + ")"
                                                           : "")
                        onTriggered: keysMenu.popup(overflowButton, 0, overflowButton.height)
                    }
                    MenuItem {
                        visible: !toolbar.shows(keyboardButton)
                        height: visible ? implicitHeight : 0
                        enabled: page.controller.controlAllowed
                        text: keyboardButton.text
                        onTriggered: keyboardButton.clicked()
                    }
                    MenuItem {
                        visible: !toolbar.shows(transferButton)
                        height: visible ? implicitHeight : 0
                        text: "File Transfer"
                        checkable: true
                        checked: page.controller.transferPanelOpen
                        onTriggered: page.controller.transferPanelOpen = !page.controller.transferPanelOpen
                    }
                    MenuItem {
                        objectName: "overflowMuteItem"
                        visible: !toolbar.shows(muteButton)
                        height: visible ? implicitHeight : 0
                        text: muteButton.text
                        onTriggered: page.controller.toggleMute()
                    }
                }
            }

            ToolButton {
                id: compactButton
                objectName: "compactButton"
                focusPolicy: Qt.NoFocus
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
                    onClosed: page.focusRemote()
                    y: barsButton.height
                    width: 250
                    entries: page.controller.barsMenu
                    onChosen: command => page.controller.barsCommand(command)
                }
            }

            ToolButton {
                id: hideTopBarButton
                objectName: "hideTopBarButton"
                focusPolicy: Qt.NoFocus
                visible: page.controller.hideTopBarButtonVisible
                text: "\u25B4"
                font.pixelSize: 18
                ToolTip.visible: hovered
                ToolTip.text: "Hide Upper Bar"
                onClicked: page.controller.setShowTopBar(false)
            }

            Button {
                id: endButton
                objectName: "endButton"
                focusPolicy: Qt.NoFocus
                text: "End"
                Material.foreground: "white"
                background: Rectangle {
                    implicitWidth: page.narrow ? 52 : 64
                    implicitHeight: 34
                    radius: 6
                    color: parent.down ? Qt.darker(Colors.red, 1.2) : Colors.red
                }
                Layout.leftMargin: 4
                onClicked: page.controller.endSession()
            }
        }

        RowLayout {
            id: toolRow
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: pinnedTools.left
            anchors.leftMargin: 8
            anchors.rightMargin: 4
            height: 48
            spacing: 4
            clip: true

            RowLayout {
                id: titleRow
                spacing: 4
                Layout.maximumWidth: page.narrow ? 150 : 260
                GlyphIcon {
                    name: "shield"
                    Layout.leftMargin: 4
                }
                Label {
                    objectName: "peerTitle"
                    textFormat: Text.PlainText
                    text: page.controller.peerTitle
                    font.bold: true
                    color: Colors.text
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.maximumWidth: page.narrow ? 120 : 230
                    Layout.rightMargin: 8
                }
            }

            Label {
                id: statsLabel
                objectName: "statsLine"
                visible: toolbar.statsInline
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
                          + (page.controller.videoAdapting ? " \u2022 adapting: 00.0 Mbps" : "")
                }
            }

            ToolButton {
                id: qualityButton
                objectName: "qualityButton"
                focusPolicy: Qt.NoFocus
                readonly property bool present: true
                visible: toolbar.shows(qualityButton)
                text: page.controller.qualityLabel + " \u25BE"
                ToolTip.visible: hovered && !qualityMenu.visible
                ToolTip.text: "Receiving Mode (Speed / Balanced / Quality)"
                onClicked: qualityMenu.open()

                Menu {
                    id: qualityMenu
                    objectName: "qualityMenu"
                    onClosed: page.focusRemote()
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
                id: monitorPicker
                objectName: "monitorPicker"
                readonly property bool present: page.controller.monitors.length > 1
                visible: toolbar.shows(monitorPicker)
                model: page.controller.monitors
                textRole: "name"
                valueRole: "index"
                currentIndex: page.controller.monitorIndex
                implicitWidth: 170
                focusPolicy: Qt.NoFocus
                onActivated: index => page.controller.switchRemoteMonitor(
                                 page.controller.monitors[index].index)
                popup.onClosed: page.focusRemote()
            }

            IconToolButton {
                id: touchModeButton
                objectName: "touchModeButton"
                readonly property bool present: true
                visible: toolbar.shows(touchModeButton)
                glyph: "touch"
                text: page.controller.touchModeTooltip
                onClicked: page.controller.toggleTouchMode()
            }

            IconToolButton {
                id: adaptButton
                objectName: "adaptButton"
                readonly property bool present: page.controller.touchUsed
                visible: toolbar.shows(adaptButton)
                glyph: "resize"
                checkable: true
                checked: page.controller.adaptMobileResolution
                text: page.controller.adaptTooltip
                onClicked: page.controller.toggleAdaptMobileResolution()
            }

            IconToolButton {
                id: cursorButton
                objectName: "cursorButton"
                readonly property bool present: true
                visible: toolbar.shows(cursorButton)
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
                readonly property bool present: true
                visible: toolbar.shows(clipboardButton)
                enabled: page.controller.controlAllowed
                glyph: "clipboard"
                opensMenu: true
                text: "Copy / Cut / Paste & Clipboard Shortcuts"
                menuShown: clipboardMenu.visible
                onClicked: clipboardMenu.popup(clipboardButton, 0, clipboardButton.height)

                CommandMenu {
                    id: clipboardMenu
                    objectName: "clipboardMenu"
                    onClosed: page.focusRemote()
                    entries: page.controller.clipboardMenu
                    onChosen: command => page.controller.menuCommand(command)
                }
            }

            IconToolButton {
                id: keysButton
                objectName: "keysButton"
                readonly property bool present: true
                visible: toolbar.shows(keysButton)
                enabled: page.controller.controlAllowed
                glyph: "key"
                opensMenu: true
                text: "Shortcuts & Special Keys (Copy, Paste, Task Manager, Ctrl+Alt+Del, F1\u2013F12)"
                menuShown: keysMenu.visible
                implicitWidth: 52 + (stickyBadge.visible ? stickyBadge.width + 4 : 0)
                onClicked: keysMenu.popup(keysButton, 0, keysButton.height)

                // The armed sticky modifiers.
                Rectangle {
                    id: stickyBadge
                    objectName: "stickyBadge"
                    visible: page.controller.stickyBadge.length > 0
                    anchors.right: parent.right
                    anchors.rightMargin: 2
                    anchors.top: parent.top
                    anchors.topMargin: 4
                    width: badgeText.implicitWidth + 8
                    height: 16
                    radius: 8
                    color: Colors.amber
                    Label {
                        id: badgeText
                        anchors.centerIn: parent
                        text: page.controller.stickyBadge
                        color: "black"
                        font.pixelSize: 10
                        font.bold: true
                    }
                }

                CommandMenu {
                    id: keysMenu
                    objectName: "keysMenu"
                    onClosed: page.focusRemote()
                    entries: page.controller.keysMenu
                    onChosen: command => page.controller.menuCommand(command)
                }
            }

            IconToolButton {
                id: keyboardButton
                objectName: "keyboardButton"
                readonly property bool present: true
                visible: toolbar.shows(keyboardButton)
                enabled: page.controller.controlAllowed
                glyph: "keyboard"
                checkable: page.controller.touchUsed
                checked: page.controller.touchUsed && page.controller.imeActive
                text: !page.controller.touchUsed ? "Send Text"
                      : page.controller.imeActive ? "Hide Keyboard" : "Show Live Keyboard"
                onClicked: page.controller.touchUsed ? page.controller.toggleIme()
                                                     : quickType.openDialog()
            }

            IconToolButton {
                id: transferButton
                objectName: "transferButton"
                readonly property bool present: true
                visible: toolbar.shows(transferButton)
                glyph: "files"
                text: "File Transfer"
                checkable: true
                checked: page.controller.transferPanelOpen
                onClicked: page.controller.transferPanelOpen = !page.controller.transferPanelOpen
            }

            IconToolButton {
                id: muteButton
                objectName: "muteButton"
                readonly property bool present: true
                visible: toolbar.shows(muteButton)
                glyph: page.controller.audioMuted ? "speakerMuted" : "speaker"
                text: page.controller.audioMuted ? "Unmute Audio" : "Mute Audio"
                onClicked: page.controller.toggleMute()
            }

            Item {
                Layout.fillWidth: true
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
        // Above the chip bar, whose chips it would otherwise cover (or be covered by).
        anchors.bottomMargin: 24 + (bottomBar.visible ? bottomBar.height : 0)
    }
}
