qbx_fuzz_target(item_list SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/item_list.cc LIBS qbx_common_xml_reader)
