# The Windows tests, which ctest runs under Wine, and the small programs they start.
# Each width's tests run on a Windows of that width, where the cleanup runs in-process: the 32-bit
# program cleans a 32-bit Windows itself and hands off on a 64-bit one.
if(KDC_WINDOWS_BITS EQUAL 32)
  set(KDC_TEST_WINEARCH win32)
else()
  set(KDC_TEST_WINEARCH win64)
endif()

# Each tests/win32/*.cpp is one test program; each runs in a fresh copy of a prepared Wine prefix.
# ctest puts the emulator in front of every test whose command is a target of this build.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine/run-in-prefix.sh)
# What they share is built once per width: the helpers, and the precompiled headers every test
# program takes (Windows, GoogleTest, the standard library).
file(GLOB KDC_WIN_TESTS CONFIGURE_DEPENDS tests/win32/*.cpp)
file(GLOB KDC_WIN_TEST_HELPERS CONFIGURE_DEPENDS tests/win32/helpers/*.cpp)
add_library(kdc_win_test_support STATIC ${KDC_WIN_TEST_HELPERS})
target_include_directories(kdc_win_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/win32)
target_link_libraries(kdc_win_test_support PUBLIC kdc_win32 gtest_main)
kdc_test_code(kdc_win_test_support)
kdc_precompile(kdc_win_test_support <windows.h> <gtest/gtest.h> ${KDC_STD_HEADERS} <filesystem> <fstream>)

function(kdc_windows_test_program test)
  target_link_libraries(${test} PRIVATE kdc_win_test_support)
  kdc_test_code(${test})
  kdc_reuse_precompiled(${test} kdc_win_test_support)
endfunction()

foreach(test_source ${KDC_WIN_TESTS})
  get_filename_component(test ${test_source} NAME_WE)
  add_executable(${test} ${test_source})
  kdc_windows_test_program(${test})
  add_test(NAME win${KDC_WINDOWS_BITS}.${test}
           COMMAND ${test} --gtest_brief=1)
  set_tests_properties(win${KDC_WINDOWS_BITS}.${test} PROPERTIES TIMEOUT 600 LABELS wine
                       ENVIRONMENT WINEARCH=${KDC_TEST_WINEARCH})
endforeach()
# The 32-bit launcher's hand-off only happens on a 64-bit Windows, and a 32-bit Windows cannot
# open the 64-bit program's resources that the build test reads. The start-up tests start the
# program of this width as a 64-bit Windows starts it.
foreach(test handoff_test program_build_test startup_test)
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
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR})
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

# Window tests need a display: each runs with its own Xvfb as well as in its own prefix.
file(GLOB KDC_WINDOW_TESTS CONFIGURE_DEPENDS tests/win32/window/*.cpp)
foreach(test_source ${KDC_WINDOW_TESTS})
  get_filename_component(test ${test_source} NAME_WE)
  add_executable(${test} ${test_source} ${KDC_RESOURCE_SCRIPT})
  kdc_windows_test_program(${test})
  target_include_directories(${test} PRIVATE ${CMAKE_SOURCE_DIR}/resources)
  target_compile_definitions(${test} PRIVATE KDC_PROGRAM_BITS=${KDC_WINDOWS_BITS})
  target_link_libraries(${test} PRIVATE kdc_ui_win)
  # The progress test runs the real pipeline in its dialog on the simulated machine.
  if(test STREQUAL ui_progress_test)
    target_link_libraries(${test} PRIVATE kdc_sim)
  endif()
  add_test(NAME win${KDC_WINDOWS_BITS}.${test}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/with-display.sh ${CMAKE_SOURCE_DIR}/tools/wine/run-in-prefix.sh
                   $<TARGET_FILE:${test}> --gtest_brief=1)
  set_tests_properties(win${KDC_WINDOWS_BITS}.${test} PROPERTIES TIMEOUT 600 LABELS wine
                       ENVIRONMENT WINEARCH=${KDC_TEST_WINEARCH})
endforeach()

# The hand-off test and the device maker of the end-to-end scenario need more than the other test
# programs.
if(TARGET handoff_test AND TARGET handoff_probe)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/HandOffProbe.rc
       CONTENT "131 BINARY \"${CMAKE_BINARY_DIR}/handoff_probe.exe\"\n")
  set(probe_rc ${CMAKE_SOURCE_DIR}/tests/win32/data/handoff_test.rc)
  set_property(SOURCE ${probe_rc} APPEND PROPERTY OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/handoff_probe.exe)
  target_link_libraries(handoff_test PRIVATE kdc_ui_win)
  target_sources(handoff_test PRIVATE ${probe_rc})
  target_include_directories(handoff_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/win32/data ${CMAKE_BINARY_DIR})
  add_dependencies(handoff_test handoff_probe ${KDC_PROGRAM})
endif()
if(TARGET startup_test)
  target_link_libraries(startup_test PRIVATE kdc_ui_win)
  add_dependencies(startup_test planted_dll beside_exe_dll ${KDC_PROGRAM})
endif()
# The report and status-log files are the programs' own (app/RunFiles_win).
if(TARGET win_run_files_test)
  target_link_libraries(win_run_files_test PRIVATE kdc_ui_win)
endif()
if(TARGET program_build_test)
  target_link_libraries(program_build_test PRIVATE version)
  add_dependencies(program_build_test ${KDC_PROGRAM})
endif()
if(TARGET e2e_devices)
  target_link_libraries(e2e_devices PRIVATE setupapi)
endif()
