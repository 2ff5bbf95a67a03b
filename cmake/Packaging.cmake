# What `cmake --install` puts where, and the two Debian packages CPack makes from it:
#   pellora          the desktop program, its desktop entry, icons, metainfo and manual page
#   pellora-signal   the signaling server, its systemd unit, configuration file and manual page
# Build them with scripts/package (a tree without tests or the UI probe); they land in
# build-package/.

include(GNUInstallDirs)

set(PELLORA_APP_ID "app.pellora.Pellora")
set(PELLORA_DEVELOPER_ID "app.pellora")
set(PELLORA_HOMEPAGE "https://pellora.app")
set(PELLORA_SCREENSHOT_URL "https://pellora.app/screenshots")
set(PELLORA_LICENSE "LicenseRef-proprietary")
set(PELLORA_PACKAGE_MAINTAINER "Pellora developers <maintainers@pellora.app>")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(generated_dir ${PROJECT_BINARY_DIR}/packaging)

# Debian wants every directory 755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS pellora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pellora)
install(TARGETS pellora-signal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT pellora-signal)

# Desktop integration.
install(FILES ${packaging_dir}/desktop/${PELLORA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT pellora)
install(FILES ${packaging_dir}/icons/${PELLORA_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT pellora)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${packaging_dir}/icons/${size}x${size}/${PELLORA_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT pellora)
endforeach()
configure_file(${packaging_dir}/metainfo/${PELLORA_APP_ID}.metainfo.xml.in
               ${generated_dir}/${PELLORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${generated_dir}/${PELLORA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT pellora)

# The server as a service. /lib is where Debian 12's systemd and lintian look for units.
install(FILES ${packaging_dir}/systemd/pellora-signal.service
        DESTINATION /lib/systemd/system COMPONENT pellora-signal)
install(FILES ${packaging_dir}/config/pellora-signal.conf
        DESTINATION /etc/pellora COMPONENT pellora-signal)
# The browser client it serves; the binary finds it beside itself (../share/pellora-signal/web).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pellora-signal/web COMPONENT pellora-signal
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Manual pages and the files Debian wants in every package's documentation folder, gzipped
# without a time stamp so that two builds give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component pellora pellora-signal)
  configure_file(${packaging_dir}/debian/changelog.in ${generated_dir}/${component}/changelog
                 @ONLY)
  configure_file(${packaging_dir}/debian/copyright.in ${generated_dir}/${component}/copyright
                 @ONLY)
  set(gzipped ${generated_dir}/${component}/changelog.Debian.gz
      ${generated_dir}/${component}/${component}.1.gz)
  add_custom_command(
    OUTPUT ${gzipped}
    COMMAND ${GZIP_PROGRAM} -9n -c ${generated_dir}/${component}/changelog
            > ${generated_dir}/${component}/changelog.Debian.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${packaging_dir}/man/${component}.1
            > ${generated_dir}/${component}/${component}.1.gz
    DEPENDS ${generated_dir}/${component}/changelog ${packaging_dir}/man/${component}.1
    VERBATIM)
  add_custom_target(${component}_package_docs ALL DEPENDS ${gzipped})
  install(FILES ${generated_dir}/${component}/changelog.Debian.gz
                ${generated_dir}/${component}/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
  install(FILES ${generated_dir}/${component}/${component}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

# The packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PELLORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL pellora pellora-signal)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PELLORA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

set(CPACK_DEBIAN_PELLORA_PACKAGE_NAME pellora)
# What the program loads at run time, which the libraries it links do not name: the QML
# modules of its screens, the GStreamer elements of the video path (webrtcbin and ICE, the VP8
# and H.264 encoders and decoders) and the X server tools of the host side.
set(CPACK_DEBIAN_PELLORA_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, \
qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-window, \
qml6-module-qt-labs-platform, \
gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, \
gstreamer1.0-plugins-ugly, gstreamer1.0-libav, gstreamer1.0-nice, gstreamer1.0-x")
# Remembered passwords need a secret service; PulseAudio or PipeWire's stand-in for it plays
# and captures the desktop's sound. On Wayland the window needs Qt's Wayland platform, and the
# host the desktop portal's screen cast read through PipeWire.
set(CPACK_DEBIAN_PELLORA_PACKAGE_RECOMMENDS
    "gnome-keyring | kwalletmanager, pulseaudio | pipewire-pulse, qt6-wayland, \
xdg-desktop-portal, gstreamer1.0-pipewire")
set(CPACK_DEBIAN_PELLORA_DESCRIPTION
    "peer-to-peer remote desktop
Pellora connects to another desk by its 9-digit ID through a signaling
server and shows its screen over WebRTC with low latency. It sends mouse,
keyboard, touch, text, clipboard and files, plays the remote desk's sound,
survives network changes, and lets a desk be reached unattended with a
password that is never stored.")
set(CPACK_COMPONENT_PELLORA_DESCRIPTION "${CPACK_DEBIAN_PELLORA_DESCRIPTION}")

set(CPACK_DEBIAN_PELLORA-SIGNAL_PACKAGE_NAME pellora-signal)
set(CPACK_DEBIAN_PELLORA-SIGNAL_PACKAGE_CONTROL_EXTRA
    ${packaging_dir}/debian/signal/conffiles ${packaging_dir}/debian/signal/postinst
    ${packaging_dir}/debian/signal/prerm ${packaging_dir}/debian/signal/postrm)
set(CPACK_DEBIAN_PELLORA-SIGNAL_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PELLORA-SIGNAL_DESCRIPTION
    "signaling server for Pellora desks
pellora-signal registers Pellora desks by their 9-digit IDs and relays the
messages that set up a peer-to-peer session between two of them, and serves
a browser client that reaches a desk with nothing installed. It hands
out STUN and TURN servers, keeps ID ownership in SQLite or, for several
nodes, in Redis, and runs as a hardened systemd service.")

include(CPack)
