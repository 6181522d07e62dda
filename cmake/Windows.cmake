# Windows build with mingw-w64: the real platform layer, the programs and the Windows tests,
# which ctest runs under Wine.
enable_language(RC)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
add_link_options(-static)

# Hardening of everything built here: stack canaries and checked buffer functions (both from
# libssp, linked statically like the rest), and images that load at a random address, above 4 GB
# where they can, with data that cannot run.
add_compile_options(-fstack-protector-strong -D_FORTIFY_SOURCE=2)
add_link_options(-fstack-protector-strong -Wl,--dynamicbase,--nxcompat)
if(KDC_WINDOWS_BITS EQUAL 64)
  add_link_options(-Wl,--high-entropy-va)
endif()

# Each width's tests run on a Windows of that width, where the cleanup runs in-process: the 32-bit
# program cleans a 32-bit Windows itself and hands off on a 64-bit one.
if(KDC_WINDOWS_BITS EQUAL 32)
  set(KDC_TEST_WINEARCH win32)
else()
  set(KDC_TEST_WINEARCH win64)
endif()

file(GLOB KDC_WIN32_SOURCES CONFIGURE_DEPENDS platform/win32/*.cpp)
add_library(kdc_win32 STATIC ${KDC_WIN32_SOURCES})
target_link_libraries(kdc_win32 PUBLIC kdc_core setupapi advapi32 shell32 ole32 comdlg32 comctl32)
target_compile_options(kdc_win32 PRIVATE -Wall -Wextra)

# Programs and their resources.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/App.cmake)
  include(${CMAKE_SOURCE_DIR}/app/App.cmake)
endif()

# Each tests/win32/*.cpp is one test program; each runs in a fresh copy of a prepared Wine prefix.
# ctest puts the emulator in front of every test whose command is a target of this build.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine/run-in-prefix.sh)
file(GLOB KDC_WIN_TESTS CONFIGURE_DEPENDS tests/win32/*.cpp)
file(GLOB KDC_WIN_TEST_HELPERS CONFIGURE_DEPENDS tests/win32/helpers/*.cpp)
foreach(test_source ${KDC_WIN_TESTS})
  get_filename_component(test ${test_source} NAME_WE)
  add_executable(${test} ${test_source} ${KDC_WIN_TEST_HELPERS})
  target_include_directories(${test} PRIVATE ${CMAKE_SOURCE_DIR}/tests/win32)
  target_link_libraries(${test} PRIVATE kdc_win32 gtest_main)
  add_test(NAME win${KDC_WINDOWS_BITS}.${test}
           COMMAND ${test} --gtest_brief=1)
  set_tests_properties(win${KDC_WINDOWS_BITS}.${test} PROPERTIES TIMEOUT 600 LABELS wine
                       ENVIRONMENT WINEARCH=${KDC_TEST_WINEARCH})
endforeach()
# The 32-bit launcher's hand-off only happens on a 64-bit Windows, and a 32-bit Windows cannot
# open the 64-bit program's resources that the build test reads.
foreach(test handoff_test program_build_test)
  if(KDC_WINDOWS_BITS EQUAL 32 AND TEST win32.${test})
    set_tests_properties(win32.${test} PROPERTIES ENVIRONMENT WINEARCH=win64)
  endif()
endforeach()

# Small Windows programs the tests start (a service, a stand-in monitor process, a COM DLL).
file(GLOB KDC_TEST_PROGRAMS CONFIGURE_DEPENDS tests/win32/programs/*.cpp)
foreach(program_source ${KDC_TEST_PROGRAMS})
  get_filename_component(program ${program_source} NAME_WE)
  if(program MATCHES "_dll$")
    add_library(${program} SHARED ${program_source})
    set_target_properties(${program} PROPERTIES PREFIX "")
  else()
    add_executable(${program} ${program_source})
  endif()
  target_link_libraries(${program} PRIVATE advapi32 shell32)
endforeach()

# Shell-driven Windows tests: each tests/win32/*.sh prepares its own prefix and runs test programs.
if(KDC_WINDOWS_BITS EQUAL 64)
  file(GLOB KDC_WIN_SHELL_TESTS CONFIGURE_DEPENDS tests/win32/*.sh)
  foreach(test_script ${KDC_WIN_SHELL_TESTS})
    get_filename_component(test ${test_script} NAME_WE)
    add_test(NAME win64.${test} COMMAND bash ${test_script} ${CMAKE_BINARY_DIR})
    set_tests_properties(win64.${test} PROPERTIES TIMEOUT 600 LABELS wine)
  endforeach()
endif()
