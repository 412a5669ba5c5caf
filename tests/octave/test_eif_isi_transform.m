function test_eif_isi_transform()
  % eif_isi_transform in the real host on a realistic grid: shapes and the
  % frequency count rule, the values at zero and negative frequencies, the
  % mean interval, nargout handling and error identifiers.
  P = realistic_params();
  f = logspace(-3, 0, 20);

  isiT = eif_isi_transform(P(1:10), 2.5, 16, f);
  assert_true(isequal(size(isiT), [20, 1]) && iscomplex(isiT), 'complex column of 20');
  assert_true(all(abs(isiT) < 1), 'transform of a probability density');
  assert_true(isequal(eif_isi_transform(P(1:10), 2.5, 16, 0), 1), 'exactly 1 at frequency 0');
  assert_true(isequal(eif_isi_transform(P(1:10), 2.5, 16, -f), conj(isiT)), 'conjugate at -f');
  assert_true(isequal(eif_isi_transform(P, 2.5, 16, f), isiT), 'entries past the tenth are not read');

  % The count rule: columns, or rows of a single column.
  assert_true(isequal(eif_isi_transform(P(1:10), 2.5, 16, f'), isiT), 'column and row agree');
  for shape = {[0, 0], [1, 0], [5, 0], [0, 1]}
    out = eif_isi_transform(P(1:10), 2.5, 16, zeros(shape{1}));
    assert_true(isequal(size(out), [0, 1]), sprintf('%d-by-%d gives no entry', shape{1}));
  end
  expect_error_id(@() eif_isi_transform(P(1:10), 2.5, 16, reshape(f(1:12), 3, 4)), 'eif_isi_transform:badInput');

  % Mean interval from the slope at frequency 0 against the stationary rate.
  fSmall = 1e-6;
  c = eif_isi_transform(P(1:10), 2.5, 16, fSmall);
  n = floor((P(6) - P(7)) / P(8));
  [~, ~, ~, r0] = eif_stationary(P, 0, 2.5, 16, zeros(n, 1));
  meanInterval = -imag(c) / (2 * pi * fSmall);
  assert_true(abs(meanInterval * r0 - 1) < 1e-3, sprintf('mean interval %g vs 1/r0 %g', meanInterval, 1 / r0));

  id = 'eif_isi_transform:badInput';
  expect_error_id(@() eif_isi_transform(P(1:10), 2.5, 16), 'eif_isi_transform:nargin');
  expect_error_id(@() eif_isi_transform(P(1:9), 2.5, 16, f), id);
  expect_error_id(@() eif_isi_transform(P(1:10), [], 16, f), id);
  expect_error_id(@() eif_isi_transform(P(1:10), 2.5, int32(16), f), id);
  expect_error_id(@() eif_isi_transform(P(1:10), 2.5, 16, f + 1i), id);
  expect_error_id(@() eif_isi_transform(P(1:10), 2.5, 16, zeros(0, 3)), id);
  expect_error_id(@() eif_isi_transform(with_entry(P(1:10), 8, 0), 2.5, 16, f), id);
  try
    [a, b] = eif_isi_transform(P(1:10), 2.5, 16, f); %#ok<ASGLU>
    error('test:noError', 'two outputs were accepted');
  catch err
    assert_true(strcmp(err.identifier, 'eif_isi_transform:nargout'), ['two outputs: ' err.identifier]);
  end
end

function P = realistic_params()
  % gL cm deltaT vT eL vTh vLb dV vRe tRef integralScale eSyn gSynScale
  P = [0.1 1 1.4 -48 -72 -30 -100 0.01 -72 2 1 0 1];
end
