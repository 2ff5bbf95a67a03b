import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellora
import "../dashboard"
import "../session/screen"
import "Colors.js" as Colors

// The main window: the root switch between the dashboard and the session screen, the
// incoming-file and desk-link questions over both, and a start-up indicator until the
// services are ready.
ApplicationWindow {
    id: window

    required property ShellController shell

    title: "Pellora"
    width: 1120
    height: 780
    minimumWidth: 360
    minimumHeight: 480
    color: Colors.background

    Material.theme: Material.Dark
    Material.accent: Colors.accent
    Material.primary: Colors.surface
    Material.background: Colors.background
    Material.foreground: Colors.text

    BusyIndicator {
        anchors.centerIn: parent
        running: !window.shell.ready
        visible: running
    }

    Loader {
        id: screen
        anchors.fill: parent
        active: window.shell.ready
        sourceComponent: window.shell.ready && window.shell.root.showSession ? sessionPage
                                                                              : dashboardPage
    }

    Component {
        id: dashboardPage
        DashboardScreen {
            dashboard: window.shell.dashboard
            settingsDialog: window.shell.settingsDialog
        }
    }

    Component {
        id: sessionPage
        SessionScreen {
            root: window.shell.root
            fileOffers: window.shell.fileOfferPrompt
        }
    }

    Loader {
        active: window.shell.ready
        sourceComponent: Item {
            FileOfferPrompt {
                controller: window.shell.fileOfferPrompt
            }
            DeskLinkPrompt {
                controller: window.shell.deskLinkPrompt
            }
        }
    }
}
