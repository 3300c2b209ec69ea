# trserv.service goes to lib/systemd/system of the prefix. It is written at
# install time, so that its paths name the prefix actually installed into
# (cmake --install --prefix DIR, or /usr inside a package).
install(CODE "
  set(TRL_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/trserv.service.in\")
  set(TRL_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TRL_UNIT_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/trlInstallUnit.cmake\")
" COMPONENT tools)
