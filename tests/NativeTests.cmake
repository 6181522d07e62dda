# The engine's tests on the simulated machine, one program that ctest runs test by test.
file(GLOB KDC_NATIVE_TESTS CONFIGURE_DEPENDS tests/native/*.cpp)
add_executable(native_tests ${KDC_NATIVE_TESTS})
target_include_directories(native_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native)
target_link_libraries(native_tests PRIVATE kdc_sim gtest_main Threads::Threads)
kdc_test_code(native_tests)
kdc_precompile(native_tests <gtest/gtest.h> <nlohmann/json.hpp> ${KDC_STD_HEADERS})
include(GoogleTest)
gtest_discover_tests(native_tests TEST_PREFIX "native." DISCOVERY_TIMEOUT 60)

# Real PE files for the export reader's tests, built at test-build time with the mingw-w64 compilers
# (nothing binary is kept in the tree): each width, with and without DllUnregisterServer, a DLL with
# many exports, and a program that exports the name but is no DLL.
find_program(KDC_MINGW64_CC x86_64-w64-mingw32-gcc-posix)
find_program(KDC_MINGW32_CC i686-w64-mingw32-gcc-posix)
if(KDC_MINGW64_CC AND KDC_MINGW32_CC)
  set(KDC_PE_DIR ${CMAKE_BINARY_DIR}/pe-samples)
  set(KDC_PE_SOURCE ${CMAKE_SOURCE_DIR}/tests/native/pe/com_sample.c)
  set(KDC_PE_FILES)
  function(kdc_pe_sample name compiler)
    add_custom_command(OUTPUT ${KDC_PE_DIR}/${name}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${KDC_PE_DIR}
                       COMMAND ${compiler} -O1 -s -Wall -Wextra -Werror -Wl,--no-insert-timestamp ${ARGN} -o ${KDC_PE_DIR}/${name} ${KDC_PE_SOURCE}
                       DEPENDS ${KDC_PE_SOURCE} VERBATIM)
    set(KDC_PE_FILES ${KDC_PE_FILES} ${KDC_PE_DIR}/${name} PARENT_SCOPE)
  endfunction()
  kdc_pe_sample(com64.dll ${KDC_MINGW64_CC} -shared -DWITH_UNREGISTER)
  kdc_pe_sample(com32.dll ${KDC_MINGW32_CC} -shared -DWITH_UNREGISTER)
  kdc_pe_sample(plain64.dll ${KDC_MINGW64_CC} -shared)
  kdc_pe_sample(many64.dll ${KDC_MINGW64_CC} -shared -DWITH_UNREGISTER -DMANY_EXPORTS)
  kdc_pe_sample(many32.dll ${KDC_MINGW32_CC} -shared -DWITH_UNREGISTER -DMANY_EXPORTS)
  kdc_pe_sample(program64.exe ${KDC_MINGW64_CC} -DWITH_UNREGISTER -Wl,--export-all-symbols -Wl,-e,DllRegisterServer -nostartfiles)
  add_custom_target(pe_samples DEPENDS ${KDC_PE_FILES})
  add_dependencies(native_tests pe_samples)
  target_compile_definitions(native_tests PRIVATE KDC_PE_SAMPLES="${KDC_PE_DIR}")
endif()

# Layer order: every include of the engine and the platform points down the layers
# (tests/layer-order.sh); nothing there reaches up into the dialog or the programs.
add_test(NAME native.layer_order COMMAND ${CMAKE_SOURCE_DIR}/tests/layer-order.sh)
# Each engine header names its tests, and the files it names are there (tests/tests-named.sh).
add_test(NAME native.tests_named COMMAND ${CMAKE_SOURCE_DIR}/tests/tests-named.sh)

# The release test's reader of a program's resources (tests/release/run.sh).
add_executable(extract_resource tests/release/extract_resource.cpp)
