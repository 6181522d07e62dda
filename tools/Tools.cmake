# The tools: a demo and benchmarks on the simulated machine (native build), and the benchmarks
# that run under Wine (64-bit build). `make bench` builds and runs them all (tools/bench.sh).
if(NOT WIN32)
  # Each tools/sim/*.cpp is a small program over the simulated machine (demo, benchmarks).
  file(GLOB KDC_SIM_TOOLS CONFIGURE_DEPENDS tools/sim/*.cpp)
  foreach(tool_source ${KDC_SIM_TOOLS})
    get_filename_component(tool ${tool_source} NAME_WE)
    add_executable(${tool} ${tool_source})
    target_link_libraries(${tool} PRIVATE kdc_sim Threads::Threads)
  endforeach()
elseif(KDC_WINDOWS_BITS EQUAL 64)
  # Each tools/win32/*.cpp times the real platform layer under Wine.
  file(GLOB KDC_WIN_BENCHMARKS CONFIGURE_DEPENDS tools/win32/*.cpp)
  foreach(bench_source ${KDC_WIN_BENCHMARKS})
    get_filename_component(bench ${bench_source} NAME_WE)
    add_executable(${bench} ${bench_source})
    target_link_libraries(${bench} PRIVATE kdc_win32)
  endforeach()

  # The pane-update benchmark: the real dialog under Wine.
  add_executable(pane_benchmark WIN32 tests/e2e/pane_benchmark_win.cpp ${KDC_RESOURCE_SCRIPT})
  target_link_libraries(pane_benchmark PRIVATE kdc_ui_win)
  target_link_options(pane_benchmark PRIVATE -municode)
  target_include_directories(pane_benchmark PRIVATE ${CMAKE_SOURCE_DIR}/resources)
  target_compile_definitions(pane_benchmark PRIVATE KDC_PROGRAM_BITS=${KDC_WINDOWS_BITS})
endif()
