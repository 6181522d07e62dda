# Windows build with mingw-w64: the real platform layer and the programs.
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

file(GLOB KDC_WIN32_SOURCES CONFIGURE_DEPENDS platform/win32/*.cpp)
add_library(kdc_win32 STATIC ${KDC_WIN32_SOURCES})
target_link_libraries(kdc_win32 PUBLIC kdc_core setupapi advapi32 shell32 ole32 oleaut32 wbemuuid comdlg32 comctl32)
kdc_precompile(kdc_win32 <windows.h>)

# Programs and their resources.
include(app/App.cmake)
