# SPDX-License-Identifier: MIT
# Checks that a shipped binary needs nothing beyond an allowed set of shared
# libraries: a C++ runtime or a MinGW runtime DLL that slipped in would have
# to travel with every client.
#   -DFILE=<binary> -DTOOL=<objdump> -DALLOWED=<regex of library names>
# Names are compared in lower case.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${TOOL} -p ${FILE}
  OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOOL} -p ${FILE} failed (${result}): ${errors}")
endif()

# ELF: "  NEEDED               libc.so.6"; PE: "	DLL Name: KERNEL32.dll".
string(REGEX MATCHALL "(NEEDED +|DLL Name: )[^\n]+" entries "${dump}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^(NEEDED +|DLL Name: )" "" name "${entry}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  list(APPEND needed "${name}")
endforeach()
if(needed STREQUAL "")
  message(FATAL_ERROR "${FILE}: no dependencies found; is it the right kind of file?")
endif()

set(unexpected "")
foreach(name IN LISTS needed)
  if(NOT name MATCHES "^(${ALLOWED})$")
    list(APPEND unexpected "${name}")
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "${FILE} needs ${unexpected}; allowed: ${ALLOWED}")
endif()
message(STATUS "${FILE} needs: ${needed}")
