# Robustness tests of every gateway: the fuzz corpus replayed without
# libFuzzer, the leak checks over the stand-in host, and the memory-growth
# check in Octave. Included from tests/CMakeLists.txt.

set(EIF_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

foreach(module plastnet eif_stationary eif_isi_transform eif_linear_response)
  if(TARGET ${module}_standin)
    # Every corpus file, then a fixed stream of generated cases.
    add_executable(replay_${module} ${EIF_FUZZ_DIR}/replay_main.cpp ${EIF_FUZZ_DIR}/fuzz_${module}.cpp
      ${EIF_FUZZ_DIR}/fuzz_support.cpp)
    target_include_directories(replay_${module} PRIVATE ${EIF_FUZZ_DIR})
    target_compile_definitions(replay_${module} PRIVATE HOST_STANDIN)
    target_link_libraries(replay_${module} PRIVATE ${module}_standin)
    add_test(NAME fuzz_replay_${module}
      COMMAND replay_${module} --random 3000 ${EIF_FUZZ_DIR}/corpus/${module})
    set_tests_properties(fuzz_replay_${module} PROPERTIES TIMEOUT 300)
    add_executable(test_leaks_${module} test_leaks_${module}.cpp)
    target_compile_definitions(test_leaks_${module} PRIVATE HOST_STANDIN)
    target_link_libraries(test_leaks_${module} PRIVATE ${module}_standin GTest::gtest_main)
    gtest_discover_tests(test_leaks_${module})
  endif()
endforeach()

add_octave_test(test_memory_growth)

if(EIF_WITH_PLASTNET AND TARGET solver_kernel)
  # The constructors' table of domains against the C++ checks of every host.
  add_executable(test_parameter_domains test_parameter_domains.cpp)
  target_link_libraries(test_parameter_domains PRIVATE plastnet_kernel solver_kernel host_plain GTest::gtest_main)
  target_compile_definitions(test_parameter_domains PRIVATE
    PARAMETER_TABLE="${PROJECT_SOURCE_DIR}/matlab/private/parameter_table.txt")
  gtest_discover_tests(test_parameter_domains)

  add_octave_test(test_domains)
  # outOfMemory in the real host: Octave under a 1 GB address-space limit,
  # with one BLAS and module thread, since each thread reserves address space.
  add_octave_test(test_out_of_memory TIMEOUT 120 ADDRESS_LIMIT_KB 1000000)
endif()
