# include/trl.h states the version to applications as TRL_VERSION_MAJOR,
# _MINOR and _PATCH; it is installed as written, so it cannot be configured.
# The configure step stops when those differ from the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/trl.h trl_version_lines
     REGEX "^#define TRL_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
set(trl_header_version "")
foreach(part MAJOR MINOR PATCH)
  set(value "")
  foreach(line IN LISTS trl_version_lines)
    if(line MATCHES "^#define TRL_VERSION_${part} ([0-9]+)$")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(value STREQUAL "")
    message(FATAL_ERROR "include/trl.h defines no TRL_VERSION_${part}")
  endif()
  list(APPEND trl_header_version ${value})
endforeach()
list(JOIN trl_header_version "." trl_header_version)
if(NOT trl_header_version VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/trl.h says version ${trl_header_version}, the project ${PROJECT_VERSION}: "
                      "make them agree")
endif()
