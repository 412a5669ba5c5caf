# Threshold-integration solvers.

# Kernel-level tests: the kernels called directly, memory from the C library.
add_executable(test_solver_kernels
  test_solver_grid.cpp
  test_solver_stationary.cpp
  test_solver_isi_transform.cpp
  test_solver_linear_response.cpp
  test_solver_golden.cpp
  test_solver_threads.cpp)
target_link_libraries(test_solver_kernels PRIVATE solver_kernel host_plain GTest::gtest_main)
gtest_discover_tests(test_solver_kernels)

# Gateway tests: each mexFunction through the stand-in host, one module per
# executable since every module defines mexFunction.
foreach(solver stationary isi_transform linear_response discrete)
  add_executable(test_solver_${solver}_gateway test_solver_${solver}_gateway.cpp)
  target_link_libraries(test_solver_${solver}_gateway PRIVATE eif_${solver}_standin GTest::gtest_main)
  target_compile_definitions(test_solver_${solver}_gateway PRIVATE HOST_STANDIN)
  gtest_discover_tests(test_solver_${solver}_gateway)
endforeach()

add_octave_test(test_eif_stationary)
add_octave_test(test_eif_isi_transform)
add_octave_test(test_eif_linear_response)
add_octave_test(test_eif_discrete)

# The discrete-time neuron: its kernel against the continuum solvers and
# against the simulation it describes.
if(TARGET plastnet_kernel)
  add_executable(test_discrete_chain test_discrete_chain.cpp)
  target_link_libraries(test_discrete_chain PRIVATE solver_kernel plastnet_kernel host_plain GTest::gtest_main)
  # The pair-area case simulates 4 runs of 6000 neurons: 53 s alone on 2
  # cores, so the loaded machine gets more than the default time-out. Under
  # the sanitizers it takes 6 minutes and reaches no code the other cases
  # do not, so that build leaves it out.
  if(EIF_SANITIZE)
    gtest_discover_tests(test_discrete_chain TEST_FILTER "-ChainAgainstSimulationArea.*" PROPERTIES TIMEOUT 400)
  else()
    gtest_discover_tests(test_discrete_chain PROPERTIES TIMEOUT 400)
  endif()
endif()

# The second-order response against finite differences of the stationary rate.
add_executable(test_second_order_response test_second_order_response.cpp)
target_link_libraries(test_second_order_response PRIVATE solver_kernel host_plain GTest::gtest_main)
gtest_discover_tests(test_second_order_response)
