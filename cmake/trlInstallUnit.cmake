# Install-time part of trlSystemdUnit.cmake: fills in the unit's paths from
# CMAKE_INSTALL_PREFIX as it is now and writes the unit under DESTDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${TRL_UNIT_BINDIR}")
  set(bindir "${TRL_UNIT_BINDIR}")
else()
  set(bindir "${prefix}/${TRL_UNIT_BINDIR}")
endif()
# As GNUInstallDirs: the configuration of a /usr install lives in /etc.
if(IS_ABSOLUTE "${TRL_UNIT_SYSCONFDIR}")
  set(sysconfdir "${TRL_UNIT_SYSCONFDIR}")
elseif(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/${TRL_UNIT_SYSCONFDIR}")
endif()
set(TRL_UNIT_TRSERV "${bindir}/trserv")
set(TRL_UNIT_SCHEDULE "${sysconfdir}/trl/trserv.sched")

set(unit "$ENV{DESTDIR}${prefix}/lib/systemd/system/trserv.service")
message(STATUS "Installing: ${unit}")
configure_file("${TRL_UNIT_TEMPLATE}" "${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
