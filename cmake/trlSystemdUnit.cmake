# trserv.service goes to lib/systemd/system of the prefix, and a default
# schedule that serves nothing to etc/trl/trserv.sched (/etc/trl for /usr),
# so that the unit starts before the operator writes one. Both are written at
# install time (trlInstallTime.cmake), so that their paths name the prefix
# actually installed into.
include(${CMAKE_CURRENT_LIST_DIR}/trlInstallTime.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/trlPackageNames.cmake)
if(TRL_MAN_PAGES_BUILT)
  set(TRL_UNIT_MAN_SUFFIX .gz)
  if(NOT TRL_MAN_PAGES_BUILT MATCHES "\\.gz(;|$)")
    set(TRL_UNIT_MAN_SUFFIX "")
  endif()
else()
  set(TRL_UNIT_MAN_SUFFIX none)
endif()
trl_install_script(trlInstallUnit.cmake tools
                   TRL_SOURCE_DIR "${PROJECT_SOURCE_DIR}"
                   TRL_TOOLS_DOC "${TRL_PACKAGE_tools}"
                   TRL_UNIT_MAN_SUFFIX "${TRL_UNIT_MAN_SUFFIX}")
