add_executable(bench_solvers bench_solvers.cpp ${CMAKE_CURRENT_SOURCE_DIR}/counting_host.cpp)
target_link_libraries(bench_solvers PRIVATE solver_kernel benchmark::benchmark benchmark::benchmark_main)
