qbx_fuzz_target(handover_record SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/handover_record.cc LIBS qbx_net)
