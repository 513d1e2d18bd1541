# Where each piece goes when installed (cmake --install, and the Debian
# package built from it). Programs and files that a build does not have yet
# are simply left out.
include(GNUInstallDirs)

# The files that systemd and the desktop read only from their own folders go
# there whatever the prefix: systemd's folders from its pkg-config file (the
# distribution's defaults otherwise), the logon autostart under /etc/xdg.
function(lumatra_systemd_dir out variable fallback)
  set(dir "${fallback}")
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_get_variable(found systemd ${variable})
    if(found)
      set(dir "${found}")
    endif()
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()
lumatra_systemd_dir(LUMATRA_UNIT_DIR systemdsystemunitdir /lib/systemd/system)
lumatra_systemd_dir(LUMATRA_SYSUSERS_DIR sysusersdir /usr/lib/sysusers.d)
lumatra_systemd_dir(LUMATRA_TMPFILES_DIR tmpfilesdir /usr/lib/tmpfiles.d)
set(LUMATRA_AUTOSTART_DIR /etc/xdg/autostart)

# The programs. lumatrad serves the whole machine; lumatra-elev is started
# only through polkit, so it lives outside every user's PATH.
foreach(program lumatra lumatra-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
endforeach()
if(TARGET lumatrad)
  install(TARGETS lumatrad RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT Runtime)
endif()
if(TARGET lumatra-elev)
  install(TARGETS lumatra-elev RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/lumatra COMPONENT Runtime)
endif()
# The companion-app simulator is a developer's tool, packaged on its own.
if(TARGET lumatra-phone)
  install(TARGETS lumatra-phone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Developer)
endif()

# Installs FILE from data/ into DESTINATION when the tree has it.
function(lumatra_install_data file destination)
  set(source ${PROJECT_SOURCE_DIR}/data/${file})
  if(EXISTS ${source})
    install(FILES ${source} DESTINATION ${destination} COMPONENT Runtime ${ARGN})
  endif()
endfunction()

lumatra_install_data(systemd/lumatrad.service ${LUMATRA_UNIT_DIR})
lumatra_install_data(sysusers/lumatra.conf ${LUMATRA_SYSUSERS_DIR})
lumatra_install_data(tmpfiles/lumatra.conf ${LUMATRA_TMPFILES_DIR})
lumatra_install_data(polkit/com.quillmark.lumatra.elev.policy ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
lumatra_install_data(dbus/lumatra-bluez.conf ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d)
lumatra_install_data(applications/lumatra.desktop ${CMAKE_INSTALL_DATADIR}/applications)
lumatra_install_data(autostart/lumatra-startup.desktop ${LUMATRA_AUTOSTART_DIR})

# The user manual, where the program looks for it beside its own folder, and
# the shell completion of lumatra-cli.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/manual/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lumatra/manual
  COMPONENT Runtime)
lumatra_install_data(completion/lumatra-cli ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(TARGET lumatra_icons)
  install(DIRECTORY ${LUMATRA_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor COMPONENT Runtime)
endif()
