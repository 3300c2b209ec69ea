# trl_install_script(SCRIPT COMPONENT [VAR VALUE]...): runs cmake/SCRIPT at
# install time, so that the paths it writes into files name the prefix
# actually installed into (cmake --install --prefix DIR, or /usr inside a
# package), not the one configured. The script sees the VAR VALUE pairs and
# the install's directories as normalised absolute paths (trlInstallPaths.cmake).
function(trl_install_script script component)
  set(code "")
  foreach(dir BINDIR LIBDIR INCLUDEDIR SYSCONFDIR DATAROOTDIR MANDIR)
    string(APPEND code "set(TRL_GNU_${dir} [==[${CMAKE_INSTALL_${dir}}]==])\n")
  endforeach()
  while(ARGN)
    list(POP_FRONT ARGN var value)
    string(APPEND code "set(${var} [==[${value}]==])\n")
  endwhile()
  string(APPEND code "include([==[${PROJECT_SOURCE_DIR}/cmake/trlInstallPaths.cmake]==])\n"
                     "include([==[${PROJECT_SOURCE_DIR}/cmake/${script}]==])\n")
  install(CODE "${code}" COMPONENT ${component})
endfunction()
