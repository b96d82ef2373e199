# SPDX-License-Identifier: MIT
# The Windows zip, made from this build: what it holds, a client linked
# against its zoriolib.lib by lld-link (LLVM's stand-in for Microsoft's
# linker, with its rules), and its own zorprobe.exe and zoriolib.dll against
# simulated boards under Wine. The runs borrow the Windows tests' Wine
# prefix, board driver and stand-in DLLs.
set(zip_test ${CMAKE_CURRENT_SOURCE_DIR}/zip_test.sh)
set(zip_work ${CMAKE_CURRENT_BINARY_DIR}/zip)

add_test(NAME package_zip
  COMMAND ${zip_test} make ${zip_work} ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR}/CPackConfig.cmake
          ${CMAKE_SYSTEM_PROCESSOR})
set_tests_properties(package_zip PROPERTIES FIXTURES_SETUP zor_zip LABELS package TIMEOUT 300)

# The client imports the eight classic functions, underscored on 32-bit as
# the DLL exports them there, and zor.h's undecorated.
set(imports InitZorLibraries OpenFirstZorDevice OpenNextZorDevice CloseZorDevice
            SetDataBit SetPullupBit SetISink ReadDataBit)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(TRANSFORM imports PREPEND _)
endif()
list(APPEND imports zor_version zor_list zor_list_free zor_open zor_set zor_system_error zor_strerror zor_close)
string(JOIN "," imports ${imports})
find_program(ZOR_LLD_LINK lld-link)
if(NOT CMAKE_OBJDUMP)
  find_program(CMAKE_OBJDUMP ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objdump REQUIRED)
endif()

# Whether Wine of this build's width can run here, as the Windows tests
# decide it; they are then skipped too, with the reason.
set(wine_skip "")
if(NOT ZORWIN_WINE)
  set(wine_skip "Wine of this build's width is not installed")
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT "$ENV{ZORWIN_I686_SKIP}" STREQUAL "")
  set(wine_skip "$ENV{ZORWIN_I686_SKIP}")
endif()
set(wine_run ${PROJECT_SOURCE_DIR}/tests/windows/run-wine.sh ${CMAKE_BINARY_DIR}/tests/windows/wineprefix 120)
set(winearch win64)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(winearch win32)
endif()
set(wine_env ZORWIN_WINE=${ZORWIN_WINE} ZORWIN_WINEARCH=${winearch})

# Linked and checked wherever the build is; run where Wine is.
set(client_run ${wine_run})
if(wine_skip)
  set(client_run "")
endif()
add_test(NAME package_zip_msvc_client
  COMMAND ${zip_test} msvc-client ${zip_work} ${CMAKE_C_COMPILER} "${ZOR_LLD_LINK}"
          ${CMAKE_OBJDUMP} ${PROJECT_SOURCE_DIR}/tests/tools/check_imports.cmake ${imports}
          ${client_run})
set_tests_properties(package_zip_msvc_client PROPERTIES FIXTURES_REQUIRED "zor_zip;zorwin_prefix" LABELS package
  ENVIRONMENT "${wine_env}" TIMEOUT 150)

if(wine_skip)
  add_test(NAME package_zip_zorprobe COMMAND ${CMAKE_COMMAND} -E echo "Skipped: ${wine_skip}")
  set_tests_properties(package_zip_zorprobe PROPERTIES SKIP_REGULAR_EXPRESSION "Skipped: ")
else()
  add_test(NAME package_zip_zorprobe
    COMMAND ${zip_test} zorprobe ${zip_work} $<TARGET_FILE_DIR:windows_test> ${wine_run})
  set_tests_properties(package_zip_zorprobe PROPERTIES FIXTURES_REQUIRED "zor_zip;zorwin_prefix" LABELS package
    ENVIRONMENT "${wine_env}" TIMEOUT 150)
endif()
