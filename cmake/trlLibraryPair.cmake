# trl_library_pair(NAME OBJECTS EXPORT INCLUDES...): links one object library
# twice, as the shared library NAME (soname lib<NAME>.so.<major>) and the
# static library NAME_static, both named lib<NAME>. INCLUDES are the public
# include directories below the install's include directory ("" for the
# directory itself); the build tree uses the same ones under the sources.
#
# The libraries are C++ behind a C API: a C program linked with the C
# compiler gets no C++ runtime, so the static library names it in its link
# interface (TRL_CXX_RUNTIME_LIBS: what the C++ compiler links beyond what the
# C compiler does, such as stdc++ and m). The pkg-config file's Libs.private
# lists the same.
set(TRL_CXX_RUNTIME_LIBS ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES TRL_CXX_RUNTIME_LIBS)
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM TRL_CXX_RUNTIME_LIBS ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()

function(trl_library_pair name objects export_name)
  set(build_dirs)
  set(install_dirs)
  foreach(dir IN LISTS ARGN)
    list(APPEND build_dirs "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include${dir}>")
    list(APPEND install_dirs "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}${dir}>")
  endforeach()
  add_library(${name} SHARED $<TARGET_OBJECTS:${objects}>)
  add_library(${name}_static STATIC $<TARGET_OBJECTS:${objects}>)
  foreach(tgt ${name} ${name}_static)
    target_include_directories(${tgt} PUBLIC ${build_dirs} ${install_dirs})
    target_link_libraries(${tgt} PUBLIC Threads::Threads)
    set_target_properties(${tgt} PROPERTIES OUTPUT_NAME ${name})
  endforeach()
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                           EXPORT_NAME ${export_name})
  set_target_properties(${name}_static PROPERTIES EXPORT_NAME ${export_name}_static)
  target_link_libraries(${name}_static INTERFACE ${TRL_CXX_RUNTIME_LIBS})
  add_library(trl::${export_name} ALIAS ${name})
  add_library(trl::${export_name}_static ALIAS ${name}_static)
endfunction()
