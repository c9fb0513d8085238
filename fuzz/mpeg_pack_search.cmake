qbx_fuzz_target(mpeg_pack_search SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mpeg_pack_search.cc LIBS qbx_common_media_parse)
