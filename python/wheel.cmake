# SPDX-License-Identifier: MIT
# Makes the wheel that carries the shared library inside the package:
#   cmake -DPYTHON=... -DSOURCE=python/ -DPACKAGE=BUILD/python/zoriolib
#         -DBUILD_INFO=_build.py -DLIBRARY=... -DLIBRARY_NAME=... [-DSTRIP=...]
#         [-DPLATFORM=win_amd64] -DSTAGE=DIR -DWHEEL=OUT.whl -P wheel.cmake
foreach(tool setuptools wheel pip)
  execute_process(COMMAND ${PYTHON} -c "import ${tool}" RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    message(FATAL_ERROR "The wheel is built by ${PYTHON} with its own ${tool}: "
      "install python3-pip, python3-setuptools and python3-wheel (scripts/deps does)")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/zoriolib)
file(COPY ${SOURCE}/pyproject.toml ${SOURCE}/setup.py DESTINATION ${STAGE})
file(GLOB files ${PACKAGE}/*.py ${PACKAGE}/py.typed)
file(COPY ${files} DESTINATION ${STAGE}/zoriolib)
# Its own _build.py: the library is beside the package's modules.
file(COPY_FILE ${BUILD_INFO} ${STAGE}/zoriolib/_build.py)
file(COPY_FILE ${LIBRARY} ${STAGE}/zoriolib/${LIBRARY_NAME})
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${STAGE}/zoriolib/${LIBRARY_NAME} COMMAND_ERROR_IS_FATAL ANY)
endif()
if(PLATFORM)
  # Another platform's library (a cross build): the wheel says which.
  file(WRITE ${STAGE}/setup.cfg "[bdist_wheel]\nplat_name = ${PLATFORM}\n")
endif()

execute_process(
  COMMAND ${PYTHON} -m pip wheel --no-build-isolation --no-index --no-deps --disable-pip-version-check -q
          -w ${STAGE}/dist ${STAGE}
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pip could not build the wheel in ${STAGE}")
endif()
get_filename_component(name ${WHEEL} NAME)
if(NOT EXISTS ${STAGE}/dist/${name})
  file(GLOB made RELATIVE ${STAGE}/dist ${STAGE}/dist/*)
  message(FATAL_ERROR "pip made '${made}', not ${name}")
endif()
get_filename_component(out ${WHEEL} DIRECTORY)
file(MAKE_DIRECTORY ${out})
file(COPY_FILE ${STAGE}/dist/${name} ${WHEEL})
