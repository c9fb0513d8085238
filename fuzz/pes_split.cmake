qbx_fuzz_target(pes_split SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pes_split.cc LIBS graphtool_pes_split)
