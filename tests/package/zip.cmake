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

# Run where Wine of this build's width runs, as the Windows tests decide it;
# skipped or failing with them otherwise (tests/CMakeLists.txt).
set(wine_run ${PROJECT_SOURCE_DIR}/tests/windows/run-wine.sh ${CMAKE_BINARY_DIR}/tests/windows/wineprefix 120)
set(wine_env ZORWIN_WINE=${ZORWIN_WINE} ZORWIN_WINEARCH=${ZORWIN_WINEARCH})

# Linked and checked wherever the build is; run unless Wine is skipped.
set(client_run ${wine_run})
if(ZORWIN_SKIP)
  set(client_run "")
endif()
add_test(NAME package_zip_msvc_client
  COMMAND ${zip_test} msvc-client ${zip_work} ${CMAKE_C_COMPILER} "${ZOR_LLD_LINK}"
          ${CMAKE_OBJDUMP} ${PROJECT_SOURCE_DIR}/tests/tools/check_imports.cmake ${imports}
          ${client_run})
set_tests_properties(package_zip_msvc_client PROPERTIES FIXTURES_REQUIRED "zor_zip;zorwin_prefix" LABELS package
  ENVIRONMENT "${wine_env}" TIMEOUT 150)

if(ZORWIN_SKIP OR ZORWIN_MISSING)
  zor_wine_unavailable(package_zip_zorprobe)
else()
  add_test(NAME package_zip_zorprobe
    COMMAND ${zip_test} zorprobe ${zip_work} $<TARGET_FILE_DIR:windows_test> ${wine_run})
  set_tests_properties(package_zip_zorprobe PROPERTIES FIXTURES_REQUIRED "zor_zip;zorwin_prefix" LABELS package
    ENVIRONMENT "${wine_env}" TIMEOUT 150)
endif()
