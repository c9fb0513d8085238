qbx_fuzz_target(script_call_record SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_call_record.cc LIBS qbx_script_call qbx_base)
