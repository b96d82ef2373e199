# SPDX-License-Identifier: MIT
# What we ship must run without the C++ runtime: a 32-bit client would
# otherwise have to carry libstdc++ and libwinpthread DLLs, and a distribution
# without --as-needed would record libstdc++ as a dependency.
#
# zor_runtime_free(TARGET) builds TARGET without exceptions, RTTI or guarded
# statics, and links it with the C driver. The directories holding such
# targets also clear CMAKE_CXX_IMPLICIT_LINK_LIBRARIES, which CMake adds even
# for a C link, so that any use of the C++ runtime fails to link instead.
function(zor_runtime_free target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    return()
  endif()
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  if(WIN32)
    target_link_options(${target} PRIVATE -static-libgcc)
  elseif(type STREQUAL "SHARED_LIBRARY" AND NOT ZOR_SANITIZE)
    # Every symbol resolved at link time: an unnoticed libstdc++ use fails here.
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()
