# Native Linux build: the simulated machine, the engine's tests and the tools that run the engine
# on a simulated machine.
file(GLOB KDC_SIM_SOURCES CONFIGURE_DEPENDS platform/sim/*.cpp)
add_library(kdc_sim STATIC ${KDC_SIM_SOURCES})
target_link_libraries(kdc_sim PUBLIC kdc_core)
target_compile_options(kdc_sim PRIVATE -Wall -Wextra)

find_package(Threads REQUIRED)
file(GLOB KDC_NATIVE_TESTS CONFIGURE_DEPENDS tests/native/*.cpp)
add_executable(native_tests ${KDC_NATIVE_TESTS})
target_include_directories(native_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native)
target_link_libraries(native_tests PRIVATE kdc_sim gtest_main Threads::Threads)
include(GoogleTest)
gtest_discover_tests(native_tests TEST_PREFIX "native." DISCOVERY_TIMEOUT 60)

# Each tools/sim/*.cpp is a small program over the simulated machine (demo, benchmarks).
file(GLOB KDC_SIM_TOOLS CONFIGURE_DEPENDS tools/sim/*.cpp)
foreach(tool_source ${KDC_SIM_TOOLS})
  get_filename_component(tool ${tool_source} NAME_WE)
  add_executable(${tool} ${tool_source})
  target_link_libraries(${tool} PRIVATE kdc_sim Threads::Threads)
endforeach()
