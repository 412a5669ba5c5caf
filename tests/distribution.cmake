# Tests of the ways the toolkit reaches its users beyond one build folder:
# the sweep on a real Slurm cluster, build_mex against the CMake modules, and
# the Octave package. Included from tests/CMakeLists.txt.

if(EIF_HAVE_OCTAVE AND OCTAVE_CLI AND EIF_WITH_PLASTNET)
  # The submit script against a stand-in sbatch: no cluster, no root; its
  # tasks run the build's modules.
  eif_add_test(NAME submit_sweep TIMEOUT 60
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/slurm/test_submit_sweep.sh ${CMAKE_BINARY_DIR}/octave)
  set_tests_properties(submit_sweep PROPERTIES SKIP_RETURN_CODE 77)

  # Starts its own one-node cluster as root; skipped (77) where it cannot.
  # The grace leaves the script time to stop its daemons by their pid files.
  eif_add_test(NAME slurm_sweep TIMEOUT 300 GRACE 30
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/slurm/test_slurm_sweep.sh ${CMAKE_BINARY_DIR}/octave)
  set_tests_properties(slurm_sweep PROPERTIES SKIP_RETURN_CODE 77)
endif()

if(EIF_WITH_PLASTNET AND TARGET solver_kernel)
  # Compiles every module again with mex, into a temporary folder.
  add_octave_test(test_build_mex TIMEOUT 600)
endif()

if(EIF_WITH_PLASTNET AND TARGET solver_kernel)
  # make dist, then pkg install into a temporary prefix (compiles every module).
  add_octave_test(test_octave_package TIMEOUT 600)
endif()
