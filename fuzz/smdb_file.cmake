qbx_fuzz_target(smdb_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/smdb_file.cc LIBS qbx_server_smdb)
