# The two programs. The 64-bit program is built in the 64-bit tree; the 32-bit tree builds the
# 32-bit program, which carries the 64-bit one (KDC_X64_PROGRAM) as resource 131.
file(GLOB KDC_APP_SOURCES CONFIGURE_DEPENDS app/*_win.cpp ui/*_win.cpp)
if(KDC_WINDOWS_BITS EQUAL 64)
  add_executable(QVRFileCleanerX64 WIN32 ${KDC_APP_SOURCES})
  target_link_libraries(QVRFileCleanerX64 PRIVATE kdc_win32)
  target_link_options(QVRFileCleanerX64 PRIVATE -municode)
else()
  add_executable(QVRFileCleaner WIN32 ${KDC_APP_SOURCES})
  target_link_libraries(QVRFileCleaner PRIVATE kdc_win32)
  target_link_options(QVRFileCleaner PRIVATE -municode)
endif()
