# Install-time part of trlSystemdUnit.cmake: the unit and the default
# schedule, their paths filled in from the prefix installed into.
set(TRL_UNIT_TRSERV "${trl_bindir}/trserv")
set(TRL_UNIT_TRCTL "${trl_bindir}/trctl")
set(TRL_UNIT_SCHEDULE "${trl_sysconfdir}/trl/trserv.sched")
set(TRL_UNIT_EXAMPLE "${trl_datarootdir}/doc/${TRL_TOOLS_DOC}/examples/trserv.sched")

# Documentation= must resolve for this prefix: a /usr install's pages are on
# every man path; another prefix's are named by their file.
set(TRL_UNIT_DOCUMENTATION)
foreach(page trserv.8 trl-schedule.5 trctl.1)
  string(REGEX REPLACE "^(.*)\\.([0-9])$" "\\1(\\2)" ref ${page})
  string(REGEX REPLACE "^.*\\.([0-9])$" "man\\1" subdir ${page})
  if(trl_prefix STREQUAL "/usr" OR TRL_UNIT_MAN_SUFFIX STREQUAL "none")
    list(APPEND TRL_UNIT_DOCUMENTATION "man:${ref}")
  else()
    list(APPEND TRL_UNIT_DOCUMENTATION "man:${trl_mandir}/${subdir}/${page}${TRL_UNIT_MAN_SUFFIX}")
  endif()
endforeach()
list(JOIN TRL_UNIT_DOCUMENTATION " " TRL_UNIT_DOCUMENTATION)

trl_install_configured("${TRL_SOURCE_DIR}/packaging/trserv.service.in"
                       "${trl_prefix}/lib/systemd/system/trserv.service")
trl_install_configured("${TRL_SOURCE_DIR}/packaging/trserv.sched.in" "${TRL_UNIT_SCHEDULE}" KEEP)
