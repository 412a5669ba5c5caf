# Octave tests of the study layer: help texts, parameter constructors, the
# simulation against the stationary theory, and the study script itself.
# They need all four modules.
if(EIF_WITH_PLASTNET AND TARGET solver_kernel)
  add_octave_test(test_help_texts)
  add_octave_test(test_params_roundtrip)
  add_octave_test(test_study_rates)
  add_octave_test(test_study_demo)
  add_octave_test(test_study_sweep)
  add_octave_test(test_sweep)
  add_octave_test(test_network_estimators)
  add_octave_test(test_estimator_windows)
  add_octave_test(test_theory_against_simulation)
  add_octave_test(test_theory_discrete TIMEOUT 300)
  add_octave_test(test_theory_second_order TIMEOUT 300)
endif()
