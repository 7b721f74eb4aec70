# The SA-1 and Super FX test cartridges.
foreach(fixture coproc_sa1_e2e coproc_gsu_e2e)
  if(NOT TARGET fixture_${fixture})
    tessera_add_fixture(${fixture} ${PROJECT_SOURCE_DIR}/tests/fixtures/${fixture}.s)
  endif()
  add_dependencies(${TESSERA_TEST_TARGET_coproc_machine} fixture_${fixture})
endforeach()
# The Super FX plotting cartridge in every colour depth and height mode, the
# object layouts, dithering, colour 0, the high-nibble and freeze options,
# and the ways demos run it (other screen bases, the fast clock, rectangles
# off the tile grid, no RPIX before STOP, the S-CPU polling SFR, the picture
# drawn in bands each started from the NMI handler):
# <name> DEPTH HEIGHT POR COLR0 LINES <more ca65 defines, comma-separated, or ->.
set(gsu_plot_cases
  d2_h128 0 0 0 0 128 -
  d2_h160 0 1 0 0 160 -
  d2_h192 0 2 0 0 192 -
  d4_h128 1 0 0 0 128 -
  d4_h160 1 1 0 0 160 -
  d4_h192 1 2 0 0 192 -
  d8_h128 3 0 0 0 128 -
  d8_h160 3 1 0 0 160 -
  d8_h192 3 2 0 0 192 -
  d4_obj 1 0 16 0 224 -
  d2_ht3 0 3 0 0 224 -
  d4_dither 1 1 2 0 160 -
  d2_dither_colour0 0 0 3 0 128 -
  d4_high_nibble 1 2 4 0 192 -
  d8_freeze 3 0 8 160 128 -
  d8_colour0 3 1 1 0 160 -
  d4_h128_no_rpix 1 0 0 0 128 FLAGS=1
  d2_rect_no_rpix 0 0 0 0 128 X0=3,Y0=5,WIDTH=251,RECT_LINES=121,FLAGS=1
  d8_rect_no_rpix 3 0 0 0 128 X0=13,Y0=2,WIDTH=237,RECT_LINES=123,FLAGS=1
  d4_h160_fast_base_poll 1 1 0 0 160 CLSR=1,SCBR=8,FLAGS=2
  d8_h192_fast 3 2 0 0 192 CLSR=1
  d2_h192_base_rect 0 2 0 0 192 SCBR=3,X0=9,Y0=17,WIDTH=150,RECT_LINES=160,FLAGS=3
  d4_h160_bands 1 1 0 0 160 X0=5,WIDTH=250,RECT_LINES=160,BANDS=5,FLAGS=1
  d8_h192_bands_fast 3 2 0 0 192 CLSR=1,SCBR=2,X0=1,WIDTH=254,RECT_LINES=192,BANDS=4,FLAGS=1
  d2_obj_over_h192 0 2 16 0 224 X0=2,WIDTH=250,RECT_LINES=220,FLAGS=1
  d8_h160_dither_no_rpix 3 1 2 0 160 X0=7,Y0=3,WIDTH=240,RECT_LINES=150,FLAGS=1
  d4_h192_freeze_colour0_fast 1 2 9 80 192 CLSR=1,SCBR=1,X0=4,Y0=1,WIDTH=245,RECT_LINES=190,FLAGS=3
  d4_h160_wai_masked 1 1 0 0 160 FLAGS=5)
set(gsu_plot_names)
list(LENGTH gsu_plot_cases n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 7)
  math(EXPR i1 "${i} + 1")
  math(EXPR i2 "${i} + 2")
  math(EXPR i3 "${i} + 3")
  math(EXPR i4 "${i} + 4")
  math(EXPR i5 "${i} + 5")
  math(EXPR i6 "${i} + 6")
  list(GET gsu_plot_cases ${i} name)
  list(GET gsu_plot_cases ${i1} depth)
  list(GET gsu_plot_cases ${i2} height)
  list(GET gsu_plot_cases ${i3} por)
  list(GET gsu_plot_cases ${i4} colr0)
  list(GET gsu_plot_cases ${i5} lines)
  list(GET gsu_plot_cases ${i6} more)
  set(more_defines)
  if(NOT more STREQUAL "-")
    string(REPLACE "," ";" more_defines "${more}")
  endif()
  set(fixture coproc_gsu_plot_${name})
  if(NOT TARGET fixture_${fixture})
    tessera_add_fixture(${fixture} ${PROJECT_SOURCE_DIR}/tests/fixtures/coproc_gsu_plot.s
                        DEFINES DEPTH=${depth} HEIGHT=${height} POR=${por} COLR0=${colr0} LINES=${lines}
                        ${more_defines})
  endif()
  add_dependencies(${TESSERA_TEST_TARGET_coproc_machine} fixture_${fixture})
  list(APPEND gsu_plot_names ${name})
endforeach()
list(JOIN gsu_plot_names "," gsu_plot_list)
target_compile_definitions(${TESSERA_TEST_TARGET_coproc_machine} PRIVATE TESSERA_GSU_PLOT_CASES="${gsu_plot_list}")
# The Super FX pictures are checked against the Python reference model.
set(TESSERA_TEST_TIMEOUT 120)
