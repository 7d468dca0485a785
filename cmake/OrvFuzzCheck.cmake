# The short check of one fuzz target (see OrvFuzz.cmake), run by CTest:
#   cmake -DTARGET=<program> -DSCRATCH=<dir> -DSEEDS=<dir> -DCRASHERS=<dir> -DRUNS=<n> -P OrvFuzzCheck.cmake
# The seeds and the saved crashers are run first, then RUNS inputs mutated
# from them with a fixed random seed. New inputs go to the scratch folder,
# which is emptied first, so the committed folders are never written.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/corpus ${SCRATCH}/findings)
set(inputs ${SEEDS})
if(IS_DIRECTORY ${CRASHERS})
  list(APPEND inputs ${CRASHERS})
endif()
execute_process(
  COMMAND ${TARGET} -runs=${RUNS} -seed=1 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
          -artifact_prefix=${SCRATCH}/findings/ ${SCRATCH}/corpus ${inputs}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed (${result}); the input is in ${SCRATCH}/findings")
endif()
