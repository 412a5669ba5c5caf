function test_eif_discrete()
  % eif_discrete in the real host: shapes, the probability it keeps, the
  % zero-frequency values, the optional inputs, nargout and error identifiers.
  SP = [0.1 1 1.4 -48 -72 -30 -100 0.05 -72 2 1 0 0];
  n = floor((SP(6) - SP(7)) / SP(8));
  f = [0, logspace(-3, -1, 6)];

  [p0, r0, chi, isiT, held] = eif_discrete(SP, 2.4, 9, 0.1, 'steps', f);
  assert_true(isequal(size(p0), [n, 1]) && all(p0 >= 0), 'free density, one per grid point');
  assert_true(isequal(size(chi), [7, 1]) && iscomplex(chi) && isequal(size(isiT), [7, 1]), 'complex columns');
  assert_true(abs(0.05 * trapz(p0) + held - 1) < 1e-12, 'free and held probability sum to 1');
  assert_true(abs(held - 20 * 0.1 * r0) < 1e-15, 'held for round(tRef/dt) steps');
  assert_true(abs(isiT(1) - 1) < 1e-5 && all(abs(isiT) <= 1 + 1e-9), 'transform of a probability');
  assert_true(imag(chi(1)) == 0 && real(chi(1)) > 0, 'real slope at frequency 0');

  % Inputs past the sixth and entries past the tenth are optional.
  [~, r0fast] = eif_discrete(SP(1:10), 2.4, 9, 0.1, 'steps', [], 'fast');
  assert_true(r0fast == r0, 'fast is the default; SP of 10 suffices');
  [~, r0full] = eif_discrete(SP, 2.4, 9, 0.1, 'full', [], 'exact');
  assert_true(r0full < r0, 'the full ramp holds longer');
  [~, ~, none] = eif_discrete(SP, 2.4, 9, 0.1, 'steps', zeros(1, 0));
  assert_true(isequal(size(none), [0, 1]), 'no frequency, no entry');

  id = 'eif_discrete:badInput';
  bad = {
    @() eif_discrete(SP, 2.4, 9, 0, 'steps', f)
    @() eif_discrete(SP, 2.4, 9, [0.1 0.1], 'steps', f)
    @() eif_discrete(SP, 2.4, 0, 0.1, 'steps', f)
    @() eif_discrete(SP, NaN, 9, 0.1, 'steps', f)
    @() eif_discrete(SP, 2.4, 9, 0.1, 'step', f)
    @() eif_discrete(SP, 2.4, 9, 0.1, 5, f)
    @() eif_discrete(SP, 2.4, 9, 0.1, 'steps', f, 'slow')
    @() eif_discrete(SP, 2.4, 9, 0.1, 'steps', [f; f])
    @() eif_discrete(SP, 2.4, 9, 0.1, 'steps', f + 1i)
    @() eif_discrete(with_entry(SP, 8, 1), 2.4, 9, 0.1, 'steps', f)
    @() eif_discrete(SP, 2.4, 9, 3, 'steps', f)
  };
  for k = 1:numel(bad)
    expect_error_id(bad{k}, id);
  end
  expect_error_id(@() eif_discrete(SP, 2.4, 9, 0.1), 'eif_discrete:nargin');
  try
    [a, b, c, d, e, g] = eif_discrete(SP, 2.4, 9, 0.1, 'steps', f); %#ok<ASGLU>
    error('test:noError', 'six outputs were accepted');
  catch err
    assert_true(strcmp(err.identifier, 'eif_discrete:nargout'), ['six outputs: ' err.identifier]);
  end
end
