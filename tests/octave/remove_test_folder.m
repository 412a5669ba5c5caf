function remove_test_folder(folder)
  % REMOVE_TEST_FOLDER(FOLDER) removes FOLDER and all it holds, if it exists,
  % without asking.
  confirm_recursive_rmdir(false, 'local');
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
