function assert_true(condition, what)
  % ASSERT_TRUE(CONDITION, WHAT) raises test:failed, naming WHAT, unless
  % CONDITION holds. Used by the Octave tests of the modules.
  if ~condition
    error('test:failed', 'check failed: %s', what);
  end
end
