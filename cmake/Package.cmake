# The Debian packages (scripts/package): "lumatra" with the programs, the
# service and the desktop files, and "lumatra-phone" with the companion-app
# simulator for developers.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumatra)
set(CPACK_PACKAGE_VENDOR Quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumatra developers <lumatra@quillmark.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Developer)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME lumatra)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "link between the PC and a smartphone
Lumatra pairs the PC with a smartphone over Bluetooth, copies files between
a PC folder and the phone over Wi-Fi (the PC becomes an access point, or
joins the phone's hotspot), shows the phone's notifications, and lets the
phone wake the PC for a remote-desktop session.")
# Samba's net for the shares, BlueZ for the radio, NetworkManager for Wi-Fi
# with wpa_supplicant (joining a network, the access point) and dnsmasq (the
# addresses of the access point's shared IPv4), which NetworkManager only
# recommends, logind and systemd for power, sessions and the service. Qt's
# own translations give its standard buttons the user's language.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "samba-common-bin, bluez, network-manager, wpasupplicant, dnsmasq-base, dbus, systemd")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "samba, pkexec, tigervnc-viewer, qt6-translations-l10n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)

set(CPACK_DEBIAN_DEVELOPER_PACKAGE_NAME lumatra-phone)
set(CPACK_DEBIAN_DEVELOPER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEVELOPER_DESCRIPTION "companion-app simulator of Lumatra
lumatra-phone speaks the link protocol as the smartphone's companion app
does, for developing and testing Lumatra without a phone.")

# Each package carries its copyright file and its compressed change log
# (named as a native package's).
set(doc_stage ${CMAKE_BINARY_DIR}/package-doc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  ${PROJECT_SOURCE_DIR}/data/man/lumatra.1
  ${PROJECT_SOURCE_DIR}/data/man/lumatra-cli.1
  ${PROJECT_SOURCE_DIR}/data/man/lumatra-phone.1)
file(MAKE_DIRECTORY ${doc_stage})
execute_process(COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  OUTPUT_FILE ${doc_stage}/changelog.gz)
# The manual pages, compressed as the distribution keeps them, each in the
# package of its program.
foreach(pair "Runtime;lumatra" "Runtime;lumatra-cli" "Developer;lumatra-phone")
  list(GET pair 0 component)
  list(GET pair 1 page)
  execute_process(COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/data/man/${page}.1
    OUTPUT_FILE ${doc_stage}/${page}.1.gz)
  install(FILES ${doc_stage}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
foreach(pair "Runtime;lumatra" "Developer;lumatra-phone")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${doc_stage}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
