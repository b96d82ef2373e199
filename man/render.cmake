# SPDX-License-Identifier: MIT
# Renders one scdoc source into a manual page and its gzipped copy:
#   cmake -DSCDOC=scdoc -DGZIP=gzip -DSOURCE=page.1.scd -DPAGE=page.1 -P render.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE}.partial
  ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${PAGE}.partial)
  message(FATAL_ERROR "scdoc could not render ${SOURCE}: ${errors}")
endif()
file(RENAME ${PAGE}.partial ${PAGE})
# -n: no name or time stamp in the header, so the same page gives the same bytes.
execute_process(COMMAND ${GZIP} -9nc ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${PAGE}")
endif()
