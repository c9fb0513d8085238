qbx_fuzz_target(settings_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_file.cc LIBS qbx_server_core)
