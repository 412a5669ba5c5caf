function test_sweep()
  % plastnet_sweep: parcellfun gives the points of the plain loop, bit for
  % bit; a sweep resumes where it stopped; a failing point is recorded and
  % the others run on; a folder of another sweep is refused; bad arguments
  % are refused with plastnet_sweep:badInput.
  folder = tempname();
  cleanup = onCleanup(@() remove_test_folder(folder));
  points = struct('seed', {11, 12, 11, 13}, 'inputCorr', {0.2, 0.2, 0.3, 0.1});
  serial = struct('backend', 'serial');

  loop = plastnet_sweep(points, @sweep_network_point, fullfile(folder, 'loop'), serial);
  assert_true(isequal([loop.point], 1:4) && isequal([loop.seed], [11 12 11 13]), 'one row per point, in order');
  assert_true(~isequal(loop(1).rates, loop(2).rates), 'two seeds give different rates');
  p = loop(1).provenance;
  assert_true(strcmp(p.host, 'Octave') && strcmp(p.hostVersion, OCTAVE_VERSION) && p.seed == 11 ...
              && strcmp(p.machine, gethostname()) && strcmp(p.backend, 'serial') ...
              && ~isempty(strfind(p.function, 'sweep_network_point')), 'the provenance of a point');

  pkg('load', 'parallel');
  [first, failed, pending] = plastnet_sweep(points, @sweep_network_point, fullfile(folder, 'local'), ...
                                            struct('workers', 2, 'only', [3 1]));
  assert_true(isequal([first.point], [1 3]) && isempty(failed) && isequal(pending, [2 4]), ...
              'OPTIONS.only runs those points, the others are pending');
  local = plastnet_sweep(points, @sweep_network_point, fullfile(folder, 'local'), struct('workers', 2));
  backends = arrayfun(@(r) r.provenance.backend, local, 'UniformOutput', false);
  assert_true(all(strcmp(backends, 'local')), 'the local backend ran the points');
  assert_true(isequal(rmfield(local, 'provenance'), rmfield(loop, 'provenance')), ...
              'parcellfun gives exactly the points of the loop');

  % Resuming: points with a file are not run again, the missing one is.
  files = arrayfun(@(n) fullfile(folder, 'local', sprintf('point_%d.mat', n)), 1:4, 'UniformOutput', false);
  before = cellfun(@(f) dir(f).datenum, files(1:3));
  pause(1.1);
  delete(files{4});
  again = plastnet_sweep(points, @sweep_network_point, fullfile(folder, 'local'), serial);
  assert_true(isequal(cellfun(@(f) dir(f).datenum, files(1:3)), before), 'done points are not run again');
  assert_true(isequal(rmfield(again, 'provenance'), rmfield(loop, 'provenance')), 'the resumed sweep');

  % A failing point: recorded, the others run on, a warning says so.
  bad = points;
  bad(2).seed = 99;
  failedFolder = fullfile(folder, 'failed');
  lastwarn('');
  [rows, failed] = plastnet_sweep(bad, @sweep_network_point, failedFolder, serial);
  [~, id] = lastwarn();
  assert_true(strcmp(id, 'plastnet_sweep:failedPoints'), 'a warning names the failed points');
  assert_true(isequal([rows.point], [1 3 4]) && numel(failed) == 1 && failed.point == 2 ...
              && strcmp(failed.identifier, 'test:refusedSeed') && ~isempty(strfind(failed.message, 'seed 99')), ...
              'the failure with its error; the other points ran');
  assert_true(exist(fullfile(failedFolder, 'point_2.failed'), 'file') == 2, 'point_2.failed is written');

  % A point that ends its worker process fails alone; the others run on.
  [rows, failed] = plastnet_sweep(points, @sweep_crashing_point, fullfile(folder, 'crashed'), struct('workers', 2));
  assert_true(isequal([rows.point], [1 3 4]) && numel(failed) == 1 && failed.point == 2 ...
              && strcmp(failed.identifier, 'plastnet_sweep:processDied'), 'a worker that dies');
  assert_true(isequal(rmfield(rows, 'provenance'), rmfield(loop([1 3 4]), 'provenance')), ...
              'the other points of a sweep whose worker died');

  % A folder holding another sweep is refused, its files kept.
  other = bad;
  other(1).seed = 5;
  stored = fileread(fullfile(failedFolder, 'point_1.mat'));
  expect_error_id(@() plastnet_sweep(other, @sweep_network_point, failedFolder, serial), ...
                  'plastnet_sweep:otherSweep');
  assert_true(strcmp(fileread(fullfile(failedFolder, 'point_1.mat')), stored), 'the stored point is kept');

  cases = {{struct('seed', {1, 2}), 'no_such_thing_as_this', folder, struct('backend', 'loopy')}, ...
           {[1 2 3], @sweep_network_point, folder}, ...
           {struct('seed', {{1}}), @sweep_network_point, folder}, ...
           {struct('seed', 1), 42, folder}, ...
           {struct('seed', 1), @sweep_network_point, folder, struct('workerz', 2)}, ...
           {struct('seed', 1), @sweep_network_point, folder, struct('only', 2)}, ...
           {struct('seed', 1), @sweep_network_point, folder, struct('only', 0.5)}, ...
           {struct('seed', 1), @(p) p, folder, struct('backend', 'slurm')}};
  for k = 1:numel(cases)
    args = cases{k};
    expect_error_id(@() plastnet_sweep(args{:}), 'plastnet_sweep:badInput');
  end
end
