qbx_fuzz_target(name_map SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/name_map.cc LIBS qbx_common_name_map)
