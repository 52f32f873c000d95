# The fuzz targets, shared by fuzz/CMakeLists.txt (libFuzzer builds with
# clang) and tests/fuzz_replay (the same targets with a replay main, run
# over the seed corpus and the regression files in every test build).
set(PCXFLT_FUZZ_TARGETS fuzz_decoder fuzz_info fuzz_load fuzz_save fuzz_delete)
set(PCXFLT_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# The checks the targets share, once per build tree.
function(pcxflt_fuzz_checks_library)
  if(TARGET pcxflt_fuzz_checks)
    return()
  endif()
  add_library(pcxflt_fuzz_checks STATIC
    ${PCXFLT_FUZZ_DIR}/decode_model.cpp
    ${PCXFLT_FUZZ_DIR}/invariants.cpp
    ${PCXFLT_FUZZ_DIR}/load_budget.cpp
    ${PCXFLT_FUZZ_DIR}/load_check.cpp)
  target_include_directories(pcxflt_fuzz_checks PUBLIC
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests
    ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(pcxflt_fuzz_checks PUBLIC pcxtest_host)
  pcxflt_target_warnings(pcxflt_fuzz_checks)
endfunction()

# The targets whose own source instantiates the module's header-only code
# (the run-length decoder for its refills) and so must carry coverage. The
# others call the module only through its entry points, whose code is
# covered where it is built: built with coverage, their checks and the
# standard library code they instantiate (strings, vectors, shared with the
# test host) would feed the fuzzer edges that say nothing about the module,
# and tracing their comparisons cost a sixth of fuzz_save's time.
set(PCXFLT_FUZZ_COVERED_TARGETS fuzz_decoder)

# pcxflt_add_fuzz_executable(<executable> <target> <libfuzzer|replay> <module code...>)
# The module code is its object files, or an object library's objects.
function(pcxflt_add_fuzz_executable exe target engine)
  add_executable(${exe} ${PCXFLT_FUZZ_DIR}/${target}.cpp ${ARGN})
  target_link_libraries(${exe} PRIVATE pcxflt_fuzz_checks)
  pcxflt_target_warnings(${exe})
  if(engine STREQUAL "libfuzzer")
    if(target IN_LIST PCXFLT_FUZZ_COVERED_TARGETS)
      target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
    endif()
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${exe} PRIVATE ${PCXFLT_FUZZ_DIR}/replay_main.cpp)
  endif()
endfunction()

# The seed corpus generator (it builds the malformed-file corpus too).
function(pcxflt_add_corpus_generator exe)
  add_executable(${exe} ${PCXFLT_FUZZ_DIR}/make_corpus.cpp
    ${PROJECT_SOURCE_DIR}/tests/malformed/malformed_files.cpp)
  target_include_directories(${exe} PRIVATE
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${exe} PRIVATE pcxtest_host)
  pcxflt_target_warnings(${exe})
endfunction()
