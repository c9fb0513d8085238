qbx_fuzz_target(zelmux_input SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zelmux_input.cc LIBS zelmux_core)
