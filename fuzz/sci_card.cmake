qbx_fuzz_target(sci_card SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sci_card.cc LIBS qbx_box_sci qbx_box_sim)
