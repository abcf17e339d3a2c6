# Debian packages with CPack, one per install component (cmake/LecternInstall.cmake):
#   lectern          the plug-in and its video engine
#   lectern-host     the host application
#   lectern-dev      the host interface for a host's build
#   lectern-servers  the media servers' configurations and run scripts
# tools/build-packages.sh builds them from a build without tests (the "package" preset).
# Depends come from dpkg-shlibdeps for the binaries, and by hand for what is loaded at run time
# (GStreamer's elements, nginx's modules).
set(LECTERN_PACKAGE_MAINTAINER "The Lectern developers <lectern@example.org>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lectern)
set(CPACK_PACKAGE_VENDOR "The Lectern developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LECTERN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.org/lectern")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin host dev servers)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# lectern-host links the engine that the lectern package installs: dpkg-shlibdeps finds it in
# the build tree, and the host's Depends names the package by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/camlet)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME lectern)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION video)
# The engine's pipelines: test source and conversion (base), RTP, RTSP and V4L2 (good), the H.264
# encoder (ugly) and decoder (libav); the push mode's parser and RTMP elements (bad).
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, gstreamer1.0-libav")
# The push and webrtc modes: their parsers, RTMP and webrtcbin (bad), webrtcbin's ICE (nice).
set(CPACK_DEBIAN_PLUGIN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-bad, gstreamer1.0-nice")
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION
    "live-classroom video plug-in for a desktop classroom client
lectern.so is a plug-in that a classroom client (the host) loads into its
own process. For the room's teacher it opens a camera and publishes it; for
everyone else it shows the teacher's stream in a small video window
embedded in a native window of the host.
The package holds the plug-in and its GStreamer video engine, libcamlet, in
the plug-in's own folder /usr/lib/<multiarch>/lectern.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME lectern-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION video)
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "lectern (= ${PROJECT_VERSION})")
# Without a display the host starts a private Xvfb.
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "xvfb")
set(CPACK_DEBIAN_HOST_DESCRIPTION
    "desktop host application for the Lectern plug-in
lectern-host loads the installed lectern.so the way a classroom client
does: it enters a room, tells the plug-in the room's settings, gives it a
native window for its video and shows every message both ways. Two of
them, a teacher and a student, run a class.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME lectern-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "lectern")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "host interface of the Lectern plug-in
The header ipcapi.h, the only one a host application needs to load and
drive lectern.so, with a pkg-config file (lectern) and a CMake package
(Lectern, target Lectern::ipcapi) that also name the folder the plug-in is
installed in.")

set(CPACK_DEBIAN_SERVERS_PACKAGE_NAME lectern-servers)
set(CPACK_DEBIAN_SERVERS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVERS_PACKAGE_ARCHITECTURE all)
# What each server folder runs, where the folder exists: nginx for the push mode's origin and
# edges and for the viewer page, whose scripts the page loads from Debian's packages; Janus, its
# class-admin step (Python) and the TURN relay for the webrtc mode. A site runs the push mode,
# the webrtc mode or both, so the webrtc mode's servers are suggested, not required.
set(servers_depends nginx libnginx-mod-rtmp)
set(servers_suggests)
foreach(entry IN ITEMS "janus|python3|janus" "coturn||coturn" "viewer||libjs-janus-gateway libjs-webrtc-adapter")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 folder)
  list(GET entry 1 depends)
  list(GET entry 2 suggests)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/deploy/${folder})
    separate_arguments(depends)
    separate_arguments(suggests)
    list(APPEND servers_depends ${depends})
    list(APPEND servers_suggests ${suggests})
  endif()
endforeach()
list(JOIN servers_depends ", " CPACK_DEBIAN_SERVERS_PACKAGE_DEPENDS)
if(servers_suggests)
  list(JOIN servers_suggests ", " CPACK_DEBIAN_SERVERS_PACKAGE_SUGGESTS)
endif()
set(CPACK_DEBIAN_SERVERS_DESCRIPTION
    "media server configurations for larger Lectern classes
Configuration templates and run scripts that start Lectern's servers
without root, each from its own generated configuration: the nginx origin
and its edge relays of the push mode, and the Janus media server, the TURN
relay and the viewer page of the webrtc mode, under /usr/share/lectern.")

# Each package's documentation folder: the licence in Debian's copyright format and a changelog.
# Both are written here from LICENSE and the version; the changelog's date is the release's.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE LECTERN_LICENSE_TEXT)
string(FIND "${LECTERN_LICENSE_TEXT}" "Permission is hereby granted" LECTERN_LICENSE_START)
string(SUBSTRING "${LECTERN_LICENSE_TEXT}" ${LECTERN_LICENSE_START} -1 LECTERN_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" LECTERN_LICENSE_TEXT "${LECTERN_LICENSE_TEXT}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" LECTERN_LICENSE_TEXT " ${LECTERN_LICENSE_TEXT}")
set(LECTERN_DEBIAN_DIR ${PROJECT_BINARY_DIR}/install/debian)
file(WRITE ${LECTERN_DEBIAN_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: Lectern\n\n"
     "Files: *\nCopyright: 2026 The Lectern developers\nLicense: Expat\n\n"
     "License: Expat\n${LECTERN_LICENSE_TEXT}")
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md LECTERN_RELEASE_LINE
     REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9-]+$")
string(REGEX REPLACE ".* - " "" LECTERN_RELEASE_DATE "${LECTERN_RELEASE_LINE}")
if(NOT LECTERN_RELEASE_DATE)
  message(FATAL_ERROR "CHANGELOG.md has no section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
endif()
execute_process(COMMAND date -u -R -d "${LECTERN_RELEASE_DATE} 12:00" OUTPUT_VARIABLE LECTERN_RELEASE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(name ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  file(WRITE ${LECTERN_DEBIAN_DIR}/${name}/changelog
       "${name} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}: see CHANGELOG.md in /usr/share/doc/lectern.\n\n"
       " -- ${LECTERN_PACKAGE_MAINTAINER}  ${LECTERN_RELEASE_RFC2822}\n")
  execute_process(COMMAND gzip -9nf ${LECTERN_DEBIAN_DIR}/${name}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${LECTERN_DEBIAN_DIR}/copyright ${LECTERN_DEBIAN_DIR}/${name}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                               ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

include(CPack)
