function test_eif_stationary()
  % eif_stationary in the real host on a realistic grid (7000 points of
  % 0.01 mV): shapes, the flux step, normalisation, nargout handling and
  % error identifiers.
  P = realistic_params();
  n = floor((P(6) - P(7)) / P(8));
  assert_true(n == 7000, 'grid size');
  kRe = round((P(9) - P(7)) / P(8));
  w = linspace(0, 0.1, n)';

  [p0, pUnit, j0, r0, meanW] = eif_stationary(P, 0.02, 2.5, 16, w);
  for out = {p0, pUnit, j0}
    assert_true(isequal(size(out{1}), [n, 1]) && isreal(out{1}), 'grid outputs are real n-by-1');
  end
  assert_true(isscalar(r0) && isscalar(meanW), 'scalar outputs');
  assert_true(r0 > 1e-3 && r0 < 0.2, sprintf('rate %g per ms is plausible', r0));
  assert_true(all(j0(kRe + 2:end) == r0) && all(j0(1:kRe + 1) == 0), 'flux steps at the reset');
  assert_true(pUnit(end) == 0 && all(pUnit(1:end - 1) > 0), 'pUnit vanishes only at threshold');
  assert_true(abs(P(8) * sum(p0) - 1) < 1e-9, 'density normalised');
  assert_true(abs(meanW - sum(p0 .* w) / sum(p0)) < 1e-12, 'meanW is the density-weighted mean');

  % Row or column inputs, longer wGrid: the same numbers.
  [p0b, ~, ~, r0b] = eif_stationary(P', 0.02, 2.5, 16, [w' 7 7]);
  assert_true(isequal(p0b, p0) && r0b == r0, 'shapes of the inputs do not matter');

  % Only the requested outputs come back, with the same values.
  only = eif_stationary(P, 0.02, 2.5, 16, w);
  assert_true(isequal(only, p0), 'single output');
  [a, ~, c, ~, e] = eif_stationary(P, 0.02, 2.5, 16, w);
  assert_true(isequal(a, p0) && isequal(c, j0) && e == meanW, 'outputs 1, 3 and 5 with gaps');

  % integralScale cancels out of meanW for every positive value.
  [~, ~, ~, ~, m] = eif_stationary(with_entry(P, 11, 7), 0.02, 2.5, 16, w);
  assert_true(abs(m - meanW) < 1e-12, 'integralScale cancels out');

  id = 'eif_stationary:badInput';
  expect_error_id(@() eif_stationary(P, 0.02, 2.5, 16), 'eif_stationary:nargin');
  expect_error_id(@() eif_stationary(P(1:12), 0.02, 2.5, 16, w), id);
  expect_error_id(@() eif_stationary(single(P), 0.02, 2.5, 16, w), id);
  expect_error_id(@() eif_stationary(P, 0.02 + 1i, 2.5, 16, w), id);
  expect_error_id(@() eif_stationary(P, 0.02, [], 16, w), id);
  expect_error_id(@() eif_stationary(P, 0.02, 2.5, 16, w(1:end - 1)), id);
  expect_error_id(@() eif_stationary(P, 0.02, 2.5, 16, sparse(w)), id);
  expect_error_id(@() eif_stationary(with_entry(P, 8, 0), 0.02, 2.5, 16, w), id);
  expect_error_id(@() eif_stationary(with_entry(P, 8, -0.01), 0.02, 2.5, 16, w), id);
  expect_error_id(@() eif_stationary(with_entry(P, 6, P(7)), 0.02, 2.5, 16, w), id);
  expect_error_id(@() eif_stationary(with_entry(P, 7, NaN), 0.02, 2.5, 16, w), id);
  expect_error_id(@() eif_stationary(with_entry(P, 9, NaN), 0.02, 2.5, 16, w), id);
  try
    [a, b, c, d, e, f] = eif_stationary(P, 0.02, 2.5, 16, w); %#ok<ASGLU>
    error('test:noError', 'six outputs were accepted');
  catch err
    assert_true(strcmp(err.identifier, 'eif_stationary:nargout'), ['six outputs: ' err.identifier]);
  end
end

function P = realistic_params()
  % gL cm deltaT vT eL vTh vLb dV vRe tRef integralScale eSyn gSynScale
  P = [0.1 1 1.4 -48 -72 -30 -100 0.01 -72 2 1 0 1];
end
