# The layer check (videoenc/layer_check.cmake) on small trees of its own:
# each case puts one include into one file of an otherwise clean tree and
# states whether the check must refuse it.
#   cmake -DCHECKER=<layer_check.cmake> -DWORK=<scratch folder> -P layer_check_test.cmake
set(stages base input bitstream transform slice motion ratecontrol twopass
           realtime/bitstream realtime/kernels realtime/motion realtime/ratecontrol realtime/slice)

# file | include | refused
set(cases
  "slice/slice_rows.cpp|encoder/picture.h|1"
  "motion/search.cpp|../encoder/params.h|1"
  "bitstream/headers.h|encoder/encoder_state.h|1"
  "realtime/slice/segment.cpp|realtime/control/rt_control.h|1"
  "realtime/slice/segment.h|encoder/encoder_state.h|1"
  "realtime/motion/motion_search.cpp|encoder/params.h|1"
  "realtime/kernels/fetch.cpp|realtime/control/picture_buffers.h|1"
  "realtime/slice/tests/frame_test.cpp|realtime/control/rt_control.h|0"
  "slice/tests/slice_test.cpp|encoder/picture.h|0"
  "realtime/slice/segment.cpp|realtime/slice/picture_coder.h|0"
  "slice/slice_rows.cpp|bitstream/macroblock.h|0"
  "realtime/control/setup.cpp|realtime/slice/segment.h|0"
  "encoder/picture.cpp|slice/slice.h|0")

set(failures 0)
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 header)
  list(GET fields 2 refused)
  set(tree ${WORK}/tree)
  file(REMOVE_RECURSE ${tree})
  foreach(stage ${stages})
    file(WRITE ${tree}/${stage}/clean.h "#pragma once\n#include <cstdint>\n#include \"base/picture_types.h\"\n")
  endforeach()
  file(WRITE ${tree}/${file} "#include <cstdint>\n  #  include \"${header}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECKER}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    set(got 0)
  else()
    set(got 1)
    if(NOT err MATCHES "videoenc/${file}")
      message(SEND_ERROR "${file} including ${header}: refused without naming the file:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
  if(NOT got EQUAL refused)
    message(SEND_ERROR "${file} including ${header}: refused ${got}, expected ${refused}\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# A tree without one of the stage folders is a configuration error.
file(REMOVE_RECURSE ${WORK}/tree/realtime/motion)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/tree -P ${CHECKER} RESULT_VARIABLE result
                OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(SEND_ERROR "a missing stage folder passed the check")
  math(EXPR failures "${failures} + 1")
endif()
file(REMOVE_RECURSE ${WORK})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer check case(s) failed")
endif()
