qbx_fuzz_target(search_record SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/search_record.cc LIBS qbx_search_data)
