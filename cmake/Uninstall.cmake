# SPDX-License-Identifier: MIT
# Removes what the last `cmake --install` of this build put in place, as its
# install_manifest.txt lists it (paths there include any DESTDIR):
#   cmake -DMANIFEST=BUILD/install_manifest.txt -P Uninstall.cmake
# Also removes the byte code Python wrote beside our modules, and folders of
# our own (named zoriolib) once nothing else is left in them; shared folders
# such as lib/pkgconfig stay, empty or not.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (cmake --install writes it)")
endif()

file(STRINGS "${MANIFEST}" files)
set(failed "")
set(folders "")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  list(APPEND folders "${folder}")
  if(file MATCHES "\\.py$")
    get_filename_component(stem "${file}" NAME_WE)
    file(GLOB bytecode "${folder}/__pycache__/${stem}.*.pyc")
    list(APPEND bytecode "${file}c")
    file(REMOVE ${bytecode})
    list(APPEND folders "${folder}/__pycache__")
  endif()
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      list(APPEND failed "${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()

# Deepest first, so a folder's own __pycache__ goes before it.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  get_filename_component(name "${folder}" NAME)
  get_filename_component(parent_name "${folder}" DIRECTORY)
  get_filename_component(parent_name "${parent_name}" NAME)
  if(NOT name STREQUAL "zoriolib" AND NOT (name STREQUAL "__pycache__" AND parent_name STREQUAL "zoriolib"))
    continue()
  endif()
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()

if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "Could not remove (permissions?):\n  ${failed}")
endif()
