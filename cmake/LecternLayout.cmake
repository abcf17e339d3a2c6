# One version for everything: the project's. lecternversion.h carries it into the code (the
# plug-in's and the engine's start-up log lines, lectern-host --version); the engine library's
# SONAME takes its major number.
configure_file(${CMAKE_CURRENT_LIST_DIR}/lecternversion.h.in
               ${PROJECT_BINARY_DIR}/include/version/lecternversion.h @ONLY)
add_library(lectern_version INTERFACE)
target_include_directories(lectern_version INTERFACE ${PROJECT_BINARY_DIR}/include/version)

# The installed layout (GNU directories: lib/<multiarch> on Debian). The plug-in and the engine
# library it needs share a folder of their own under the library directory, where a host loads
# the plug-in from.
include(GNUInstallDirs)
set(LECTERN_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/lectern)
# The plug-in's folder as seen from the installed lectern-host.
file(RELATIVE_PATH LECTERN_HOST_TO_PLUGIN_DIR ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${LECTERN_PLUGIN_INSTALL_DIR})
