# The Python tests run with pytest on the package of this build folder,
# beside the Octave modules they are compared with.
if(EIF_HAVE_PYTHON)
  execute_process(COMMAND ${Python_EXECUTABLE} -c "import pytest, numpy"
    RESULT_VARIABLE eifstdp_pytest_missing OUTPUT_QUIET ERROR_QUIET)
  if(eifstdp_pytest_missing)
    message(STATUS "Python tests skipped: pytest or numpy missing for ${Python_EXECUTABLE}")
  else()
    set(eifstdp_octave_dir "")
    if(EIF_HAVE_OCTAVE)
      set(eifstdp_octave_dir ${CMAKE_BINARY_DIR}/octave)
    endif()
    string(REPLACE ";" " " eifstdp_flags_text "${EIFSTDP_CMAKE_FLAGS}")
    set(eifstdp_test_environment
      "PYTHONPATH=${CMAKE_BINARY_DIR}/python"
      "PYTHONDONTWRITEBYTECODE=1"
      "EIF_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      "EIF_OCTAVE_DIR=${eifstdp_octave_dir}"
      "EIF_OCTAVE_CLI=${OCTAVE_CLI}"
      "EIF_CMAKE_FLAGS=${eifstdp_flags_text}"
      "EIF_CMAKE_CXX_COMPILER_ID=${CMAKE_CXX_COMPILER_ID}")
    file(GLOB eifstdp_test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
    foreach(test_file ${eifstdp_test_files})
      get_filename_component(test_name ${test_file} NAME_WE)
      eif_add_test(NAME python_${test_name} TIMEOUT 300
        COMMAND ${Python_EXECUTABLE} -m pytest -q -p no:cacheprovider ${test_file}
        WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
      set_tests_properties(python_${test_name} PROPERTIES ENVIRONMENT "${eifstdp_test_environment}")
    endforeach()
  endif()
endif()
