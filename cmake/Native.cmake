# Native Linux build: the engine's tests and the tools, on the simulated machine (kdc_sim).
find_package(Threads REQUIRED)
