# Tests of the ways the toolkit reaches its users beyond one build folder:
# the sweep on a real Slurm cluster, build_mex against the CMake modules, and
# the Octave package. Included from tests/CMakeLists.txt.

# The submit script against a stand-in sbatch: no cluster, no root.
add_test(NAME submit_sweep COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/slurm/test_submit_sweep.sh ${CMAKE_BINARY_DIR}/octave)
set_tests_properties(submit_sweep PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

if(EIF_HAVE_OCTAVE AND OCTAVE_CLI AND EIF_WITH_PLASTNET)
  # Starts its own one-node cluster as root; skipped (77) where it cannot.
  add_test(NAME slurm_sweep
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/slurm/test_slurm_sweep.sh ${CMAKE_BINARY_DIR}/octave)
  set_tests_properties(slurm_sweep PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

if(EIF_WITH_PLASTNET AND TARGET solver_kernel)
  # Compiles every module again with mex, into a temporary folder.
  add_octave_test(test_build_mex)
endif()

if(EIF_WITH_PLASTNET AND TARGET solver_kernel)
  # make dist, then pkg install into a temporary prefix (compiles every module).
  add_octave_test(test_octave_package)
endif()
