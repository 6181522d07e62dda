# Precompiled headers: what most sources of a target include is parsed once per target (once per
# width for the Windows test programs, which share one set), not once per source. With
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON every source still builds alone. The engine takes none: with
# the standard headers forced in, GCC 12 inlines differently at -O3 and warns falsely
# (array-bounds, which -Werror makes fatal), and its sources include little besides.
set(KDC_STD_HEADERS <algorithm> <array> <chrono> <cstdint> <functional> <map> <memory> <optional>
    <set> <string> <string_view> <utility> <vector>)

# The preprocessed form of a source names the precompiled header it used, so that a compiler cache
# can tell two builds of it apart; compiling itself is unchanged.
function(kdc_precompile target)
  target_precompile_headers(${target} PRIVATE ${ARGN})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endfunction()

# Sources of target take the headers from target from, which must build with the same options
# (a mismatch fails the build: -Winvalid-pch under -Werror).
function(kdc_reuse_precompiled target from)
  target_precompile_headers(${target} REUSE_FROM ${from})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endfunction()

# Test code is built for a short compile rather than a fast run (-Og: a large test source compiles in
# about 60% of its -O3 time, and without the false array-bounds warning GCC 12 gives on string
# concatenation at -O1); what it tests, the engine and the platform layers, keeps -O3.
function(kdc_test_code target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Og>)
endfunction()
