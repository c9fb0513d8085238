qbx_fuzz_target(mpeg_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mpeg_scan.cc LIBS qbx_server_mpeg)
