# Helpers that declare the project's targets.
#
# Conventions of every CMakeLists.txt here:
# - A target lists its sources once, in the call that declares it, after
#   SOURCES (or as the add_library/add_executable arguments), one file a
#   line, relative to its folder.
# - A kernel's SIMD twin is the file <name>_sse2.cpp beside the portable
#   <name>.cpp, in the same list. SSE2 is the x86-64 baseline: it needs no
#   compiler flag. A later tier's file (<name>_avx2.cpp) gets its flag on
#   that file alone: set_source_files_properties(<file> PROPERTIES
#   COMPILE_OPTIONS -mavx2); the kernel table chooses it at run time.

# orv_add_deliverable(<target> FILE <file name> [SOURCES ...] [LINK ...])
# A library of the system: a shared object that keeps its Windows file name
# ("Qz3Video2.dll", "OrvKxVideo.ax"), private symbols, its own globals
# (-Bsymbolic) and SONAME = file name, landing in bin/ beside its imports.
function(orv_add_deliverable target)
  cmake_parse_arguments(A "" "FILE" "SOURCES;LINK" ${ARGN})
  if(NOT A_FILE)
    message(FATAL_ERROR "orv_add_deliverable(${target}): FILE is required")
  endif()
  string(REGEX MATCH "\\.[^.]+$" suffix "${A_FILE}")
  string(REGEX REPLACE "\\.[^.]+$" "" base "${A_FILE}")
  add_library(${target} SHARED ${A_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "${suffix}" OUTPUT_NAME "${base}"
    LIBRARY_OUTPUT_DIRECTORY ${ORV_BIN_DIR}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  # In the fuzz build the coverage hooks come from the program that loads
  # the library.
  if(NOT ORV_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${target} PRIVATE orvwin32 ${A_LINK})
endfunction()

# orv_add_static(<target> SOURCES ... [LINK ...]): code shared by several
# deliverables, built position-independent with hidden symbols.
function(orv_add_static target)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PUBLIC orvwin32 ${A_LINK})
endfunction()

# orv_add_gtest(<target> SOURCES ... [LINK ...] [DEPENDS ...])
# A GoogleTest program in bin/, registered with CTest test by test.
# DEPENDS names libraries the program loads at run time with LoadLibrary.
function(orv_add_gtest target)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LINK;DEPENDS;PROPERTIES" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE orvwin32 GTest::gtest GTest::gtest_main GTest::gmock ${A_LINK})
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${ORV_TEST_TIMEOUT_FACTOR}")
  gtest_discover_tests(${target} WORKING_DIRECTORY ${ORV_BIN_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT} ${A_PROPERTIES})
endfunction()

# orv_add_objects(<target> SOURCES ... [INCLUDES ...] [LINK ...]): one stage
# of a library, compiled position-independent with hidden symbols, its
# objects linked straight into the library (and into its tests).
function(orv_add_objects target)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;LINK" ${ARGN})
  add_library(${target} OBJECT ${A_SOURCES})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC ${A_INCLUDES})
  target_link_libraries(${target} PUBLIC orvwin32 ${A_LINK})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/OrvResources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/OrvFuzz.cmake)
