qbx_fuzz_target(zelfread_record SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zelfread_record.cc LIBS qbx_zelfread_engine)
