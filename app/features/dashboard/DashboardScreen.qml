import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellora
import "../settings"
import "../shell"
import "../shell/Colors.js" as Colors

// The main screen while this desk is not a client in a session.
Page {
    id: screen

    required property DashboardController dashboard
    required property SettingsDialogController settingsDialog
    readonly property bool compact: width < 600

    background: Rectangle { color: Colors.background }

    Component.onCompleted: dashboard.attach()
    Component.onDestruction: dashboard.detach()

    Connections {
        target: screen.dashboard
        function onSnackRequested(text, tone, seconds) {
            snackbar.show(text, tone, seconds)
        }
    }

    header: ToolBar {
        Material.background: Colors.surface
        Material.elevation: 0
        height: 60

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 12

            AppIcon {
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
            }
            Label {
                text: "Pellora"
                font.pixelSize: 20
                font.bold: true
            }
            StatusChip {
                text: screen.dashboard.statusChipText
                tone: screen.dashboard.statusChipTone
                onClicked: screen.dashboard.reconnectNow()
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                // A word, not an arrow: an arrow pointing down reads as "download".
                objectName: "hideWindowButton"
                text: "Hide"
                font.pixelSize: 14
                ToolTip.visible: hovered
                ToolTip.text: "Minimize to System Tray (keep running in background)"
                onClicked: screen.dashboard.hideToTray()
            }
            ToolButton {
                text: "\u2699"
                font.pixelSize: 20
                ToolTip.visible: hovered
                ToolTip.text: "Settings & Server"
                onClicked: screen.settingsDialog.openDialog()
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: Math.max(16, (scroller.width - width) / 2)
            y: 24
            width: Math.min(scroller.width - 32, 1060)
            spacing: 16

            WarningBanner {
                Layout.fillWidth: true
                visible: screen.dashboard.replaced
                message: "Pellora is open in another window or tab with this same ID."
                buttonLabel: "Use here"
                onActivated: screen.dashboard.useHere()
            }
            WarningBanner {
                Layout.fillWidth: true
                visible: screen.dashboard.hostUnavailableText !== ""
                message: screen.dashboard.hostUnavailableText
            }
            WarningBanner {
                Layout.fillWidth: true
                visible: !screen.dashboard.screenCaptureGranted
                         && screen.dashboard.hostUnavailableText === ""
                message: "Grant Screen Recording permission so remote clients can see this desktop (restart Pellora afterwards)."
                buttonLabel: "Grant Screen Recording"
                onActivated: screen.dashboard.grantScreenRecording()
            }
            WarningBanner {
                Layout.fillWidth: true
                visible: !screen.dashboard.accessibilityGranted
                         && screen.dashboard.hostUnavailableText === ""
                message: "Grant Accessibility permission so remote clients can control this desktop."
                buttonLabel: "Grant Access"
                onActivated: screen.dashboard.grantAccessibility()
            }
            HostSessionBar {
                Layout.fillWidth: true
                visible: screen.dashboard.hostBarVisible
                dashboard: screen.dashboard
            }

            GridLayout {
                id: cards
                readonly property bool sideBySide: content.width > 760
                Layout.fillWidth: true
                columns: sideBySide ? 2 : 1
                columnSpacing: 16
                rowSpacing: 16

                // Stacked, the connect card comes first.
                ConnectCard {
                    Layout.row: 0
                    Layout.column: cards.sideBySide ? 1 : 0
                    Layout.fillWidth: true
                    Layout.fillHeight: cards.sideBySide
                    Layout.preferredWidth: cards.sideBySide ? 6 : 1
                    dashboard: screen.dashboard
                    compact: screen.compact
                }
                ThisDeskCard {
                    Layout.row: cards.sideBySide ? 0 : 1
                    Layout.column: 0
                    Layout.fillWidth: true
                    Layout.fillHeight: cards.sideBySide
                    Layout.preferredWidth: cards.sideBySide ? 5 : 1
                    dashboard: screen.dashboard
                    compact: screen.compact
                    onConfigureRequested: screen.settingsDialog.openUnattendedSection()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                Label {
                    Layout.fillWidth: true
                    text: screen.compact ? "Saved Desks" : "Address Book & Recent Desks"
                    font.pixelSize: 18
                    font.bold: true
                }
                Button {
                    text: "+ Save Desk"
                    onClicked: screen.dashboard.deskDialog.openNew()
                }
            }

            Flow {
                id: deskGrid
                readonly property real cardWidth: width < 560 ? width : 248
                Layout.fillWidth: true
                spacing: 12
                visible: screen.dashboard.savedDesks.length > 0

                Repeater {
                    model: screen.dashboard.savedDesks
                    delegate: SavedDeskCard {
                        required property var modelData
                        width: deskGrid.cardWidth
                        desk: modelData
                        onConnectRequested: screen.dashboard.connectToSavedDesk(modelData.deviceId)
                        onEditRequested: screen.dashboard.deskDialog.openEdit(modelData.deviceId)
                        onRemoveRequested: removeDialog.ask(modelData.deviceId)
                    }
                }
            }

            Card {
                Layout.fillWidth: true
                visible: screen.dashboard.savedDesks.length === 0
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    Label {
                        text: "No saved desks yet"
                        font.bold: true
                        font.pixelSize: 16
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Enter a 9-digit Pellora ID above or tap \"Save Desk\" to build your Address Book."
                        color: Colors.dim
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    DeskDialog {
        controller: screen.dashboard.deskDialog
    }
    RemoveDeskDialog {
        id: removeDialog
        objectName: "removeDeskDialog"
        dashboard: screen.dashboard
    }
    IncomingRequestDialog {
        dashboard: screen.dashboard
    }
    SettingsDialog {
        controller: screen.settingsDialog
    }
    Snackbar {
        id: snackbar
    }
}
