qbx_fuzz_target(search_dictionary SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/search_dictionary.cc LIBS qbx_search_data)
