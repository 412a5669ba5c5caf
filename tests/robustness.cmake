# Robustness tests of every gateway: the fuzz corpus replayed without
# libFuzzer, the leak checks over the stand-in host, and the memory-growth
# check in Octave. Included from tests/CMakeLists.txt.

set(EIF_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

foreach(module plastnet eif_stationary eif_isi_transform eif_linear_response)
  if(TARGET ${module}_standin)
    # Every corpus file, then a fixed stream of generated cases.
    if(EXISTS ${EIF_FUZZ_DIR}/fuzz_${module}.cpp)
      add_executable(replay_${module} ${EIF_FUZZ_DIR}/replay_main.cpp ${EIF_FUZZ_DIR}/fuzz_${module}.cpp
        ${EIF_FUZZ_DIR}/fuzz_support.cpp)
      target_include_directories(replay_${module} PRIVATE ${EIF_FUZZ_DIR})
      target_compile_definitions(replay_${module} PRIVATE HOST_STANDIN)
      target_link_libraries(replay_${module} PRIVATE ${module}_standin)
      add_test(NAME fuzz_replay_${module}
        COMMAND replay_${module} --random 3000 ${EIF_FUZZ_DIR}/corpus/${module})
      set_tests_properties(fuzz_replay_${module} PROPERTIES TIMEOUT 300)
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_leaks_${module}.cpp)
      add_executable(test_leaks_${module} test_leaks_${module}.cpp)
      target_compile_definitions(test_leaks_${module} PRIVATE HOST_STANDIN)
      target_link_libraries(test_leaks_${module} PRIVATE ${module}_standin GTest::gtest_main)
      gtest_discover_tests(test_leaks_${module})
    endif()
  endif()
endforeach()

add_octave_test(test_memory_growth)
