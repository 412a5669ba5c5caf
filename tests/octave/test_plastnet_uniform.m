function test_plastnet_uniform()
  % plastnet_uniform in the real host: the reference stream of the
  % generator, shapes, the caller's generator left alone, error identifiers.
  here = fileparts(mfilename('fullpath'));
  expected = load_column(fullfile(here, '..', 'data', 'ran2_seed12345.txt'));

  rand('state', 3); before = rand(); rand('state', 3);
  u = plastnet_uniform(12345, 20, 10);
  assert_true(rand() == before, 'the host generator is left as it was');
  assert_true(isequal(size(u), [20 10]) && isequal(u(:), expected), 'reference stream in column order');
  assert_true(isequal(plastnet_uniform(-12345.5, 200, 1), expected), 'seed sign and fraction do not count');
  square = plastnet_uniform(12345, 4);
  assert_true(isequal(square(:), expected(1:16)), 'one size gives a square matrix');
  assert_true(isequal(size(plastnet_uniform(1, 0, 3)), [0 3]), 'empty matrix');

  % The mask of the sweeps: fixed values, so a change of generator shows.
  mask = plastnet_uniform(1, 6) < 0.15;
  assert_true(isequal(find(mask)', [3 9 12 15 16 17]), sprintf('mask of seed 1: %s', mat2str(find(mask)')));

  bad = {{1}, {1, 2, 3, 4}, {NaN, 2}, {3e9, 2}, {'7', 2}, {[1 2], 2}, {1, -1}, {1, 2.5}, ...
         {1, Inf}, {1, [2 2]}, {1, 2, NaN}, {single(1), 2}, {complex(1, 1), 2}};
  ids = [{'plastnet_uniform:nargin', 'plastnet_uniform:nargin'}, repmat({'plastnet_uniform:badInput'}, 1, 11)];
  for k = 1:numel(bad)
    args = bad{k};
    expect_error_id(@() plastnet_uniform(args{:}), ids{k});
  end
  expect_error_id(@() plastnet_uniform(1, 2^30, 2^30), 'plastnet_uniform:outOfMemory');
  try
    plastnet_uniform(1, -1);
  catch err
    assert_true(~isempty(strfind(err.message, 'n (input 2)')), ['message names the argument: ' err.message]);
  end
end

function values = load_column(file)
  text = fileread(file);
  lines = strsplit(text, sprintf('\n'));
  lines = lines(~cellfun(@isempty, lines) & ~strncmp(lines, '#', 1));
  values = str2double(lines(:));
end
