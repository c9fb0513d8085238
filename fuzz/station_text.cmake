qbx_fuzz_target(station_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/station_text.cc LIBS qbx_offline_names)
