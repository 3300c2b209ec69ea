# Debian packages (make deb): one per install component, split as Debian
# splits a library.
#   libtrl1     runtime library: libtrl.so.1*, libtrl_host_platform.so.1*
#   libtrl-dev  headers, .so links, static libraries, pkg-config, CMake
#               package, trl(3)
#   trl-tools   trserv, trctl, their man pages and trserv.service
# Both of the others depend on libtrl1 of the same version.
set(CPACK_PACKAGE_NAME trl)
set(CPACK_PACKAGE_VENDOR "trl developers")
set(CPACK_PACKAGE_CONTACT "trl developers <trl@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET trserv)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on the system's libraries come from dpkg-shlibdeps; the ones
# between these packages from the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Packages built against libtrl1 need this version or a later one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtrl1)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "time-range client library\n The library that daemons link to ask whether a moment lies inside a named\n time range, kept current by the time-range server; with the host platform\n library (log, event loop, message client).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtrl-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "time-range client library (development files)\n Headers, static libraries, pkg-config file, CMake package and trl(3) of\n the time-range client library.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME trl-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "time-range server and operator tool\n trserv serves the time ranges of a schedule file to the applications that\n use the time-range library; trctl controls it and checks, evaluates and\n draws schedule files. With a systemd unit for trserv.")

include(CPack)
