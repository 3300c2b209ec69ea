# trl.pc, in pkgconfig/ of the library directory. It is written at install
# time (trlInstallTime.cmake) with the prefix installed into, normalised, so
# that its -I, -L and libdir are plain absolute paths whatever the spelling
# of the prefix or of PKG_CONFIG_PATH. Libs.private names the threads and
# the C++ runtime that a static link from C needs (trlLibraryPair.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/trlInstallTime.cmake)
set(TRL_PC_LIBS_PRIVATE -pthread)
foreach(lib IN LISTS TRL_CXX_RUNTIME_LIBS)
  if(lib MATCHES "^-" OR IS_ABSOLUTE "${lib}")
    list(APPEND TRL_PC_LIBS_PRIVATE "${lib}")
  else()
    list(APPEND TRL_PC_LIBS_PRIVATE "-l${lib}")
  endif()
endforeach()
list(JOIN TRL_PC_LIBS_PRIVATE " " TRL_PC_LIBS_PRIVATE)
trl_install_script(trlInstallPkgConfig.cmake development
                   TRL_SOURCE_DIR "${PROJECT_SOURCE_DIR}"
                   TRL_PC_DESCRIPTION "${PROJECT_DESCRIPTION}"
                   TRL_PC_VERSION "${PROJECT_VERSION}"
                   TRL_PC_LIBS_PRIVATE "${TRL_PC_LIBS_PRIVATE}")
