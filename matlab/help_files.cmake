# Copies the help texts of the modules and the parameter constructors beside
# the Octave modules in ${CMAKE_BINARY_DIR}/octave, so that one addpath gives
# a user the modules, `help <module>`, simparams and solverparams. The helpers
# of the constructors in matlab/private go to octave/private, where only they
# see them.
set(EIF_MATLAB_FILES plastnet.m plastnet_uniform.m plastnet_theory.m plastnet_trajectory.m eif_stationary.m eif_isi_transform.m eif_linear_response.m eif_discrete.m
                     plastnet_covariance.m spike_power.m spike_count_correlation.m
                     count_covariance_theory.m spike_correlogram.m
                     plastnet_sweep.m
                     simparams.m solverparams.m private/set_named_entries.m
                     private/parameter_table.m private/parameter_table.txt private/check_domains.m
                     private/check_spikes.m private/count_windows.m)
set(eif_copied_matlab_files "")
set(eif_module_dirs octave)
if(Matlab_FOUND)
  list(APPEND eif_module_dirs matlab)   # the MATLAB modules' folder
endif()
foreach(module_dir ${eif_module_dirs})
foreach(file ${EIF_MATLAB_FILES})
  set(source ${CMAKE_CURRENT_LIST_DIR}/${file})
  set(target ${CMAKE_BINARY_DIR}/${module_dir}/${file})
  get_filename_component(target_dir ${target} DIRECTORY)
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${target_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${target}
    DEPENDS ${source}
    COMMENT "Copying ${file} beside the ${module_dir} modules"
    VERBATIM)
  list(APPEND eif_copied_matlab_files ${target})
endforeach()
endforeach()
# eifstdp_version(), from the file VERSION (through project()).
foreach(module_dir ${eif_module_dirs})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/eifstdp_version.m.in ${CMAKE_BINARY_DIR}/${module_dir}/eifstdp_version.m @ONLY)
endforeach()
add_custom_target(eif_matlab_files ALL DEPENDS ${eif_copied_matlab_files})
