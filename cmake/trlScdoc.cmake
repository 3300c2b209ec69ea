# cmake -DSCDOC=... -DIN=page.scd -DOUT=page [-DGZIP=...] -P trlScdoc.cmake:
# one man page, and with GZIP also page.gz as Debian installs man pages
# (gzip -9n: no name or time stamp, the same bytes at every build).
execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "scdoc failed on ${IN}")
endif()
if(GZIP)
  execute_process(COMMAND ${GZIP} -9n -c INPUT_FILE ${OUT} OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${OUT}.gz)
    message(FATAL_ERROR "gzip failed on ${OUT}")
  endif()
endif()
