function expect_error_id(f, id)
  % EXPECT_ERROR_ID(F, ID) calls F and raises test:failed unless the call
  % raises an error with identifier ID.
  try
    f();
  catch err
    if ~strcmp(err.identifier, id)
      error('test:failed', 'expected %s, got %s (%s)', id, err.identifier, err.message);
    end
    return;
  end
  error('test:failed', 'expected error %s, none raised', id);
end
