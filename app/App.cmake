# The two programs. The 64-bit program is built in the 64-bit tree; the 32-bit tree builds the
# 32-bit program, which carries the 64-bit one (KDC_X64_PROGRAM) as resource 131.
file(GLOB KDC_UI_WIN_SOURCES CONFIGURE_DEPENDS app/*_win.cpp ui/*_win.cpp)
list(FILTER KDC_UI_WIN_SOURCES EXCLUDE REGEX "/app/Main_win\\.cpp$")
add_library(kdc_ui_win STATIC ${KDC_UI_WIN_SOURCES})
target_link_libraries(kdc_ui_win PUBLIC kdc_win32)
target_compile_options(kdc_ui_win PRIVATE -Wall -Wextra)

set(KDC_RESOURCE_SCRIPT ${CMAKE_SOURCE_DIR}/resources/QVRFileCleaner.rc)
set_property(SOURCE ${KDC_RESOURCE_SCRIPT} APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_SOURCE_DIR}/resources/QVRFileCleaner.ico
             ${CMAKE_SOURCE_DIR}/resources/QVRFileCleaner.manifest
             ${CMAKE_SOURCE_DIR}/resources/QVRFileCleanerX64.manifest)

function(kdc_add_program name)
  add_executable(${name} WIN32 app/Main_win.cpp ${KDC_RESOURCE_SCRIPT} ${ARGN})
  target_link_libraries(${name} PRIVATE kdc_ui_win)
  # Stripped: the 64-bit program is stripped before the 32-bit one embeds it.
  target_link_options(${name} PRIVATE -municode -s)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/resources)
  target_compile_definitions(${name} PRIVATE KDC_PROGRAM_BITS=${KDC_WINDOWS_BITS})
endfunction()

if(KDC_WINDOWS_BITS EQUAL 64)
  set(KDC_PROGRAM QVRFileCleanerX64)
  kdc_add_program(QVRFileCleanerX64)
else()
  if(NOT KDC_X64_PROGRAM)
    message(FATAL_ERROR "The 32-bit program carries the 64-bit one: set KDC_X64_PROGRAM to its file.")
  endif()
  set(KDC_X64_SCRIPT ${CMAKE_BINARY_DIR}/X64Program.rc)
  file(CONFIGURE OUTPUT ${KDC_X64_SCRIPT} CONTENT "131 BINARY \"${KDC_X64_PROGRAM}\"\n")
  set_property(SOURCE ${KDC_X64_SCRIPT} APPEND PROPERTY OBJECT_DEPENDS ${KDC_X64_PROGRAM})
  set(KDC_PROGRAM QVRFileCleaner)
  kdc_add_program(QVRFileCleaner ${KDC_X64_SCRIPT})
endif()

# The hand-off test and the device maker of the end-to-end scenario (tests/win32 programs, made
# after this file) need more than the other test programs, so they are completed at the end.
function(kdc_complete_handoff_test)
  if(TARGET handoff_test AND TARGET handoff_probe)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/HandOffProbe.rc
         CONTENT "131 BINARY \"${CMAKE_BINARY_DIR}/handoff_probe.exe\"\n")
    set(probe_rc ${CMAKE_SOURCE_DIR}/tests/win32/data/handoff_test.rc)
    set_property(SOURCE ${probe_rc} APPEND PROPERTY OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/handoff_probe.exe)
    target_link_libraries(handoff_test PRIVATE kdc_ui_win)
    target_sources(handoff_test PRIVATE ${probe_rc})
    target_include_directories(handoff_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/win32/data ${CMAKE_BINARY_DIR})
    add_dependencies(handoff_test handoff_probe planted_dll ${KDC_PROGRAM})
  endif()
  if(TARGET program_build_test)
    target_link_libraries(program_build_test PRIVATE version)
    add_dependencies(program_build_test ${KDC_PROGRAM})
  endif()
  if(TARGET e2e_devices)
    target_link_libraries(e2e_devices PRIVATE setupapi)
  endif()
endfunction()
cmake_language(DEFER CALL kdc_complete_handoff_test)

# Window tests need a display: each runs with its own Xvfb as well as in its own prefix.
file(GLOB KDC_WINDOW_TESTS CONFIGURE_DEPENDS tests/win32/window/*.cpp)
foreach(test_source ${KDC_WINDOW_TESTS})
  get_filename_component(test ${test_source} NAME_WE)
  add_executable(${test} ${test_source} ${KDC_RESOURCE_SCRIPT})
  target_include_directories(${test} PRIVATE ${CMAKE_SOURCE_DIR}/tests/win32 ${CMAKE_SOURCE_DIR}/resources)
  target_compile_definitions(${test} PRIVATE KDC_PROGRAM_BITS=${KDC_WINDOWS_BITS})
  target_link_libraries(${test} PRIVATE kdc_ui_win gtest_main)
  add_test(NAME win${KDC_WINDOWS_BITS}.${test}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/with-display.sh ${CMAKE_SOURCE_DIR}/tools/wine/run-in-prefix.sh
                   $<TARGET_FILE:${test}> --gtest_brief=1)
  set_tests_properties(win${KDC_WINDOWS_BITS}.${test} PROPERTIES TIMEOUT 600 LABELS wine
                       ENVIRONMENT WINEARCH=${KDC_TEST_WINEARCH})
endforeach()

# The pane-update benchmark: the real dialog under Wine.
if(KDC_WINDOWS_BITS EQUAL 64)
  add_executable(pane_benchmark WIN32 tests/e2e/pane_benchmark_win.cpp ${KDC_RESOURCE_SCRIPT})
  target_link_libraries(pane_benchmark PRIVATE kdc_ui_win)
  target_link_options(pane_benchmark PRIVATE -municode)
  target_include_directories(pane_benchmark PRIVATE ${CMAKE_SOURCE_DIR}/resources)
  target_compile_definitions(pane_benchmark PRIVATE KDC_PROGRAM_BITS=${KDC_WINDOWS_BITS})
endif()
