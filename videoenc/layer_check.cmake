# The encoders' layering: a stage below a control layer takes its state
# and parameters as arguments and includes nothing of that control layer.
#   offline stages (input ... twopass, base): nothing of encoder/
#   real-time stages (realtime/<stage>):      nothing of realtime/control/
#                                             nor of encoder/
# Test folders are left out: a test may drive a stage through its control.
# Run by the build (videoenc/CMakeLists.txt):
#   cmake -DSOURCE_DIR=<videoenc folder> [-DSTAMP=<file>] -P layer_check.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "layer_check: SOURCE_DIR not given")
endif()

set(offline_stages base input bitstream transform slice motion ratecontrol twopass)
set(realtime_stages realtime/bitstream realtime/kernels realtime/motion realtime/ratecontrol realtime/slice)

set(violations "")
function(check_stage stage pattern)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${stage}")
    message(FATAL_ERROR "layer_check: no stage folder ${SOURCE_DIR}/${stage}")
  endif()
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${stage}/*.h" "${SOURCE_DIR}/${stage}/*.cpp")
  foreach(file ${files})
    if(file MATCHES "(^|/)tests/")
      continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*(${pattern})")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      list(APPEND violations "  videoenc/${file}: ${line}")
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

foreach(stage ${offline_stages})
  check_stage(${stage} "encoder/")
endforeach()
foreach(stage ${realtime_stages})
  check_stage(${stage} "realtime/control/|encoder/")
endforeach()

if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "A stage includes its control layer (hand it a state and a parameters record instead):\n${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
