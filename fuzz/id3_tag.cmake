qbx_fuzz_target(id3_tag SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/id3_tag.cc LIBS qbx_common_media_parse)
