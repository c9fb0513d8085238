qbx_fuzz_target(radio_station_ini SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/radio_station_ini.cc LIBS radio_files)
