# Each shell/fuzz/<name>_fuzz.cpp feeds one reader of outside input; its seeds are in
# corpus/<name>/ and, where the format has keywords, its dictionary in dict/<name>.dict.
file(GLOB ORBELINE_FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
set(ORBELINE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

if(ORBELINE_FUZZ)
  # make fuzz: one libFuzzer program per harness, built with clang (see the TOOLCHAIN note above).
  add_library(fuzz_support STATIC ${ORBELINE_FUZZ_DIR}/fuzz_support.cpp)
  target_link_libraries(fuzz_support PUBLIC shell_core)
  foreach(src ${ORBELINE_FUZZ_HARNESSES})
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_include_directories(${name} PRIVATE ${ORBELINE_FUZZ_DIR})
    target_compile_definitions(${name} PRIVATE ORBELINE_LIBFUZZER)
    target_link_libraries(${name} PRIVATE fuzz_support)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
elseif(ORBELINE_TESTS)
  # make test: every committed corpus replayed once through the sanitizer build, no fuzzing.
  add_executable(fuzz_replay ${ORBELINE_FUZZ_DIR}/replay_main.cpp ${ORBELINE_FUZZ_DIR}/fuzz_support.cpp
                 ${ORBELINE_FUZZ_HARNESSES})
  target_include_directories(fuzz_replay PRIVATE ${ORBELINE_FUZZ_DIR})
  target_link_libraries(fuzz_replay PRIVATE shell_core)
  orbeline_sanitize(fuzz_replay)
  if(ORBELINE_TEST_UNITY)
    # The harnesses are small: the headers each one parsed were most of their compile time, so
    # they are one unit, on the program's precompiled header (same flags: both are instrumented).
    set_target_properties(fuzz_replay PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  if(ORBELINE_PCH)
    target_precompile_headers(fuzz_replay REUSE_FROM shell_core)
  endif()
  foreach(src ${ORBELINE_FUZZ_HARNESSES})
    get_filename_component(name "${src}" NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" harness "${name}")
    add_test(NAME fuzz_replay.${harness} COMMAND fuzz_replay ${harness} ${ORBELINE_FUZZ_DIR}/corpus/${harness})
    set_tests_properties(fuzz_replay.${harness} PROPERTIES LABELS fuzz_replay TIMEOUT 300
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
  endforeach()
endif()
