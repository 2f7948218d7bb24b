# The mix stages', the render node's, the fold-downs' and the decoder module's hand-over loops are written for the vectoriser, which needs -O3
# with g++ 12 (at -O2 its cost model leaves loops of unknown length scalar). Debug trees stay unoptimised.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/fx_mix_stage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_render_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_fold_downs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fx_decoder_module.cpp
  PROPERTIES COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O3>)
