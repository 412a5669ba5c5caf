add_executable(bench_solvers bench_solvers.cpp ${CMAKE_CURRENT_SOURCE_DIR}/counting_host.cpp)
target_link_libraries(bench_solvers PRIVATE solver_kernel benchmark::benchmark benchmark::benchmark_main)

# The discrete-time neuron, per operating point.
add_executable(bench_discrete_chain bench_discrete_chain.cpp)
target_link_libraries(bench_discrete_chain PRIVATE solver_kernel host_plain benchmark::benchmark benchmark::benchmark_main)
