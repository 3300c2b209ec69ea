# Debian packages (make deb): one per install component, split as Debian
# splits a library.
#   libtrl1     runtime library: libtrl.so.1*, libtrl_host_platform.so.1*
#   libtrl-dev  headers, .so links, static libraries, pkg-config, CMake
#               package, trl(3), zt_thread_master(3), the README
#   trl-tools   trserv, trctl, their man pages, trserv.service, the default
#               schedule (a conffile), an example schedule, the README
# Both of the others depend on libtrl1 of the same version. Each has its
# copyright file and changelog in share/doc/<package>/.
include(${CMAKE_CURRENT_LIST_DIR}/trlPackageNames.cmake)

# The address of whoever builds and signs the packages: Maintainer field and
# changelog trailer. The default is no real address (lintian calls its host
# bogus): set it for packages that leave this machine.
set(TRL_PACKAGE_MAINTAINER "trl developers <trl@localhost>" CACHE STRING
    "Maintainer of the Debian packages: 'Name <address>'")

# ---- Documentation of every package ------------------------------------
find_program(TRL_GZIP gzip)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.in changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^trl \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog.in starts with '${changelog_head}', not version "
                      "${PROJECT_VERSION}: add an entry for this version")
endif()
set(TRL_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${TRL_PACKAGING_DIR}/changelog @ONLY)
set(changelog ${TRL_PACKAGING_DIR}/changelog)
if(TRL_GZIP)
  # Compressed as Debian wants it, without name or time stamp.
  add_custom_command(OUTPUT ${changelog}.gz
                     COMMAND ${TRL_GZIP} -9nkf ${changelog}
                     DEPENDS ${changelog}
                     COMMENT "Compressing the changelog"
                     VERBATIM)
  add_custom_target(trl_changelog ALL DEPENDS ${changelog}.gz)
  set(changelog ${changelog}.gz)
endif()

set(components runtime development)
if(TARGET trserv)
  list(APPEND components tools)
endif()
foreach(component IN LISTS components)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TRL_PACKAGE_${component}})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
          DESTINATION ${docdir} COMPONENT ${component})
  if(NOT component STREQUAL "runtime")
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${docdir} COMPONENT ${component})
  endif()
endforeach()
if(TARGET trserv)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/trserv-example.sched
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TRL_PACKAGE_tools}/examples
          RENAME trserv.sched COMPONENT tools)
endif()

# ---- Control files -----------------------------------------------------
# ldconfig runs from a trigger, as Debian wants for a shared library.
file(WRITE ${TRL_PACKAGING_DIR}/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${TRL_PACKAGING_DIR}/runtime/triggers)
# The default schedule (trlSystemdUnit.cmake) is the operator's to edit; a
# /usr install keeps it in /etc.
set(sysconfdir /etc)
if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}")
  set(sysconfdir "${CMAKE_INSTALL_SYSCONFDIR}")
endif()
file(WRITE ${TRL_PACKAGING_DIR}/tools/conffiles "${sysconfdir}/trl/trserv.sched\n")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${TRL_PACKAGING_DIR}/tools/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# ---- CPack -------------------------------------------------------------
set(CPACK_PACKAGE_NAME trl)
set(CPACK_PACKAGE_VENDOR "trl developers")
set(CPACK_PACKAGE_CONTACT "${TRL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# CPack's own default summary, which it takes for "none": each package's
# description below then starts with its own synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Binaries and libraries are stripped in the packages, whatever the build type.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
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

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TRL_PACKAGE_runtime})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "time-range client library for daemons\nThe library that daemons link to ask whether a moment lies inside a named\ntime range (a validity window plus weekly periods), answered locally from a\ncopy that the time-range server keeps current. With the host platform\nlibrary it runs on: log, event loop and message client.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${TRL_PACKAGE_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "time-range client library - development files\nHeaders, static libraries, the pkg-config file and the CMake package of\nthe time-range client library, with its manual pages trl(3) and\nzt_thread_master(3) and the README with a complete example program.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${TRL_PACKAGE_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "time-range server and operator tool\ntrserv serves the time ranges of a schedule file to the applications that\nuse the time-range library and pushes every change to them; trctl controls\nit and checks, evaluates and draws schedule files. With a systemd unit for\ntrserv and a default schedule that serves nothing.")

include(CPack)
