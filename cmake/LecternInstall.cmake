# What `cmake --install` puts where. Each deliverable belongs to a component, and each component
# becomes one Debian package (cmake/LecternPackaging.cmake):
#   plugin   lectern.so and libcamlet.so.N in <libdir>/lectern, where a host loads the plug-in from
#   host     lectern-host in bin/
#   dev      ipcapi.h under include/lectern, lectern.pc, and the CMake package Lectern
#   servers  the server configurations and their run scripts (deploy/*, web/) under share/lectern
# RUNPATHs are relative to the installed files: the plug-in finds the engine beside itself, the
# host the engine in the plug-in's folder; the engine needs none.
include(CMakePackageConfigHelpers)

set_target_properties(camlet PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                        INSTALL_RPATH "")
set_target_properties(lectern PROPERTIES INSTALL_RPATH "$ORIGIN")
# Hosts load the plug-in by its file name; its SONAME says the same, so a copy under another
# name still tells what it is.
target_link_options(lectern PRIVATE "LINKER:-soname,lectern.so")
set_target_properties(lectern-host PROPERTIES INSTALL_RPATH "$ORIGIN/${LECTERN_HOST_TO_PLUGIN_DIR}")

install(TARGETS lectern LIBRARY DESTINATION ${LECTERN_PLUGIN_INSTALL_DIR} COMPONENT plugin)
# Nothing links the engine but the plug-in and the host, both installed with it: no development
# link (libcamlet.so) and no headers.
install(TARGETS camlet LIBRARY DESTINATION ${LECTERN_PLUGIN_INSTALL_DIR} COMPONENT plugin NAMELINK_SKIP)
install(TARGETS lectern-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
# A stripped install (the packages) also drops the compilers' and linker's version notes.
foreach(installed IN ITEMS "plugin|${LECTERN_PLUGIN_INSTALL_DIR}/lectern.so"
                           "plugin|${LECTERN_PLUGIN_INSTALL_DIR}/libcamlet.so.${PROJECT_VERSION}"
                           "host|${CMAKE_INSTALL_BINDIR}/lectern-host")
  string(REPLACE "|" ";" installed "${installed}")
  list(GET installed 0 component)
  list(GET installed 1 file)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endforeach()

# The host interface for a host's build: the header, pkg-config's lectern.pc (Cflags, and the
# variable plugindir) and the CMake package Lectern (the target Lectern::ipcapi and the variable
# LECTERN_PLUGIN_DIR).
set(LECTERN_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/lectern)
set(LECTERN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lectern)
install(FILES ${PROJECT_SOURCE_DIR}/lectern/hostchannel/ipcapi.h DESTINATION ${LECTERN_INCLUDE_INSTALL_DIR}
        COMPONENT dev)
configure_file(${CMAKE_CURRENT_LIST_DIR}/lectern.pc.in ${PROJECT_BINARY_DIR}/install/lectern.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/lectern.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/LecternConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/LecternConfig.cmake
                              INSTALL_DESTINATION ${LECTERN_CMAKE_INSTALL_DIR}
                              PATH_VARS LECTERN_INCLUDE_INSTALL_DIR LECTERN_PLUGIN_INSTALL_DIR)
# The interface is the plug-in's binary interface: a host built against 0.x needs 0.x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/LecternConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/LecternConfig.cmake
              ${PROJECT_BINARY_DIR}/install/LecternConfigVersion.cmake
        DESTINATION ${LECTERN_CMAKE_INSTALL_DIR} COMPONENT dev)

# Every folder under deploy/ (one per server), and the web page's folder when there is one.
set(LECTERN_SHARE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/lectern)
file(GLOB LECTERN_DEPLOY_FOLDERS LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/deploy/*)
# A folder's notes (*.md) go with the package's documentation.
foreach(folder IN LISTS LECTERN_DEPLOY_FOLDERS)
  if(IS_DIRECTORY ${folder})
    install(DIRECTORY ${folder} DESTINATION ${LECTERN_SHARE_INSTALL_DIR}/deploy USE_SOURCE_PERMISSIONS
            COMPONENT servers PATTERN "*.md" EXCLUDE)
    cmake_path(GET folder FILENAME name)
    file(GLOB notes ${folder}/*.md)
    if(notes)
      install(FILES ${notes} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lectern-servers/${name} COMPONENT servers)
    endif()
  endif()
endforeach()
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/web DESTINATION ${LECTERN_SHARE_INSTALL_DIR} USE_SOURCE_PERMISSIONS
          COMPONENT servers)
  # lintian takes the page's index.html for documentation.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian/lectern-servers DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          COMPONENT servers)
endif()
# A new folder under deploy/ or web/ needs a new configure to be installed.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/deploy)

# Documentation: the README's pages and pictures with the plug-in; each package's own folder
# holds the licence and the changelog (cmake/LecternPackaging.cmake).
set(LECTERN_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/doc/lectern)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${LECTERN_DOC_INSTALL_DIR} COMPONENT plugin)
install(FILES ${PROJECT_SOURCE_DIR}/camlet/README.md DESTINATION ${LECTERN_DOC_INSTALL_DIR}/camlet COMPONENT plugin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${LECTERN_DOC_INSTALL_DIR}/docs COMPONENT plugin)

# lectern-host's manual page, compressed as Debian has them.
execute_process(COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/host/lectern-host.1
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/install/lectern-host.1.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/lectern-host.1)
install(FILES ${PROJECT_BINARY_DIR}/install/lectern-host.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT host)
