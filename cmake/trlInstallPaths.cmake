# Install-time part of trlInstallTime.cmake: the install's directories for
# CMAKE_INSTALL_PREFIX as it is now, absolute and normalised (no //, /./ or
# trailing /), and helpers that write one file under DESTDIR.
function(trl_normal_path out path)
  cmake_path(NORMAL_PATH path)
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

trl_normal_path(trl_prefix "${CMAKE_INSTALL_PREFIX}")
foreach(dir BINDIR LIBDIR INCLUDEDIR SYSCONFDIR DATAROOTDIR MANDIR)
  string(TOLOWER ${dir} name)
  set(path "${TRL_GNU_${dir}}")
  # As GNUInstallDirs: the configuration of a /usr install lives in /etc.
  if(dir STREQUAL "SYSCONFDIR" AND NOT IS_ABSOLUTE "${path}" AND trl_prefix STREQUAL "/usr")
    set(path "/etc")
  elseif(NOT IS_ABSOLUTE "${path}")
    set(path "${trl_prefix}/${path}")
  endif()
  trl_normal_path(trl_${name} "${path}")
endforeach()

# trl_prefixed(OUT PATH): PATH as ${prefix}/... when it lies below the prefix
# (pkg-config style), else PATH itself.
function(trl_prefixed out path)
  string(LENGTH "${trl_prefix}/" n)
  string(SUBSTRING "${path}/" 0 ${n} head)
  if(NOT trl_prefix STREQUAL "/" AND head STREQUAL "${trl_prefix}/")
    string(SUBSTRING "${path}" ${n} -1 rest)
    set(path "\${prefix}/${rest}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# trl_install_configured(TEMPLATE PATH [KEEP]): TEMPLATE with its @VARS@ filled
# in, written to PATH under DESTDIR and added to the install manifest. With
# KEEP an existing file is left as it is (the operator's own).
function(trl_install_configured template path)
  set(file "$ENV{DESTDIR}${path}")
  if(ARGN STREQUAL "KEEP" AND EXISTS "${file}")
    message(STATUS "Up-to-date (kept): ${file}")
    return()
  endif()
  message(STATUS "Installing: ${file}")
  configure_file("${template}" "${file}" @ONLY)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${file}" PARENT_SCOPE)
endfunction()
