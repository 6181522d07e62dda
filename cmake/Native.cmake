# Native Linux build: the simulated machine that the engine's tests and the tools run on.
file(GLOB KDC_SIM_SOURCES CONFIGURE_DEPENDS platform/sim/*.cpp)
add_library(kdc_sim STATIC ${KDC_SIM_SOURCES})
target_link_libraries(kdc_sim PUBLIC kdc_core)

find_package(Threads REQUIRED)
