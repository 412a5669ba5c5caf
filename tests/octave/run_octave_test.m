function status = run_octave_test(name)
  % Runs the test function NAME and returns 0 when it passed, 1 otherwise.
  % Test functions raise an error on the first failed check.
  status = 1;
  % Stopped at a time-out, Octave writes no octave-workspace file.
  sigterm_dumps_octave_core(false);
  sighup_dumps_octave_core(false);
  try
    feval(name);
    printf('%s: passed\n', name);
    status = 0;
  catch err
    printf('%s: FAILED: %s (%s)\n', name, err.message, err.identifier);
    for k = 1:numel(err.stack)
      printf('  at %s line %d\n', err.stack(k).name, err.stack(k).line);
    end
  end
end
