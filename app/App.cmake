# The two programs. The 64-bit program is built in the 64-bit tree; the 32-bit tree builds the
# 32-bit program, which carries the 64-bit one (KDC_X64_PROGRAM) as resource 131.
file(GLOB KDC_UI_WIN_SOURCES CONFIGURE_DEPENDS app/*_win.cpp ui/*_win.cpp)
list(FILTER KDC_UI_WIN_SOURCES EXCLUDE REGEX "/app/Main_win\\.cpp$")
add_library(kdc_ui_win STATIC ${KDC_UI_WIN_SOURCES})
target_link_libraries(kdc_ui_win PUBLIC kdc_win32)
kdc_reuse_precompiled(kdc_ui_win kdc_win32)

set(KDC_RESOURCE_SCRIPT ${CMAKE_SOURCE_DIR}/resources/QVRFileCleaner.rc)
set_property(SOURCE ${KDC_RESOURCE_SCRIPT} APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_SOURCE_DIR}/resources/QVRFileCleaner.ico
             ${CMAKE_SOURCE_DIR}/resources/QVRFileCleaner.manifest
             ${CMAKE_SOURCE_DIR}/resources/QVRFileCleanerX64.manifest
             ${CMAKE_SOURCE_DIR}/resources/Version.h)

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
