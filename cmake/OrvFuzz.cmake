# Fuzz targets: libFuzzer programs over the readers of outside bytes, built
# only in a clang configuration with ORV_FUZZ=ON (scripts/fuzz.sh makes it in
# build-fuzz/). Every library keeps its targets in a fuzz/ folder beside its
# tests, listed in ORV_FUZZ_FOLDERS of the top-level CMakeLists.txt.
#
#   orv_add_fuzz_target(<name> SOURCES ... SEEDS <dir> | SEEDS <command> [args...]
#                       [LINK ...] [DEPENDS ...] [RUNS <n>])
#
# SOURCES define LLVMFuzzerTestOneInput (and, if they need it,
# LLVMFuzzerInitialize). SEEDS is either a folder of seed inputs or a
# command that writes them: it is run at build time with the seed folder
# (build-fuzz/fuzz/<name>/seeds) appended as its last argument. Inputs that
# once crashed the target are kept in <this folder>/crashers/<name>/ and are
# committed; they are small. DEPENDS names libraries the target loads at run
# time. RUNS is the number of mutated inputs of the short check (default
# 2000).
#
# The short check is a CTest test "fuzz.<name>" with the label "fuzz": the
# seeds and the saved crashers, then RUNS mutated inputs from a fixed random
# seed (`ctest -L fuzz` in build-fuzz/; scripts/test.sh runs it). Long runs:
# scripts/fuzz.sh [seconds], which reads the targets from
# build-fuzz/fuzz/targets.txt ("name binary seeds crashers" per line).

set(ORV_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz/targets.txt)
set(ORV_FUZZ_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OrvFuzzCheck.cmake)
if(ORV_FUZZ)
  file(WRITE ${ORV_FUZZ_MANIFEST} "")
  add_custom_target(orv_fuzz)
endif()

function(orv_add_fuzz_target name)
  if(NOT ORV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "RUNS" "SOURCES;SEEDS;LINK;DEPENDS" ${ARGN})
  if(NOT A_SOURCES OR NOT A_SEEDS)
    message(FATAL_ERROR "orv_add_fuzz_target(${name}): SOURCES and SEEDS are required")
  endif()
  if(NOT A_RUNS)
    set(A_RUNS 2000)
  endif()
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(crashers ${CMAKE_CURRENT_SOURCE_DIR}/crashers/${name})

  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE orvwin32 ${A_LINK})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(orv_fuzz ${name})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()

  list(GET A_SEEDS 0 first)
  list(LENGTH A_SEEDS count)
  if(count EQUAL 1 AND IS_DIRECTORY ${first})
    set(seeds ${first})
  else()
    set(seeds ${work}/seeds)
    add_custom_command(OUTPUT ${work}/seeds.stamp
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds}
      COMMAND ${A_SEEDS} ${seeds}
      COMMAND ${CMAKE_COMMAND} -E touch ${work}/seeds.stamp
      DEPENDS ${A_DEPENDS}
      WORKING_DIRECTORY ${ORV_BIN_DIR}
      COMMENT "Making the seeds of ${name}"
      VERBATIM)
    add_custom_target(${name}_seeds DEPENDS ${work}/seeds.stamp)
    add_dependencies(orv_fuzz ${name}_seeds)
  endif()

  file(APPEND ${ORV_FUZZ_MANIFEST} "${name} ${ORV_BIN_DIR}/${name} ${seeds} ${crashers}\n")
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -DTARGET=$<TARGET_FILE:${name}> -DSCRATCH=${work}/check
            -DSEEDS=${seeds} -DCRASHERS=${crashers} -DRUNS=${A_RUNS}
            -P ${ORV_FUZZ_CHECK_SCRIPT}
    WORKING_DIRECTORY ${ORV_BIN_DIR})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
