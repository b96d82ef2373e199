# SPDX-License-Identifier: MIT
# Checks a shared library's export table against an exact list.
#   -DFORMAT=elf  -DTOOL=<nm>      : EXPECTED is "name,name,..."; order is free.
#   -DFORMAT=pe   -DTOOL=<objdump> : EXPECTED is "ordinal:name,...".
#   -DFILE=<library>
cmake_minimum_required(VERSION 3.25)

function(fail message)
  message(FATAL_ERROR "${FILE}: ${message}")
endfunction()

function(run_tool out)
  execute_process(COMMAND ${TOOL} ${ARGN} ${FILE}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("${TOOL} failed (${result}): ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
set(found "")

if(FORMAT STREQUAL "elf")
  run_tool(text -D --defined-only)
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".* " "" name "${line}")
    list(APPEND found "${name}")
  endforeach()
elseif(FORMAT STREQUAL "pe")
  run_tool(text -p)
  if(NOT text MATCHES "Ordinal Base[ \t]+([0-9]+)")
    fail("no export table")
  endif()
  set(base ${CMAKE_MATCH_1})
  if(NOT base EQUAL 1)
    fail("ordinal base ${base}, not 1")
  endif()
  # Every address-table entry, named or not, must be one of ours.
  string(REGEX MATCH "\tExport Address Table[ \t]+([0-9a-fA-F]+)" _ "${text}")
  math(EXPR addresses "0x${CMAKE_MATCH_1}")
  list(LENGTH expected wanted)
  if(NOT addresses EQUAL wanted)
    fail("${addresses} entries in the export address table, not ${wanted}")
  endif()
  # objdump numbers the name table's entries by ordinal minus the base.
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" table "${text}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" _ "${entry}")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND found "${ordinal}:${CMAKE_MATCH_2}")
  endforeach()
else()
  fail("FORMAT must be elf or pe")
endif()

list(SORT found)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found_text "${found}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  fail("exports\n  ${found_text}\nexpected\n  ${expected_text}")
endif()
message(STATUS "${FILE}: exports as expected")
