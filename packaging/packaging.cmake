# Installation and the Debian packages ("cpack -G DEB", scripts/package.sh writes them to
# build/packages):
#   kavrilon-dcm    the program (/usr/lib/kavrilon-dcm/quarnelwick, started as /usr/bin/quarnelwick),
#                   the relay and its installer beside it for the remote-access set-up, the desktop
#                   entry (DICOM files, DICOMDIR, archives and kavrilon:// links), the icon at every
#                   hicolor size, AppStream metainfo and the manual page made from --help;
#   kavrilon-relay  the relay as a systemd service.
# The libraries they need come from dpkg-shlibdeps; Qt's plugins and the SQLite driver, which the
# program loads at run time, are named by hand.
include(GNUInstallDirs)
set(QW_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QW_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${QW_PACKAGING_OUT})
# The program lives in a folder of its own: the set-up dialog looks for "relay" beside it.
set(QW_PROGRAM_DIR lib/kavrilon-dcm)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QW_PACKAGE_RELAY_ARCH amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(QW_PACKAGE_RELAY_ARCH arm64)
else()
  set(QW_PACKAGE_RELAY_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

# Documents every package carries: copyright and a Debian changelog, compressed as Debian's are.
set(QW_PACKAGE_FILES)
foreach(package kavrilon-dcm kavrilon-relay)
  set(PACKAGE ${package})
  set(VERSION ${PROJECT_VERSION})
  configure_file(${QW_PACKAGING_DIR}/changelog.in ${QW_PACKAGING_OUT}/${package}/changelog @ONLY)
  configure_file(${QW_PACKAGING_DIR}/copyright.in ${QW_PACKAGING_OUT}/${package}/copyright @ONLY)
  add_custom_command(OUTPUT ${QW_PACKAGING_OUT}/${package}/changelog.gz
    COMMAND gzip -9nf -k ${QW_PACKAGING_OUT}/${package}/changelog
    DEPENDS ${QW_PACKAGING_OUT}/${package}/changelog
    VERBATIM)
  list(APPEND QW_PACKAGE_FILES ${QW_PACKAGING_OUT}/${package}/changelog.gz)
endforeach()
set(VERSION ${PROJECT_VERSION})
configure_file(${QW_PACKAGING_DIR}/com.haldemorn.quarnelwick.metainfo.xml
  ${QW_PACKAGING_OUT}/com.haldemorn.quarnelwick.metainfo.xml @ONLY)
configure_file(${QW_PACKAGING_DIR}/kavrilon-relay.8 ${QW_PACKAGING_OUT}/kavrilon-relay.8 @ONLY)
add_custom_command(OUTPUT ${QW_PACKAGING_OUT}/kavrilon-relay.8.gz
  COMMAND gzip -9nf -k ${QW_PACKAGING_OUT}/kavrilon-relay.8
  DEPENDS ${QW_PACKAGING_OUT}/kavrilon-relay.8
  VERBATIM)
list(APPEND QW_PACKAGE_FILES ${QW_PACKAGING_OUT}/kavrilon-relay.8.gz)

if(TARGET quarnelwick)
  target_compile_definitions(quarnelwick PRIVATE QW_VERSION="${PROJECT_VERSION}")
  # Installed, the program uses the system's libraries: the run path into the portable copy's
  # "lib" (scripts/bundle.cmake) is dropped.
  set_target_properties(quarnelwick PROPERTIES INSTALL_RPATH "")
  install(TARGETS quarnelwick RUNTIME DESTINATION ${QW_PROGRAM_DIR} COMPONENT program)
  file(CREATE_LINK ../${QW_PROGRAM_DIR}/quarnelwick ${QW_PACKAGING_OUT}/quarnelwick SYMBOLIC)
  install(FILES ${QW_PACKAGING_OUT}/quarnelwick DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  # The relay the set-up dialog uploads, stripped (the relay folder of the build keeps its symbols).
  set(QW_STRIPPED_RELAY ${QW_PACKAGING_OUT}/kavrilon-relay-linux-${QW_PACKAGE_RELAY_ARCH})
  add_custom_command(OUTPUT ${QW_STRIPPED_RELAY}
    COMMAND ${CMAKE_STRIP} -o ${QW_STRIPPED_RELAY} $<TARGET_FILE:kavrilon-relay>
    DEPENDS kavrilon-relay
    VERBATIM)
  list(APPEND QW_PACKAGE_FILES ${QW_STRIPPED_RELAY})
  install(PROGRAMS ${QW_STRIPPED_RELAY} DESTINATION ${QW_PROGRAM_DIR}/relay COMPONENT program)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/relay/install.sh DESTINATION ${QW_PROGRAM_DIR}/relay
    COMPONENT program)

  # The manual page, from the program's own --help and --version (which need no display).
  find_program(QW_HELP2MAN help2man)
  if(QW_HELP2MAN)
    add_custom_command(OUTPUT ${QW_PACKAGING_OUT}/quarnelwick.1.gz
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${QW_HELP2MAN} --no-info --section=1 --locale=C.UTF-8
        --name=DICOM-workstation --output=${QW_PACKAGING_OUT}/quarnelwick.1 $<TARGET_FILE:quarnelwick>
      COMMAND gzip -9nf ${QW_PACKAGING_OUT}/quarnelwick.1
      DEPENDS quarnelwick
      COMMENT "Writing the manual page quarnelwick(1)"
      VERBATIM)
    list(APPEND QW_PACKAGE_FILES ${QW_PACKAGING_OUT}/quarnelwick.1.gz)
    install(FILES ${QW_PACKAGING_OUT}/quarnelwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  else()
    message(STATUS "help2man is missing: no manual page (scripts/setup.sh installs it)")
  endif()

  install(FILES ${PROJECT_SOURCE_DIR}/resources/quarnelwick.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
  # Painted at build time by resources/icons/qw_icon_painter (app/CMakeLists.txt).
  install(DIRECTORY ${CMAKE_BINARY_DIR}/app/painted/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
    COMPONENT program)
  install(FILES ${QW_PACKAGING_OUT}/com.haldemorn.quarnelwick.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)
  install(FILES ${QW_PACKAGING_OUT}/kavrilon-dcm/copyright ${QW_PACKAGING_OUT}/kavrilon-dcm/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kavrilon-dcm COMPONENT program)
endif()

if(TARGET kavrilon-relay)
  install(TARGETS kavrilon-relay RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT relay)
  install(FILES ${QW_PACKAGING_DIR}/kavrilon-relay.service DESTINATION /lib/systemd/system COMPONENT relay)
  install(FILES ${QW_PACKAGING_DIR}/kavrilon-relay.default DESTINATION /etc/default RENAME kavrilon-relay
    COMPONENT relay)
  install(FILES ${QW_PACKAGING_OUT}/kavrilon-relay.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT relay)
  install(FILES ${QW_PACKAGING_OUT}/kavrilon-relay/copyright ${QW_PACKAGING_OUT}/kavrilon-relay/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kavrilon-relay COMPONENT relay)
endif()

# What the install rules take from the build tree besides the programs; "package_inputs" builds it
# all (scripts/package.sh). The builds users get make the documents with everything else.
if(QW_SANITIZE)
  add_custom_target(package_files DEPENDS ${QW_PACKAGE_FILES})
else()
  add_custom_target(package_files ALL DEPENDS ${QW_PACKAGE_FILES})
endif()
add_custom_target(package_inputs)
add_dependencies(package_inputs package_files)
foreach(target quarnelwick kavrilon-relay relay_folder portable_bundle)
  if(TARGET ${target})
    add_dependencies(package_inputs ${target})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavrilon-dcm)
set(CPACK_PACKAGE_VENDOR Haldemorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Haldemorn <packages@haldemorn.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program relay)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME kavrilon-dcm)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION science)
# Loaded as plugins, so dpkg-shlibdeps cannot see them: the archive's SQLite driver and the
# platform plugins (xcb for desktops, offscreen).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins")
# Qt's Russian texts, disc burning, the fonts of the interface's Cyrillic and status marks.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "qt6-translations-l10n, xorriso, fonts-dejavu-core, fonts-noto-color-emoji")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "DICOM workstation with archive, viewer, MPR, 3D and PACS
Kavrilon-dcm keeps a local archive of DICOM studies, imports folders, DICOMDIR
media and ZIP or 7z archives, and shows them in a 2D viewer with measurements,
MPR and 3D views and analysis windows. It searches, retrieves and sends studies
over DIMSE and DICOMweb (also over TLS) and serves them as a mini PACS.
It is for evaluation only and is not a medical device.")

set(CPACK_DEBIAN_RELAY_PACKAGE_NAME kavrilon-relay)
set(CPACK_DEBIAN_RELAY_PACKAGE_SECTION net)
set(CPACK_DEBIAN_RELAY_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA
  ${QW_PACKAGING_DIR}/relay/postinst ${QW_PACKAGING_DIR}/relay/prerm ${QW_PACKAGING_DIR}/relay/postrm
  ${QW_PACKAGING_DIR}/relay/conffiles)
set(CPACK_COMPONENT_RELAY_DESCRIPTION "relay service for Kavrilon-dcm remote access
The relay runs on a server that both workstations can reach. It joins a
Kavrilon-dcm workstation that offers its archive with the one that asks for it,
over TLS WebSockets with a shared token, and keeps no patient data.
The package runs it as the systemd service kavrilon-relay and makes its
certificate, key and token in /etc/kavrilon-relay.")

include(CPack)
